#pragma once
// Edits of an element's rasters: rasterising a PDF element into a new raster element, redoing (or
// undoing) a raster's background removal from its raw source, and applying an object mask made by
// the page. The object mask of one element is applied under that element's lock.
#include <cstddef>

#include "core/http.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// Rasterising resolution bounds and default, pixels per inch.
inline constexpr int RASTERIZE_MIN_DPI = 150;
inline constexpr int RASTERIZE_MAX_DPI = 600;
inline constexpr int RASTERIZE_DEFAULT_DPI = 300;
// Largest decoded object mask, and the body cap of its route (base64 adds a third, plus the JSON).
inline constexpr size_t OBJECT_MASK_MAX_BYTES = 16'777'216;
inline constexpr size_t OBJECT_MASK_BODY_MAX_BYTES = 24 * 1024 * 1024;
// Longest `object_provider` echoed, in characters.
inline constexpr size_t OBJECT_PROVIDER_MAX_CHARS = 64;

core::Response artboard_rasterize_element(core::App& app, core::Request& req);
core::Response artboard_update_background(core::App& app, core::Request& req);
core::Response artboard_apply_background_mask(core::App& app, core::Request& req);

}  // namespace tollmark::prep
