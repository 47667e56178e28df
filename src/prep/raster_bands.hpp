#pragma once
// Large rasters are made in bands of rows: a page's coverage and its plates, an artboard's masks.
// One band holds at most RasterBands::pixels pixels (at least one row, plus the rows of context
// its filters reach); the App keeps one RasterBands (a service), which a test may set smaller to
// cut a small page into many bands. Safe from any thread.
#include <algorithm>
#include <atomic>
#include <cstdint>

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

inline constexpr int64_t RASTER_BAND_PIXELS = 16'000'000;

struct RasterBands {
  explicit RasterBands(core::App&) {}
  std::atomic<int64_t> pixels{RASTER_BAND_PIXELS};

  // Rows of one band of an image `width` pixels wide: at least one.
  int rows_for(int64_t width) const {
    const int64_t rows = pixels.load() / std::max<int64_t>(1, width);
    return static_cast<int>(std::clamp<int64_t>(rows, 1, 1 << 30));
  }
};

}  // namespace tollmark::prep
