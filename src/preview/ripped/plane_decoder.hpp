#pragma once
// Decodes the ink planes of a ripped (ISI) file into small presence images for the ripped views:
// only the rows a preview of the wanted height samples are read and unpacked (found through the
// row table, or by arithmetic when uncompressed), and each plane row's 2-bit dots are reduced
// across to the preview width, which keeps the print's physical aspect. Stateless; safe from any
// thread.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.hpp"
#include "preview/render/image_codec.hpp"

namespace tollmark::preview {

// A ripped file whose raster cannot be walked. The message is meant for the operator.
class InvalidIsiData : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The widest preview made: a header whose resolutions give an extreme aspect cannot ask for
// images of unbounded size.
inline constexpr int MAX_PREVIEW_WIDTH = 16000;
// The most bytes the images of one decode may hold together (all planes).
inline constexpr uint64_t MAX_PREVIEW_BYTES = 256ull << 20;

// Plane name -> 8-bit grey image, in raster plane order.
using PlaneImages = std::vector<std::pair<std::string, Image>>;

struct RasterFacts {
  int64_t hdots = 0;
  int64_t vdots = 0;
  double hdpi = 0;  // 0 counts as 1
  double vdpi = 0;
  int64_t preview_size = 0;
  std::string compression;  // "NONE" (any case) is uncompressed, anything else PackBits
};

struct DecodedPlanes {
  PlaneImages images;
  std::vector<std::string> empty;  // planes with no dot in any sampled row, in plane order
};

// Decodes the planes (names in raster order) at `height` rows at most (>= 1). Throws
// InvalidIsiData for a raster it cannot walk, std::system_error when the file cannot be read.
DecodedPlanes decode_planes(platform::FileSystem& files, const std::filesystem::path& isi_path, const RasterFacts& facts,
                            const std::vector<std::string>& planes, int height = 700);

// The source rows a preview of out_h rows samples (first and last always among them).
std::vector<int64_t> sampled_rows(int64_t vdots, int64_t out_h);
// The dots [lo, hi) whose centres fall in each of out_w pixels across (the dot under the pixel's
// centre when the preview is wider than the raster).
struct DotSpan {
  int64_t lo = 0;
  int64_t hi = 0;
};
std::vector<DotSpan> dot_spans(int64_t hdots, int out_w);
// One plane row of 2-bit dots reduced across to presence pixels: each the mean (0 or 255 per dot,
// rounded) over its span. `segment` holds (2 * hdots + 7) / 8 bytes.
void reduce_plane_row(const uint8_t* segment, int64_t hdots, const std::vector<DotSpan>& spans, uint8_t* out,
                      std::vector<uint32_t>& scratch);

}  // namespace tollmark::preview
