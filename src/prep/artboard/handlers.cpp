/*
 * Ties the route names of the artboard editor to their handler functions and sets the body cap of
 * the mask route. Registering only fills the map; a handler runs when its entry is called with a
 * request. Each entry holds the App by reference, so the App has to outlive the map.
 */
#include "prep/artboard/handlers.hpp"

#include "core/app.hpp"
#include "prep/artboard/element_routes.hpp"
#include "prep/artboard/export_routes.hpp"
#include "prep/artboard/preview_route.hpp"
#include "prep/artboard/raster_edit_routes.hpp"
#include "prep/artboard/submit_route.hpp"
#include "prep/artboard/store_routes.hpp"

namespace tollmark::prep {

// Each key is the name under which a route finds its handler, so it has to match the route's name
// exactly. Assigning through the index replaces an entry already stored under the same key without
// a word.
void register_artboard_handlers(core::App& app, core::HandlerMap& handlers) {
  handlers["autoprep_artboard_new"] = [&app](core::Request& req) { return artboard_new(app, req); };
  handlers["autoprep_artboard_element_thumb"] = [&app](core::Request& req) { return artboard_element_thumb(app, req); };
  handlers["autoprep_artboard_element_original"] = [&app](core::Request& req) {
    return artboard_element_original(app, req);
  };
  handlers["autoprep_artboard_element_source"] = [&app](core::Request& req) { return artboard_element_source(app, req); };
  handlers["autoprep_artboard_delete_element"] = [&app](core::Request& req) { return artboard_delete_element(app, req); };
  handlers["autoprep_artboard_add_element"] = [&app](core::Request& req) { return artboard_add_element(app, req); };
  handlers["autoprep_artboard_duplicate_element"] = [&app](core::Request& req) {
    return artboard_duplicate_element(app, req);
  };
  handlers["autoprep_artboard_rasterize_element"] = [&app](core::Request& req) {
    return artboard_rasterize_element(app, req);
  };
  handlers["autoprep_artboard_update_background"] = [&app](core::Request& req) {
    return artboard_update_background(app, req);
  };
  handlers["autoprep_artboard_apply_background_mask"] = [&app](core::Request& req) {
    return artboard_apply_background_mask(app, req);
  };
  handlers["autoprep_artboard_export"] = [&app](core::Request& req) { return artboard_export(app, req); };
  handlers["autoprep_artboard_download"] = [&app](core::Request& req) { return artboard_download(app, req); };
  handlers["autoprep_artboard_submit"] = [&app](core::Request& req) { return artboard_submit(app, req); };
  handlers["autoprep_artboard_preview"] = [&app](core::Request& req) { return artboard_preview(app, req); };
}

// Names the route by the same key as the handler map, so renaming the route means changing both
// places.
void register_artboard_body_limits(core::App& app) {
  // An object mask near its limit must meet the route's own size check, not the transport's cap.
  app.router.set_body_limit("autoprep_artboard_apply_background_mask", OBJECT_MASK_BODY_MAX_BYTES, {});
}

}  // namespace tollmark::prep
