#pragma once
// Background removal for raster artwork: the background becomes transparent, chosen by a flood
// from the image border against the border's median colour ("edge"), by picked colours anywhere
// ("sample") or by floods from clicked points ("quick"); then a soft edge, erase strokes, keep
// colours and keep strokes. The options arrive as the page sent them (JSON values) and are cleaned
// here: bad items are dropped, bad radii and modes take their defaults. No shared state.
#include <filesystem>

#include "platform/file_system.hpp"
#include "prep/raster_io.hpp"
#include "util/json.hpp"

namespace tollmark::prep {

// Standard deviation in pixels of the blur that softens a cut or mask edge.
inline constexpr double AUTOPREP_RASTER_EDGE_FEATHER = 0.75;

struct BackgroundRemoval {
  Json tolerance = 32;         // whole number (or text of one), clamped to 0..100
  Json mode = "edge";          // "edge", "sample" or "quick"; anything else is "edge"
  Json sample_rgb;             // "sample": one picked colour [r, g, b]
  Json sample_rgbs;            // "sample": picked colours
  Json sample_regions;         // "quick": [{x, y, rgb?}]
  Json brush_strokes;          // erase strokes [{radius?, points: [{x, y}]}]
  Json keep_sample_rgbs;       // colours brought back from the source
  Json keep_brush_strokes;     // strokes brought back from the source
  bool smooth_edges = true;
};

// A JSON value as a whole number: numbers truncated toward zero (booleans as 0/1), texts holding a
// decimal whole number (sign and blanks allowed). nullopt for anything else.
std::optional<long long> json_whole(const Json& v);

// Removes the background of `img` (RGBA) in place. Throws std::invalid_argument for a tolerance
// that is no whole number. An image whose border is fully transparent is left as it is.
void remove_background(RgbaRaster& img, const BackgroundRemoval& options);

// Reads `src_path`, removes its background and writes `output_path` as an RGBA PNG through the
// atomic save (an image without pixels writes nothing). Returns `output_path`. Throws when the
// source cannot be decoded (std::length_error above MAX_RASTER_PIXELS) or the write fails.
std::filesystem::path autoprep_remove_image_background(platform::FileSystem& files, const std::filesystem::path& src_path,
                                                       const std::filesystem::path& output_path,
                                                       const BackgroundRemoval& options = {});

}  // namespace tollmark::prep
