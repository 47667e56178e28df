#include "app/routes.hpp"

#include "core/app.hpp"
#include "core/handlers.hpp"
#include "app/instance.hpp"
#include "app/preview_wiring.hpp"
#include "app/settings_migration.hpp"
#include "core/route_table.hpp"
#include "jobs/art_folders/handlers.hpp"
#include "jobs/part_routes/handlers.hpp"
#include "net/lan/lan_routes.hpp"
#include "prep/autoprep/handlers.hpp"
#include "preview/ink_channels/routes.hpp"
#include "preview/render/preview_routes.hpp"
#include "rip/submit/art_paths.hpp"
#include "setup/wizard/wizard_routes.hpp"
#include "web/gates.hpp"
#include "web/static_files.hpp"

namespace tollmark::core {

void register_routes(App& app) {
  web::HandlerMap handlers;
  core::register_handlers(app, handlers);
  web::register_handlers(app, handlers);
  db::register_handlers(app, handlers);
  net::register_handlers(app, handlers);
  net::lan::register_lan_handlers(app, handlers);
  rip::register_handlers(app, handlers);
  jobs::register_handlers(app, handlers);
  jobs::register_part_handlers(app, handlers);
  jobs::register_art_folder_handlers(app, handlers);
  hmi::register_handlers(app, handlers);
  preview::register_handlers(app, handlers);
  preview::register_ink_channel_handlers(app, handlers);
  wire_ink_channel_sources(app);
  preview::register_render_handlers(
      app, handlers,
      {[](std::string_view p) { return jobs::normalize_art_path(p); },
       [&app](std::string_view p) { return jobs::guarded_art_path(app, p).has_value(); }});
  prep::register_handlers(app, handlers);
  prep::register_autoprep_handlers(app, handlers);
  setup::register_handlers(app, handlers);
  setup::ImportHooks wizard_hooks;
  wizard_hooks.migrate = [](App& a, Json& merged, const Json& earlier) { web::migrate_loaded_config(a, merged, earlier); };
  wizard_hooks.find_peer = [](int base, int span, int skip) {
    auto scan = find_running_peer(base, span, skip);
    return setup::PeerFound{scan.peer_port, scan.peer_version, scan.wedged_port};
  };
  setup::register_wizard_routes(app, handlers, std::move(wizard_hooks));

  auto& r = app.router;
  r.add({"GET"}, "/static/<path:filename>", "static", [&app](web::Request& req) {
    return web::serve_static(app.paths.resource_dir / "static", req.param("filename"));
  });
  for (const auto& e : route_table()) {
    auto it = handlers.find(e.handler);
    web::Handler h;
    if (it != handlers.end()) {
      h = it->second;
    } else {
      std::string feature = e.feature;
      h = [feature](web::Request&) -> web::Response {
        throw web::HttpError(501, "Not implemented yet: " + feature, "not_implemented", Json{{"feature", feature}});
      };
    }
    r.add(e.methods, e.path, e.handler, h);
  }
  web::register_hooks(app);
}

}  // namespace tollmark::core
