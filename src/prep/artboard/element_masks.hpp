#pragma once
// Per-element spot settings and the spot masks of an artboard. Every element says which of the white,
// primer and varnish layers it feeds, at which ink (25, 50, 75 or 100 %) and with which edge
// (negative: choke, positive: spread, in mask pixels). The masks are built by rendering each element
// alone, turning its shape into one mask per enabled layer and merging them by the per-pixel maximum.
// Safe from any thread (renders run under the App's render lock).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "prep/artboard/composite.hpp"
#include "prep/gray_image.hpp"
#include "prep/layer_masks.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// The ink preset nearest to a value read as a whole number; 100 when it is none.
int nearest_spot_ink(const Json& value);

// The full configuration {varnish, white, primer} of {enabled, ink, edge}, defaults filled in.
// Throws core::HttpError 400 for a configuration or channel that is present, not empty and no object.
Json normalize_spot_config(const Json& config);

// The objects of `elements` whose `visible` is not false, in order; nothing when it is no list.
Json visible_elements(const Json& elements);

// The masks "white", "primer" and "varnish" of the artboard at `dpi`, each round(width_in x dpi) by
// round(height_in x dpi) pixels, clipped to `band` when given. A mask above the raster limit is
// refused (std::length_error) before anything is allocated; an element that cannot be rendered
// fails the masks whole (std::runtime_error naming the element by its place in the list and its id).
std::map<std::string, GrayImage> build_element_spot_masks(core::App& app, const std::string& artboard_id,
                                                          double width_in, double height_in, const Json& elements,
                                                          const std::filesystem::path& work_dir, double dpi,
                                                          const std::optional<PrintableBand>& band);

// The masks of build_element_spot_masks made band by band (rows of at most RasterBands pixels, each
// rendered with MASK_REACH rows of context on both sides), so any artboard size gets them; each
// mask has the size of the artboard's page rendered at `dpi`. The same samples as the whole masks
// when that size is round(width_in x dpi) by round(height_in x dpi), but on slanted edges, where the
// renderer smooths a band a little differently (a few steps of 255). Bands an element cannot reach are
// not rendered for it. An element whose render fails in any band fails the masks whole, as above.
// Without an engine only.
std::map<std::string, DeflatedMask> build_element_spot_masks_banded(core::App& app, const std::string& artboard_id,
                                                                    double width_in, double height_in,
                                                                    const Json& elements,
                                                                    const std::filesystem::path& work_dir, double dpi,
                                                                    const std::optional<PrintableBand>& band);

// What the masks an artboard of width_in x height_in gets at `dpi` may take at most in its PDF: a
// sample a pixel of each plate, deflated, and its dictionaries.
uint64_t spot_masks_bytes_at_most(double width_in, double height_in, double dpi);

// Makes the artboard's masks and attaches them to the composite at `pdf_path`: in bands by our own
// plate code, or whole through the installed engine (whose masks are refused with
// std::length_error above the raster limit). Answers the engine's attach answer, as
// engine_apply_auto_layer_masks.
std::optional<Json> attach_element_spot_masks(core::App& app, const std::string& artboard_id, double width_in,
                                              double height_in, const Json& elements,
                                              const std::filesystem::path& work_dir, double dpi,
                                              const std::optional<PrintableBand>& band,
                                              const std::filesystem::path& pdf_path);

// The rows [first, last) of a mask `h` rows high that lie inside the band.
std::pair<int, int> band_mask_rows(int h, const PrintableBand& band, double height_in);

// Clears the rows of the mask outside the band (heights above the bottom edge of an artboard
// `height_in` high). A band within 0.001 pt of the whole height changes nothing.
void clip_mask_to_band(GrayImage& mask, const PrintableBand& band, double height_in);

// {pct, area_in2}: the inked share of the artboard (partial values counted in proportion).
Json mask_coverage(const GrayImage& mask, double width_in, double height_in);

}  // namespace tollmark::prep
