#pragma once
// Coverage of a page and the masks of the spot plates made from it. The mask of a layer is the
// coverage cut at a small alpha threshold, choked (shrunk) and spread (grown) by square windows,
// softened at its edges and scaled to the layer's tint. Without the outside engine our own path
// builds it. No shared state; a coverage render runs under the caller's render lock.
#include <optional>

#include "prep/gray_image.hpp"

namespace tollmark::preview {
class RasterDocument;
}

namespace tollmark::prep {

class PlateEngine;

inline constexpr int AUTO_LAYER_DPI = 400;
inline constexpr int AUTO_LAYER_CHOKE_WHITE = 2;
inline constexpr int AUTO_LAYER_SPREAD_VARN = 2;
inline constexpr int AUTO_LAYER_ALPHA_THRESH = 8;
inline constexpr double AUTO_LAYER_EDGE_FEATHER = 0.45;
// No render or decode makes an image larger than this.
inline constexpr double MAX_RASTER_PIXELS = 200'000'000.0;

// The page's alpha at `dpi` on a transparent ground, or nullopt (logged) when the render fails or
// would be too large; nullopt without a log when `doc` is null. The caller holds the render lock.
std::optional<GrayImage> lab_render_page_alpha(preview::RasterDocument* doc, int page_idx, double dpi);

// Rows y0 .. y1-1 of the page's alpha at `dpi` on a transparent ground: the pixels of those rows of
// lab_render_page_alpha (slanted edges may be smoothed a few steps differently). Throws preview::RasterError when the render fails. The caller
// holds the render lock.
GrayImage lab_render_page_alpha_rows(preview::RasterDocument& doc, int page_idx, double dpi, int y0, int y1);

// How many pixels beyond a pixel a layer's mask looks at: its choke, its spread, the soft edge and
// a guard. A band of coverage widened by this many rows each side gives its rows of the mask as the
// whole page would.
int lab_spot_mask_reach(int choke_px, int spread_px);

// The mask of one layer: the engine's when one is installed, else our own.
GrayImage lab_build_spot_mask(PlateEngine* engine, const GrayImage& alpha, int choke_px, int spread_px,
                              double tint_pct);
// Our own mask path.
GrayImage lab_build_spot_mask_legacy(const GrayImage& alpha, int choke_px, int spread_px, double tint_pct);

// Minimum and maximum over square windows of 2r+1 pixels a side, border pixels repeated outward.
// Separable and O(1) per pixel whatever r; identical to the square window.
void min_filter(GrayImage& img, int r);
void max_filter(GrayImage& img, int r);

// Gaussian blur of standard deviation `sigma` pixels (window of 3 sigma each side), border pixels
// repeated outward, rounded back to 8 bits.
void gaussian_blur(GrayImage& img, double sigma);

// The peak value of a tint: round-half-even(tint x 2.55) within 0..255.
int tint_peak(double tint_pct);

}  // namespace tollmark::prep
