#pragma once
// A placed image source: the one way the designer reads the pixels of a raster file placed into a
// design. It tells its size, mode and embedded ICC profile and hands out any band of rows at full
// width in a stream mode (L, LA, RGB, RGBA or CMYK, 8 bits). Either the image is decoded whole
// (up to PLACE_WHOLE_MAX_PIXELS, a large JPEG at a reduced scale when the wanted size allows), or a
// TIFF with a piece layout is read piece row by piece row straight from the file, whatever its
// size. Used by one thread; takes no lock.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "designer/place/tiff_layout.hpp"

namespace tollmark::designer {

constexpr int64_t PLACE_WHOLE_MAX_PIXELS = 40000000;
// A TIFF read in pieces: widest image, and largest decoded piece row (or tile) in bytes.
constexpr int64_t PLACE_PIECE_MAX_WIDTH = 65536;
constexpr uint64_t PLACE_PIECE_ROW_MAX_BYTES = 536870912;

// Rows of pixels in a stream mode, interleaved, top to bottom without padding.
struct PlaceImage {
  int64_t width = 0;
  int64_t height = 0;
  std::string mode;
  int channels = 0;
  std::vector<uint8_t> px;

  PlaceImage() = default;
  PlaceImage(int64_t w, int64_t h, std::string m);  // all samples 0
  size_t row_bytes() const { return static_cast<size_t>(width) * static_cast<size_t>(channels); }
  uint8_t* row(int64_t y) { return px.data() + static_cast<size_t>(y) * row_bytes(); }
  const uint8_t* row(int64_t y) const { return px.data() + static_cast<size_t>(y) * row_bytes(); }
};

// The decoder that the leading bytes name: "png", "jpeg", "tiff", or "" (the library's general opener).
std::string place_image_format(platform::FileSystem& files, const std::filesystem::path& path);

// The horizontal resolution the file records, pixels per inch rounded to 2 decimals; nullopt when
// none is recorded or it is not above 1. Never throws.
std::optional<double> place_image_ppi(platform::FileSystem& files, const std::filesystem::path& path);

// Width and height of the image as opened by its decoder (the header only, no pixels decoded).
// PlaceError "unreadable" when it does not open.
std::pair<int64_t, int64_t> place_image_pixels(platform::FileSystem& files, const std::filesystem::path& path);

class PlaceSource {
 public:
  // PlaceError "unreadable" or "too_large"; a file that cannot be opened throws its file error.
  PlaceSource(platform::FileSystem& files, const std::filesystem::path& path,
              std::optional<std::pair<int64_t, int64_t>> want = std::nullopt);

  int64_t width() const { return width_; }
  int64_t height() const { return height_; }
  const std::string& mode() const { return mode_; }
  int channels() const { return stream_mode_channels(mode_); }
  // The embedded ICC profile; "" when none.
  const std::string& icc() const { return icc_; }
  bool in_pieces() const { return pieces_.has_value(); }

  // Rows y0 .. y1-1 (clamped to the image) at full width.
  PlaceImage rows(int64_t y0, int64_t y1);

 private:
  const PlaceImage& piece_row(int64_t top);
  void open_whole(const std::string& format, std::optional<std::pair<int64_t, int64_t>> want);

  platform::FileSystem* files_;
  std::filesystem::path path_;
  int64_t width_ = 0, height_ = 0;
  std::string mode_;
  std::string icc_;
  std::optional<PlaceImage> whole_;
  std::optional<std::vector<TiffPiece>> pieces_;
  std::map<int64_t, PlaceImage> cache_;  // decoded piece rows by their top
};

}  // namespace tollmark::designer
