#pragma once
// The AutoPrep artboard editor's routes.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {
void register_artboard_handlers(core::App& app, core::HandlerMap& handlers);
// Gives the object-mask route its larger body cap; after the routes are in the router.
void register_artboard_body_limits(core::App& app);
}  // namespace tollmark::prep
