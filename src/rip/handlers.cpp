// Route handlers of this folder, added to the handler map by their route-table names.
#include "core/app.hpp"
#include "core/handlers.hpp"
#include "rip/presets/preset_routes.hpp"
#include "rip/publish/isi_routes.hpp"
#include "rip/submit/art_drop_route.hpp"
#include "rip/submit/history_route.hpp"
#include "rip/submit/upload_progress.hpp"
#include "rip/submit/upload_route.hpp"

namespace tollmark::rip {

void register_handlers(core::App& app, core::HandlerMap& handlers) {
  register_history_routes(app, handlers);
  register_upload_routes(app, handlers);
  register_upload_progress_routes(app, handlers);
  register_art_drop_routes(app, handlers);
  register_preset_routes(app, handlers);
  register_publish_routes(app, handlers);
}

}  // namespace tollmark::rip
