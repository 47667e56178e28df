#pragma once
// The update routes: check, status, download into the staging folder and apply.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {
void register_update_handlers(core::App& app, core::HandlerMap& handlers);
}  // namespace tollmark::setup
