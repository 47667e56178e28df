// Route handlers of this folder, added to the handler map by their route-table names.
#include "core/app.hpp"
#include "core/handlers.hpp"
#include "prep/finalize_route.hpp"
#include "prep/parts_root.hpp"
#include "prep/preview_route.hpp"
#include "prep/step_routes.hpp"
#include "prep/upload_routes.hpp"

namespace tollmark::prep {

// Fills the map with one lambda per route, each passing the request on to its handler together
// with the App. The lambdas hold the App by reference, so it must outlive the map and any copy of
// them. Assignment through [] replaces a handler already stored under the same name, so the last
// registration wins.
void register_handlers(core::App& app, core::HandlerMap& handlers) {
  install_parts_root_hook(app);
  handlers["api_prepare_upload"] = [&app](core::Request& req) { return api_prepare_upload(app, req); };
  handlers["api_prepare_configure"] = [&app](core::Request& req) { return api_prepare_configure(app, req); };
  handlers["api_prepare_trap"] = [&app](core::Request& req) { return api_prepare_trap(app, req); };
  handlers["api_prepare_preview"] = [&app](core::Request& req) { return api_prepare_preview(app, req); };
  handlers["api_prepare_finalize"] = [&app](core::Request& req) { return api_prepare_finalize(app, req); };
  handlers["api_prepare_cleanup"] = [&app](core::Request& req) { return api_prepare_cleanup(app, req); };
}

}  // namespace tollmark::prep
