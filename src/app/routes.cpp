/*
 * Joins the subsystems' handlers to the App's router. Each subsystem first puts its handlers by
 * name into one map, and some get the hooks they need from here on the way. The route table then
 * pairs paths and methods with those names, and binding looks each name up in the map. Body
 * limits, request hooks and the app window are registered last. The lambdas made here hold the App
 * by reference, so it must outlive the router and the handlers.
 */
#include "app/routes.hpp"

#include "core/app.hpp"
#include "core/handlers.hpp"
#include "app/designer_wiring.hpp"
#include "app/instance.hpp"
#include "app/preview_wiring.hpp"
#include "app/settings_migration.hpp"
#include "core/route_table.hpp"
#include "designer/colour/font_routes.hpp"
#include "designer/colour/profile_routes.hpp"
#include "designer/place/place_routes.hpp"
#include "designer/place/upload_routes.hpp"
#include "designer/printer/parts_routes.hpp"
#include "designer/printer/printer_facts.hpp"
#include "designer/documents/routes.hpp"
#include "designer/send/send_routes.hpp"
#include "designer/segment/segment_routes.hpp"
#include "jobs/art_folders/handlers.hpp"
#include "jobs/art_folders/settings_routes.hpp"
#include "jobs/part_routes/handlers.hpp"
#include "jobs/queue/handlers.hpp"
#include "net/lan/lan_routes.hpp"
#include "site/site_routes.hpp"
#include "prep/artboard/handlers.hpp"
#include "prep/autoprep/handlers.hpp"
#include "preview/ink_channels/routes.hpp"
#include "preview/render/preview_routes.hpp"
#include "net/art_paths.hpp"
#include "setup/app_window/app_window.hpp"
#include "setup/telemetry/telemetry_routes.hpp"
#include "setup/updates/update_routes.hpp"
#include "setup/wizard/wizard_routes.hpp"
#include "web/gates.hpp"
#include "web/static_files.hpp"

#include <stdexcept>
#include <string>

namespace tollmark::app {

// Works in two passes: the first only collects the rows without a handler, the second adds routes.
// A failed check therefore leaves the router as it was, and one error shows all the gaps at once.
void bind_route_table(core::App& app, const core::HandlerMap& handlers, const std::vector<core::RouteEntry>& table) {
  std::string missing;
  for (const auto& e : table) {
    if (handlers.count(e.handler) != 0) continue;
    if (!missing.empty()) missing += ", ";
    // Rows are joined as "path (handler, feature)", so the message tells which subsystem to look
    // in.
    missing += e.path + " (" + e.handler + ", " + e.feature + ")";
  }
  if (!missing.empty()) throw std::logic_error("routes without a handler: " + missing);
  for (const auto& e : table) {
    // The first pass has proved that the name is there, so at() does not throw here.
    app.router.add(e.methods, e.path, e.handler, handlers.at(e.handler));
    // The mark goes by handler name, not by path, so rows that share a handler share it too.
    if (e.takes_form) app.router.set_takes_form(e.handler);
  }
}

core::HandlerMap subsystem_handlers(core::App& app) {
  core::HandlerMap handlers;
  app::register_handlers(app, handlers);
  web::register_handlers(app, handlers);
  db::register_handlers(app, handlers);
  net::register_handlers(app, handlers);
  net::lan::register_lan_handlers(app, handlers);
  site::register_site_handlers(app, handlers);
  rip::register_handlers(app, handlers);
  jobs::register_handlers(app, handlers);
  jobs::register_part_handlers(app, handlers);
  jobs::register_art_folder_handlers(app, handlers);
  jobs::register_queue_handlers(app, handlers);
  hmi::register_handlers(app, handlers);
  preview::register_handlers(app, handlers);
  preview::register_ink_channel_handlers(app, handlers);
  // Gives the ink-channel views their proxy, prepared-source and warm-up functions, which their
  // own registration does not receive.
  wire_ink_channel_sources(app);
  preview::register_render_handlers(
      app, handlers,
      {[&app](std::string_view p) -> std::optional<std::string> {
        auto real = net::guarded_art_path(app, p);
        return real ? std::optional(real->string()) : std::nullopt;
      }});
  prep::register_handlers(app, handlers);
  prep::register_autoprep_handlers(app, handlers);
  prep::register_artboard_handlers(app, handlers);
  setup::register_handlers(app, handlers);
  setup::register_update_handlers(app, handlers);
  setup::register_telemetry_handlers(app, handlers);
  // The wizard gets settings migration, the dropping of refused settings and the peer search as
  // callbacks, so it need not call the app and jobs code directly.
  setup::ImportHooks wizard_hooks;
  wizard_hooks.migrate = [](core::App& a, Json& merged, const Json& earlier) { app::migrate_loaded_config(a, merged, earlier); };
  wizard_hooks.drop_refused = [](core::App& a, Json& doc) { return jobs::drop_refused_settings(a, doc); };
  wizard_hooks.find_peer = [&app](int base, int span, int skip) {
    // Carries over the peer's port and version and the wedged port, turning the scan's result into
    // the wizard's own type.
    auto scan = find_running_peer(app, base, span, skip);
    return setup::PeerFound{scan.peer_port, scan.peer_version, scan.wedged_port};
  };
  setup::register_wizard_routes(app, handlers, std::move(wizard_hooks));
  designer::register_handlers(app, handlers);
  designer::add_font_handlers(app, handlers);
  designer::add_profile_handlers(app, handlers);
  designer::add_printer_handlers(app, handlers);
  designer::add_parts_handlers(app, handlers);
  designer::add_place_handlers(app, handlers);
  designer::add_send_handlers(app, handlers);
  wire_designer_rip_pdf(app);
  designer::add_segment_handlers(app, handlers);
  designer::add_upload_handlers(app, handlers);
  designer::add_library_handlers(app, handlers);
  return handlers;
}

// The handler map must be complete before the table is bound, since a name still missing then
// throws and the steps after it do not run.
void register_routes(core::App& app) {
  const core::HandlerMap handlers = subsystem_handlers(app);
  auto& r = app.router;
  // Bound directly with its own lambda, so it needs no entry in the handler map.
  r.add({"GET"}, "/static/<path:filename>", "static", [&app](core::Request& req) {
    return web::serve_static(app.files(), app.paths.resource_dir / "static", req.param("filename"));
  });
  bind_route_table(app, handlers, core::route_table());
  designer::register_body_limits(app);
  designer::register_font_body_limits(app);
  designer::register_send_body_limits(app);
  designer::register_upload_body_limits(app);
  prep::register_artboard_body_limits(app);
  web::register_hooks(app);
  setup::register_app_window(app);
}

}  // namespace tollmark::app
