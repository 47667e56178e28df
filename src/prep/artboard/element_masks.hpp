#pragma once
// Per-element spot settings and the spot masks of an artboard. Every element says which of the white,
// primer and varnish layers it feeds, at which ink (25, 50, 75 or 100 %) and with which edge
// (negative: choke, positive: spread, in mask pixels). The masks are built by rendering each element
// alone, turning its shape into one mask per enabled layer and merging them by the per-pixel maximum.
// Safe from any thread (renders run under the App's render lock).
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "prep/artboard/composite.hpp"
#include "prep/gray_image.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// The ink preset nearest to a value read as a whole number; 100 when it is none.
int nearest_spot_ink(const Json& value);

// The full configuration {varnish, white, primer} of {enabled, ink, edge}, defaults filled in.
// Throws web::HttpError 400 for a configuration or channel that is present, not empty and no object.
Json normalize_spot_config(const Json& config);

// The objects of `elements` whose `visible` is not false, in order; nothing when it is no list.
Json visible_elements(const Json& elements);

// The masks "white", "primer" and "varnish" of the artboard at `dpi`, each round(width_in x dpi) by
// round(height_in x dpi) pixels, clipped to `band` when given. A mask above the raster limit is
// refused (std::length_error) before anything is allocated.
std::map<std::string, GrayImage> build_element_spot_masks(core::App& app, const std::string& artboard_id,
                                                          double width_in, double height_in, const Json& elements,
                                                          const std::filesystem::path& work_dir, double dpi,
                                                          const std::optional<PrintableBand>& band);

// Clears the rows of the mask outside the band (heights above the bottom edge of an artboard
// `height_in` high). A band within 0.001 pt of the whole height changes nothing.
void clip_mask_to_band(GrayImage& mask, const PrintableBand& band, double height_in);

// {pct, area_in2}: the inked share of the artboard (partial values counted in proportion).
Json mask_coverage(const GrayImage& mask, double width_in, double height_in);

}  // namespace tollmark::prep
