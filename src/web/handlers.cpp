// Route handlers of this folder, added to the handler map by their route-table names.
#include "core/app.hpp"
#include "core/handlers.hpp"
#include "web/page_routes.hpp"

namespace tollmark::web {

void register_handlers(core::App& app, core::HandlerMap& handlers) {
  register_webcore_routes(app, handlers);
}

}  // namespace tollmark::web
