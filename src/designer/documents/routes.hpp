#pragma once
// The designer's routes: its pages under /designer and its documents API under /api/designer.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// Adds the designer's handlers to the handler map (by their names in the route table).
void register_handlers(core::App& app, core::HandlerMap& handlers);
// Gives the designer's upload routes their own body caps; run once the routes are in the router.
void register_body_limits(core::App& app);

// The handlers of each group of routes.
void add_document_handlers(core::App& app, core::HandlerMap& handlers);
void add_tile_handlers(core::App& app, core::HandlerMap& handlers);
void add_version_handlers(core::App& app, core::HandlerMap& handlers);
void add_edit_lock_handlers(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::designer
