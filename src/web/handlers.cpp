// Route handlers of this folder, added to the handler map by their route-table names.
#include "core/app.hpp"
#include "core/handlers.hpp"

namespace tollmark::web {

void register_handlers(core::App& app, web::HandlerMap& handlers) {
  (void)app;
  (void)handlers;
}

}  // namespace tollmark::web
