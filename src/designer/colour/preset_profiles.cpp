/*
 * Turns the stored `presets` setting into the records the editor gets. One filter decides which
 * presets count, and both the profile lookup and the per-part list walk its result, so a preset it
 * drops is reachable through neither. Settings are read anew on each call and nothing is kept in
 * between. The search for the ICC file is left to printer_profile, whose path or reason decides
 * what a record carries.
 */
#include "designer/colour/preset_profiles.hpp"

#include "core/app.hpp"
#include "designer/colour/printer_profile.hpp"
#include "designer/names.hpp"
#include "isi/media_types.hpp"

namespace tollmark::designer {
namespace {

std::string preset_name(const Json& preset) {
  // The first non-empty value wins: an empty `name` with `raw_name` "Gloss" gives "Gloss". The id
  // closes the list, and color_presets has already dropped presets without one.
  for (const char* key : {"name", "raw_name", "id"})
    if (std::string v = preset_text(preset, key); !v.empty()) return v;
  return {};
}

bool flag_of(const Json& flags, const std::string& id) {
  auto it = flags.find(id);
  return it != flags.end() && util::truthy(*it);
}

}  // namespace

std::vector<Json> color_presets(core::App& app) {
  const Json presets = app.settings.get("presets");
  std::vector<Json> out;
  if (!presets.is_array()) return out;
  for (const Json& p : presets) {
    if (!p.is_object()) continue;
    const std::string id = preset_text(p, "id");
    if (id.empty() || util::truthy(p.value("hidden", Json())) || util::truthy(p.value("missing", Json())) ||
        !is_layer_id(id))
      continue;
    out.push_back(p);
  }
  return out;
}

Json color_pass_through(core::App& app) {
  Json flags = app.settings.get("designer_pass_through");
  return flags.is_object() ? flags : Json::object();
}

std::optional<PresetProfile> designer_profile(core::App& app, const std::string& preset_id) {
  for (const Json& preset : color_presets(app)) {
    if (preset_text(preset, "id") != preset_id) continue;
    // The setting is wrapped in a one-key object so that preset_text turns a null into an empty
    // string, which the root search skips.
    const auto found = designer_onyx_icc_for_preset(app.files(), preset, preset_text(Json{{"onyx_root", app.settings.get("onyx_root")}}, "onyx_root"));
    PresetProfile profile;
    profile.path = found.path;
    Json& r = profile.record;
    r = Json::object();
    r["id"] = preset_id;
    r["name"] = preset_name(preset);
    r["icc"] = nullptr;
    r["generic"] = !found.path;
    r["pass_through"] = flag_of(color_pass_through(app), preset_id);
    if (std::string res = preset_text(preset, "resolution"); !res.empty()) r["resolution"] = res;
    if (!found.path) {
      r["note"] = found.reason;
    } else {
      // The lookup has already opened this file once; if this second read fails, the description
      // is left empty and the path stays.
      const auto facts = designer_icc_facts(app.files(), *found.path);
      r["icc"] = Json{{"file", found.path->filename().string()}, {"description", facts ? facts->description : ""}};
    }
    return profile;
  }
  return std::nullopt;
}

std::vector<Json> designer_part_presets(core::App& app, const std::string& part) {
  const Json flags = color_pass_through(app);
  std::vector<Json> out;
  for (const Json& preset : color_presets(app)) {
    const auto parts = isi::preset_assignments_of(preset);
    if (std::find(parts.begin(), parts.end(), part) == parts.end()) continue;
    const std::string id = preset_text(preset, "id");
    out.push_back(Json{{"id", id}, {"name", preset_name(preset)}, {"pass_through", flag_of(flags, id)}});
  }
  return out;
}

}  // namespace tollmark::designer
