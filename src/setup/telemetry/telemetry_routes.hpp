#pragma once
// The routes of problem reports, usage events and the site-pulse preview.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {
void register_telemetry_handlers(core::App& app, core::HandlerMap& handlers);
}  // namespace tollmark::setup
