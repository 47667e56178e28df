// Route handlers of this folder, added to the handler map by their route-table names.
#include "core/app.hpp"
#include "core/handlers.hpp"
#include "rip/history_route.hpp"
#include "rip/preset_routes.hpp"

namespace tollmark::rip {

void register_handlers(core::App& app, web::HandlerMap& handlers) {
  register_history_routes(app, handlers);
  register_preset_routes(app, handlers);
}

}  // namespace tollmark::rip
