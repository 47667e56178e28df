// Route handlers of this folder, added to the handler map by their route-table names.
#include "core/app.hpp"
#include "core/handlers.hpp"
#include "prep/parts_root.hpp"

namespace tollmark::prep {

void register_handlers(core::App& app, web::HandlerMap& handlers) {
  (void)handlers;
  install_parts_root_hook(app);
}

}  // namespace tollmark::prep
