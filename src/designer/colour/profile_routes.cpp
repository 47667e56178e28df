/*
 * Answers the designer's requests to list the presets' profiles, to switch one preset's
 * pass-through flag, and to fetch the table for showing CMYK colours on screen. The handlers keep
 * nothing between requests: they look presets up through designer_profile, and the flag lives in
 * the app's settings. The handlers added to the map hold the App by reference, so it must outlive
 * them.
 */
#include "designer/colour/profile_routes.hpp"

#include "core/app.hpp"
#include "core/settings_save.hpp"
#include "designer/colour/preset_profiles.hpp"
#include "designer/colour/screen_table.hpp"
#include "designer/shell.hpp"
#include "util/text.hpp"
#include "web/request_text.hpp"

namespace tollmark::designer {
namespace {

core::Response list_profiles(core::App& app) {
  Json profiles = Json::array();
  // A preset for which designer_profile gives nothing is left out, so it does not fail the whole
  // list.
  for (const Json& preset : color_presets(app))
    if (auto p = designer_profile(app, preset.value("id", ""))) profiles.push_back(std::move(p->record));
  return designer_json(Json{{"profiles", profiles}});
}

core::Response update_profile(core::App& app, core::Request& req) {
  const std::string id = req.param("preset_id");
  if (!designer_profile(app, id)) not_found("preset");
  const auto body = json_request_body(req);
  // The body must be an object with this one key and a real boolean: {"pass_through": 1} or a
  // second key gets the 400 reply.
  if (!body || !body->is_object() || body->size() != 1 || !body->contains("pass_through") ||
      !(*body)["pass_through"].is_boolean())
    return designer_error(app, req, 400, "err_invalid_field", "pass_through", Json{{"code", "invalid"}});
  const bool on = (*body)["pass_through"].get<bool>();
  // The whole change and its save in one hold of the settings: a failed save puts the former map back.
  core::change_and_save_settings(app, [&](Json& doc) {
    Json flags = doc.contains("designer_pass_through") && doc["designer_pass_through"].is_object()
                     ? doc["designer_pass_through"]
                     : Json::object();
    // Off is stored as absence, and erasing an id that is not there changes nothing.
    if (on)
      flags[id] = true;
    else
      flags.erase(id);
    doc["designer_pass_through"] = std::move(flags);
  });
  // Looked up again after the save, so that the reply carries the new flag; the preset may be gone
  // by now.
  auto fresh = designer_profile(app, id);
  if (!fresh) not_found("preset");
  return designer_json(fresh->record);
}

core::Response profile_lut(core::App& app, core::Request& req) {
  const std::string id = req.param("preset_id");
  std::optional<PresetProfile> profile;
  // The id "generic" leaves the profile unset, which selects the formula table.
  if (id != "generic") {
    profile = designer_profile(app, id);
    if (!profile) not_found("preset");
  }
  auto [data, facts] = designer_screen_table(app, profile);
  // The generic formula's name is the operator's, in the page's language.
  if (facts.value("generic", false)) facts["name"] = web::tr(app, &req, "designer_generic_profile");
  return designer_json(Json{{"grid", DESIGNER_LUT_GRID}, {"order", "cmyk"}, {"channels", "rgb8"}, {"profile", facts},
                            {"data", std::move(data)}});
}

}  // namespace

void add_profile_handlers(core::App& app, core::HandlerMap& handlers) {
  handlers["api_designer_profiles"] = designer_route(app, [&app](core::Request&) { return list_profiles(app); });
  handlers["api_designer_profile_update"] =
      designer_route(app, [&app](core::Request& r) { return update_profile(app, r); });
  handlers["api_designer_profile_lut"] = designer_route(app, [&app](core::Request& r) { return profile_lut(app, r); });
}

}  // namespace tollmark::designer
