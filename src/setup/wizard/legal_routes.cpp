// The agreement and the notices of outside software, as the front end reads them, and the
// acceptance of the current agreement.
#include "core/app.hpp"
#include "setup/wizard/legal_texts.hpp"
#include "core/settings_save.hpp"
#include "setup/wizard/wizard_routes.hpp"
#include "util/time.hpp"
#include "web/request_text.hpp"

namespace tollmark::setup {

void register_legal_routes(core::App& app, web::HandlerMap& handlers) {
  handlers["api_legal_eula"] = [&app](web::Request&) {
    std::string path = resolve_bundled_file(app, "EULA.txt");
    auto [version, text] = path.empty() ? std::pair<std::string, std::string>{} : parse_eula(path);
    return web::Response::json(Json{{"version", version}, {"text", text}});
  };
  handlers["api_legal_accept"] = [&app](web::Request& req) {
    const std::string version = bundled_eula_version(app);
    if (version.empty())
      return web::Response::json(
          Json{{"error", web::tr(app, &req, "err_eula_missing")}}, 400);
    core::change_and_save_settings(app, [&](Json& cfg) {
      cfg["eula_accepted_version"] = version;
      cfg["eula_accepted_at"] = util::now_utc_iso().substr(0, 10);
    });
    return web::Response::json(Json{{"ok", true}, {"version", version}});
  };
  handlers["api_legal_third_party"] = [&app](web::Request&) {
    std::string path = resolve_bundled_file(app, "THIRD-PARTY-NOTICES");
    Json components = Json::array();
    if (!path.empty())
      for (const auto& c : parse_third_party_notices(path)) components.push_back(to_json(c));
    return web::Response::json(Json{{"count", components.size()}, {"components", components}});
  };
}

}  // namespace tollmark::setup
