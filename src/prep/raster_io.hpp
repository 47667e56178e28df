#pragma once
// Raster files for the Prepare tool through the image library: sizes from the header, decoding to
// 8-bit RGBA and writing RGBA PNGs. Nothing larger than MAX_RASTER_PIXELS is decoded.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.hpp"

namespace tollmark::prep {

struct RgbaRaster {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> px;  // 4 bytes a pixel, rows from the top
};

// The deflate level of the PNG files written (the image library's own default for files).
inline constexpr int PNG_FILE_COMPRESSION = 6;

// The bytes of an RGBA PNG of the raster, deflated at `compression` (0..9), built in memory.
std::string encode_png_rgba(const RgbaRaster& r, int compression = 9);

// What a zlib stream of `bytes` may take at most (what deflate adds to stored blocks, its header
// and check), and an RGBA PNG of width x height pixels (its pixels and a byte a row so deflated,
// and its chunks): what a file of them is asked of a caller's share before it is made.
uint64_t zlib_bytes_at_most(uint64_t bytes);
uint64_t png_bytes_at_most(uint64_t width, uint64_t height);

// Width and height in pixels read from the file's header. Throws when it is no image.
std::pair<int, int> image_size(const std::filesystem::path& path);
// The image as 8-bit RGBA (opaque where it has no alpha). Throws when it is no image or too large.
RgbaRaster decode_rgba(const std::filesystem::path& path);
// Writes the raster as an RGBA PNG through `files`, whole or not at all (a temporary file renamed
// over it). Throws platform::WriteFailed when it cannot be written.
void write_png_rgba(platform::FileSystem& files, const RgbaRaster& r, const std::filesystem::path& path);
// Throws std::length_error when w x h is above MAX_RASTER_PIXELS, std::invalid_argument when a side
// is not positive.
void check_raster_size(double w, double h);

}  // namespace tollmark::prep
