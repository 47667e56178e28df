// Route handlers of this folder, added to the handler map by their route-table names. The recipe
// snapshot of a landed printer-folder copy is wired here too, with the routes.
#include "core/app.hpp"
#include "core/handlers.hpp"
#include "hmi/ink_set_routes.hpp"
#include "hmi/print_log_routes.hpp"
#include "hmi/recipe_routes.hpp"
#include "hmi/recipe_snapshots.hpp"

namespace tollmark::hmi {

void register_handlers(core::App& app, core::HandlerMap& handlers) {
  register_print_log_routes(app, handlers);
  register_recipe_routes(app, handlers);
  register_ink_set_routes(app, handlers);
  install_recipe_landing_hook(app);
}

}  // namespace tollmark::hmi
