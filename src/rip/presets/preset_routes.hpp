#pragma once
// Routes of the preset model: configuration and media tabs, media creation and rename, presets,
// profiles, the HMI state and the RIP program. Handlers run on request threads; every change of
// the settings happens under the settings lock and is saved before the answer.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

void register_config_routes(core::App& app, core::HandlerMap& handlers);    // config, tabs, scan, create-media
void register_rename_route(core::App& app, core::HandlerMap& handlers);     // rename-tab
void register_preset_edit_routes(core::App& app, core::HandlerMap& handlers);
void register_profile_routes(core::App& app, core::HandlerMap& handlers);
void register_status_routes(core::App& app, core::HandlerMap& handlers);    // HMI state, RIP program

// All of the above.
void register_preset_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::rip
