// Route handlers of this folder, added to the handler map by their route-table names.
#include "core/app.hpp"
#include "core/handlers.hpp"

namespace tollmark::setup {

void register_handlers(core::App& app, core::HandlerMap& handlers) {
  (void)app;
  (void)handlers;
}

}  // namespace tollmark::setup
