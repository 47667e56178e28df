/*
 * Registers the preset routes group by group, then gives the folder features their way to the
 * RIP's program file and adds the rule for stored names.
 */
#include "rip/presets/preset_routes.hpp"

#include "core/app.hpp"
#include "net/net_hooks.hpp"
#include "rip/presets/onyx_program.hpp"
#include "rip/presets/stored_names.hpp"

namespace tollmark::rip {

namespace {

// What the folder features ask of the presets: the RIP's program file.
void install_net_hooks(core::App& app) {
  // The hook looks up OnyxProgram each time it is called, so the path follows the current
  // settings. It holds app by reference, so app must outlive the hook.
  auto hooks = app.service<net::NetHooks>();
  hooks->set(&net::NetHooks::onyx_exe_path,
             std::function<std::string()>([&app] { return app.service<OnyxProgram>()->get_onyx_exe_path(); }));
}

}  // namespace

void register_preset_routes(core::App& app, core::HandlerMap& handlers) {
  register_config_routes(app, handlers);
  register_rename_route(app, handlers);
  register_preset_edit_routes(app, handlers);
  register_profile_routes(app, handlers);
  register_status_routes(app, handlers);
  install_net_hooks(app);
  add_stored_names_rule(app);
}

}  // namespace tollmark::rip
