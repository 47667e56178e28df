#pragma once
// Small 8-bit images held in memory and their encoding: JPEG out, any image file the image
// library reads (BMP included) in, and Lanczos resizing. Safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollmark::preview {

// Row-major, no padding: width * height * channels bytes (1 = grey, 3 = RGB).
struct Image {
  int width = 0;
  int height = 0;
  int channels = 1;
  std::vector<uint8_t> pixels;

  Image() = default;
  Image(int w, int h, int c, uint8_t fill = 0)
      : width(w), height(h), channels(c), pixels(static_cast<size_t>(w) * h * c, fill) {}
  uint8_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * width * channels; }
  const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * width * channels; }
  bool operator==(const Image&) const = default;
};

// A grey image as RGB (three equal channels); an RGB image unchanged.
Image to_rgb(const Image& image);
// JPEG bytes of a grey or RGB image. Throws std::runtime_error when encoding fails.
std::string encode_jpeg(const Image& image, int quality);
// An image file held in memory decoded and converted to RGB; nullopt when it is no image the
// library reads or it is damaged.
std::optional<Image> decode_image_rgb(std::string_view bytes);
// Lanczos (3 lobes) resize to exactly width x height.
Image resize_lanczos(const Image& image, int width, int height);

}  // namespace tollmark::preview
