#pragma once
// The send module's routes: compile a design and fetch the compiled PDF, send a design and list
// the sends, and the version pictures.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

void add_send_handlers(core::App& app, web::HandlerMap& handlers);
// The routes' own body caps; run once the routes are in the router.
void register_send_body_limits(core::App& app);

}  // namespace tollmark::designer
