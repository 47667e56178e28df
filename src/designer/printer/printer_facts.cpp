/*
 * Builds the printer facts as one JSON object for each request and keeps no state between calls.
 * The payload takes the model from the machine setting and the ink set from the HMI, settles
 * primer from the two, and lets that result decide the ink list. The profile id is found
 * separately, by matching job history against the colour presets. A failed job query or ink set
 * read leads to a fallback value, not a failed request.
 */
#include "designer/printer/printer_facts.hpp"

#include <map>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/printer_names.hpp"
#include "db/schema.hpp"
#include "designer/colour/preset_profiles.hpp"
#include "designer/colour/printer_profile.hpp"
#include "designer/shell.hpp"
#include "hmi/ink_set_detect.hpp"
#include "isi/printer_models.hpp"
#include "site/site_identity.hpp"
#include "util/log.hpp"

namespace tollmark::designer {
namespace {

// The preset names of the newest jobs that name one, newest first; none when the database fails.
std::vector<std::string> recent_preset_names(core::App& app) {
  std::vector<std::string> names;
  try {
    auto conn = db::get_db(app);
    try {
      // Jobs without a preset name are filtered out before the limit, so they use up none of the
      // 50 rows.
      for (const Json& row : conn.query("SELECT preset_name FROM jobs WHERE preset_name != '' "
                                        "ORDER BY timestamp DESC LIMIT 50"))
        names.push_back(util::get_text(row, "preset_name"));
    } catch (const core::DbError&) {
      // Drops names read before the error; catching it here lets the close below still run.
      names.clear();
    }
    conn.close();
  } catch (const core::DbError&) {
    names.clear();
  }
  return names;
}

}  // namespace

std::string designer_printer_profile_id(core::App& app) {
  const auto presets = color_presets(app);
  if (presets.empty()) return "generic";
  std::map<std::string, std::string> by_name;
  // Jobs may match either name. When two presets share one, the later preset's id replaces the
  // earlier.
  for (const Json& p : presets)
    for (const char* key : {"name", "raw_name"})
      if (std::string v = preset_text(p, key); !v.empty()) by_name[v] = preset_text(p, "id");
  // Names that match no current preset are passed over: with jobs "B", "A" and only "A" known, "A"
  // decides.
  for (const std::string& name : recent_preset_names(app))
    if (auto it = by_name.find(name); it != by_name.end()) return it->second;
  for (const Json& p : presets) {
    const std::string id = preset_text(p, "id");
    auto profile = designer_profile(app, id);
    // A profile record without the flag counts as generic and is skipped.
    if (profile && !profile->record.value("generic", true)) return id;
  }
  return "generic";
}

PrinterPrimer designer_printer_primer(const std::optional<std::string>& model, const Json& ink_set) {
  PrinterPrimer out;
  out.primer = model && (*model == "Tarnel" || *model == "Brenmar 360m");
  if (ink_set.is_object() && ink_set.value("available", Json(false)) == Json(true)) {
    const Json rec = ink_set.contains("primer") && ink_set["primer"].is_object() ? ink_set["primer"] : Json::object();
    const std::string state = util::get_text(rec, "state");
    // Any other state keeps the model's default. "misconfigured" gives primer false, even on a
    // Tarnel.
    if (state == "on" || state == "off" || state == "misconfigured") {
      out.state = state;
      out.source = "hmi";
      out.primer = state == "on";
    }
  }
  return out;
}

Json designer_printer_payload(core::App& app) {
  const Json machine = app.settings.get("machine");
  const auto model = isi::machine_model_key(machine.is_string() ? machine.get<std::string>() : std::string());
  // Stays empty when the read throws, so primer then follows the model.
  Json ink_set = Json::object();
  try {
    ink_set = hmi::read_ink_set(app);
  } catch (const std::exception& e) {
    log::debug(std::string("designer printer facts: ink set unreadable: ") + e.what());
  }
  const PrinterPrimer primer = designer_printer_primer(model, ink_set);
  Json inks = Json::array({"c", "m", "y", "k", "w", "v"});
  if (primer.primer) inks.push_back("p");
  Json out = Json::object();
  out["name"] = db::printer_display_name(app);
  out["model"] = model ? Json(*model) : Json(nullptr);
  out["online"] = site::onyx_running_cached(app);
  out["profile_id"] = designer_printer_profile_id(app);
  out["inks"] = inks;
  out["primer"] = primer.primer;
  out["primer_state"] = primer.state;
  out["primer_source"] = primer.source;
  return out;
}

void add_printer_handlers(core::App& app, core::HandlerMap& handlers) {
  handlers["api_designer_printer"] =
      designer_route(app, [&app](core::Request&) { return designer_json(designer_printer_payload(app)); });
}

}  // namespace tollmark::designer
