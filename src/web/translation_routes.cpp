/*
 * Answers the requests for the interface texts, for the list of languages and for a change of
 * language. A change is checked in full first and then takes one of two paths: from this PC it
 * goes into the saved settings, from another caller it lives in that browser's cookie alone.
 */
#include "web/translation_routes.hpp"

#include "core/app.hpp"
#include "core/settings_save.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "web/dev_gate.hpp"
#include "web/language_choice.hpp"
#include "web/request_origin.hpp"
#include "web/request_text.hpp"

namespace tollmark::web {
namespace {

core::Response set_language(core::App& app, core::Request& req) {
  Json body = Json::object();
  // With no parsed body the object stays empty, so the language falls to "" and ends in the 400 of
  // an unknown language, as a blank one does.
  if (auto parsed = req.json()) {
    if (!parsed->is_object()) throw core::HttpError(400, "err_request_body_not_object");
    body = std::move(*parsed);
  }
  Json value = body.contains("language") ? body["language"] : Json("");
  if (!value.is_string()) throw core::HttpError(400, "err_invalid_field", "", Json{{"field", "language"}});
  const std::string code = util::trim(value.get<std::string>());
  // Checked before settings, log or cookie see the code: " de " is trimmed to "de" and must be
  // selectable, or nothing changes.
  if (code.empty() || !language_selectable(app, code))
    return core::Response::json(Json{{"error", tr(app, &req, "err_unknown_language")}, {"code", "unknown_language"}},
                                400);
  std::string applied;
  if (request_from_this_pc(app, req)) {
    core::change_and_save_settings(app, [&](Json& doc) { doc["language"] = code; });
    applied = "saved";
    log::info("Language changed to " + code);
  } else {
    applied = "browser";
    log::info("Language set to " + code + " for the browser at " + req.remote_addr);
  }
  core::Response res = core::Response::json(Json{{"ok", true}, {"language", code}, {"applied", applied}});
  // Set on both paths, so the browser on this PC also carries the code just saved.
  core::Cookie c;
  c.name = LANG_COOKIE;
  c.value = code;
  c.max_age = LANG_COOKIE_MAX_AGE;
  res.set_cookie(std::move(c));
  return res;
}

}  // namespace

void register_translation_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["api_translations"] = [&app](core::Request& req) {
    Json payload = translation_payload(app, req.query_arg("lang"), &req);
    // The pages sent as files (the designer, AutoPrep) take the top bar's feature links from here.
    Json on = Json::array();
    // Read anew at each request, so a changed setting shows at the next fetch.
    const Json cfg{{"dev_features", app.settings.get("dev_features", Json::array())}};
    for (auto& f : dev_features_from(cfg, app.shipped_build)) on.push_back(f);
    payload["dev_features"] = std::move(on);
    return core::Response::json(payload);
  };
  handlers["api_languages"] = [&app](core::Request& req) {
    // "current" and "page" can differ: the first is the saved language, the second is worked out
    // for this request.
    return core::Response::json(Json{{"current", saved_language(app)},
                               {"page", effective_language(app, "", &req)},
                               {"available", get_available_languages(app)}});
  };
  handlers["api_set_language"] = [&app](core::Request& req) { return set_language(app, req); };
}

}  // namespace tollmark::web
