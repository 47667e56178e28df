#pragma once
// The band resampler: scales an image source to the layer's pixel size in bands of at most 512
// output rows, each made from a window of the source rows under it plus two rows of context on
// each side, so neither the whole source nor the whole result is ever held. A wide band is handed
// out in pieces of bounded bytes and scaled in strips of bounded width, so what it holds besides
// its window of source rows stays bounded however wide the output is. Box filter when
// neither axis grows, else bilinear on both (widened on an axis that shrinks); colour is
// premultiplied by alpha while filtering. Runs on the calling thread; takes no lock.
#include <cstdint>
#include <functional>

#include "designer/place/image_source.hpp"

namespace tollmark::designer {

constexpr int64_t PLACE_TILE_PX = 512;
constexpr int64_t PLACE_SOURCE_ROWS = 512;
// The most a band may hold when the image is shrunk so hard (a very tall image placed small) that
// the band needs more source rows than an ordinary one. An ordinary band is bounded by the width
// limits alone; this one grows with the image's height, which a small file can make huge.
constexpr uint64_t PLACE_WINDOW_MAX_BYTES = 536870912;

// What one piece of a band handed out holds at most (it has at least one row), and what the floats
// of one strip across hold at most (it has at least one column).
constexpr uint64_t PLACE_BAND_MAX_BYTES = 33554432;
constexpr uint64_t PLACE_STRIP_MAX_BYTES = 33554432;

struct PlaceBandLimits {
  uint64_t band_bytes = PLACE_BAND_MAX_BYTES;
  uint64_t strip_bytes = PLACE_STRIP_MAX_BYTES;
};

struct RowSupply {
  int64_t width = 0;
  int64_t height = 0;
  // Rows r0 .. r1-1 at full width, all in one stream mode.
  std::function<PlaceImage(int64_t r0, int64_t r1)> rows;
};

using BandFn = std::function<void(int64_t y, PlaceImage& band)>;
using FractionFn = std::function<void(double fraction)>;

// The bytes one band holds at most when src_w x src_h (channels per pixel) is scaled to
// out_w x out_h: the window of source rows, those rows scaled across (floats) and the weights down.
uint64_t place_window_bytes(int64_t src_w, int64_t src_h, int channels, int64_t out_w, int64_t out_h);

// PlaceError "too_large" when a band would need more source rows than an ordinary band and more
// than PLACE_WINDOW_MAX_BYTES; checked before anything is allocated.
void place_check_window(int64_t src_w, int64_t src_h, int channels, int64_t out_w, int64_t out_h);

// Calls on_band(y, band) for consecutive full-width bands covering rows 0 .. out_h-1 exactly once,
// each followed by progress(rows done / out_h) when given (the last call passes 1.0). The pixels
// do not depend on `limits`, only how they are cut. The overload on a source runs
// place_check_window first.
void place_resample(const RowSupply& source, int64_t out_w, int64_t out_h, const BandFn& on_band,
                    const FractionFn& progress = nullptr, const PlaceBandLimits& limits = {});
void place_resample(PlaceSource& source, int64_t out_w, int64_t out_h, const BandFn& on_band,
                    const FractionFn& progress = nullptr);

}  // namespace tollmark::designer
