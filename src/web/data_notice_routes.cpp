#include "web/data_notice_routes.hpp"

#include <stdexcept>

#include "core/app.hpp"
#include "core/settings_save.hpp"
#include "util/json.hpp"

namespace tollmark::web {

Json notices_after_dismiss(const Json& notices, const Json& id) {
  Json kept = Json::array();
  if (!notices.is_array() || id.is_null() || !util::truthy(id)) return kept;
  for (const auto& n : notices) {
    if (!n.is_object()) continue;
    auto it = n.find("id");
    if (it != n.end() && *it == id) continue;
    kept.push_back(n);
  }
  return kept;
}

void register_data_notice_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["api_data_notices"] = [&app](core::Request&) {
    Json notices = app.settings.get("data_notices", Json::array());
    if (!notices.is_array()) notices = Json::array();
    return core::Response::json(Json{{"notices", notices}});
  };
  handlers["api_data_notices_dismiss"] = [&app](core::Request& req) {
    Json body = Json::object();
    if (auto parsed = util::lenient_parse(req.body); parsed && parsed->is_object()) body = *parsed;
    Json id = body.contains("id") ? body["id"] : Json();
    core::change_and_save_settings(app, [&](Json& doc) {
      doc["data_notices"] = notices_after_dismiss(util::get_or(doc, "data_notices", Json::array()), id);
    });
    return core::Response::json(Json{{"ok", true}});
  };
}

}  // namespace tollmark::web
