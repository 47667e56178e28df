// Route handlers of this folder, added to the handler map by their route-table names.
#include "core/app.hpp"
#include "core/handlers.hpp"
#include "preview/rasteriser.hpp"

namespace tollmark::preview {

void register_handlers(core::App& app, core::HandlerMap& handlers) {
  (void)handlers;
  app.rasteriser_available = rasteriser_usable();
}

}  // namespace tollmark::preview
