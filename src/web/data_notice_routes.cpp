/*
 * Serves the stored notice list and removes entries from it. The dismiss route looks the id up and
 * filters the list inside one settings change, so both steps work on the same list. The two
 * helpers take plain JSON and touch no settings.
 */
#include "web/data_notice_routes.hpp"

#include <stdexcept>

#include "core/app.hpp"
#include "core/http.hpp"
#include "core/settings_save.hpp"
#include "util/json.hpp"

namespace tollmark::web {

Json notices_after_dismiss(const Json& notices, const Json& id) {
  Json kept = Json::array();
  // An empty result clears the list; a value that is not a list becomes an empty one the same way.
  if (!notices.is_array() || id.is_null() || !util::truthy(id)) return kept;
  for (const auto& n : notices) {
    if (!n.is_object()) continue;
    auto it = n.find("id");
    // Notices without an id stay, since no given id can match them.
    if (it != n.end() && *it == id) continue;
    kept.push_back(n);
  }
  return kept;
}

bool notice_listed(const Json& notices, const Json& id) {
  if (!notices.is_array()) return false;
  for (const auto& n : notices)
    if (n.is_object() && n.contains("id") && n["id"] == id) return true;
  return false;
}

void register_data_notice_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["api_data_notices"] = [&app](core::Request&) {
    Json notices = app.settings.get("data_notices", Json::array());
    if (!notices.is_array()) notices = Json::array();
    return core::Response::json(Json{{"notices", notices}});
  };
  handlers["api_data_notices_dismiss"] = [&app](core::Request& req) {
    // A body that is missing, unreadable or not an object counts as {}, which has no id and so
    // dismisses everything.
    Json body = Json::object();
    if (auto parsed = util::lenient_parse(req.body); parsed && parsed->is_object()) body = *parsed;
    Json id = body.contains("id") ? body["id"] : Json();
    // A notice that is not there (another screen dismissed it first) is told, not dismissed again;
    // with no id every notice goes.
    core::change_and_save_settings(app, [&](Json& doc) {
      const Json notices = util::get_or(doc, "data_notices", Json::array());
      // Thrown before doc is assigned, so this function leaves the settings document as it was.
      if (util::truthy(id) && !notice_listed(notices, id))
        throw core::HttpError(404, "err_notice_not_found", "notice_not_found", Json{{"id", id}});
      doc["data_notices"] = notices_after_dismiss(notices, id);
    });
    return core::Response::json(Json{{"ok", true}});
  };
}

}  // namespace tollmark::web
