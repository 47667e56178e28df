// Route handlers of this folder, added to the handler map by their route-table names.
#include "core/app.hpp"
#include "core/handlers.hpp"
#include "net/folder_routes.hpp"

namespace tollmark::net {

void register_handlers(core::App& app, core::HandlerMap& handlers) {
  register_folder_routes(app, handlers);
}

}  // namespace tollmark::net
