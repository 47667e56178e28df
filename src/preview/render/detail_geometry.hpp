#pragma once
// Geometry of the detail zoom: the height the whole page is rendered at, the requested region
// snapped to a tile grid and held to a pixel budget, the cap at the page's native raster
// resolution and the clamp to the rendered page. Pure, except raster_native_height, which reads
// one page of a document the caller opened for it.
#include <optional>
#include <string_view>
#include <utility>

class QPDF;

namespace tollmark::preview {

inline constexpr int DETAIL_HEIGHT_STEP = 100;
inline constexpr int DETAIL_MAX_HEIGHT = 32000;
inline constexpr int DETAIL_TILE = 64;
inline constexpr long long DETAIL_MAX_PIXELS = 4000000;
inline constexpr double RASTER_MIN_COVERAGE = 0.5;
inline constexpr long long RASTER_MAX_CONTENT_BYTES = 262144;

// x0 <= x < x1, y0 <= y < y1 in pixels of the whole page at the detail height, origin top-left.
struct DetailRect {
  long long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const DetailRect&) const = default;
};

// A requested height (decimal text) rounded up to a multiple of 100, at most 32000; nullopt for
// anything unusable or <= 0.
std::optional<int> detail_height(const std::optional<std::string_view>& raw);
// The region from four decimal texts: negative left/top raised to 0, snapped outward to 64 px,
// nullopt when empty or above DETAIL_MAX_PIXELS.
std::optional<DetailRect> detail_rect(const std::optional<std::string_view>& x0, const std::optional<std::string_view>& y0,
                                      const std::optional<std::string_view>& x1, const std::optional<std::string_view>& y1);
// Lowers height and region to the native height when that is known and smaller.
std::pair<int, DetailRect> cap_detail(int height, DetailRect rect, std::optional<int> cap);
// The region cut to the page image; nullopt when nothing of it lies on the page.
std::optional<DetailRect> clamp_detail_rect(DetailRect rect, long long page_px_width, long long page_px_height);
// The page height at which the page's densest large image (covering at least half the page) is
// drawn one image pixel per output pixel; nullopt when there is none or anything fails.
std::optional<int> raster_native_height(QPDF& pdf, int page_index);

}  // namespace tollmark::preview
