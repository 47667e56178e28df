#pragma once
// An 8-bit single-channel raster: the coverage of a page and the masks made from it. Rows run from
// the top, each from left to right, one byte a pixel.
#include <cstdint>
#include <vector>

namespace tollmark::prep {

struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> px;

  GrayImage() = default;
  GrayImage(int w, int h, uint8_t fill = 0) : width(w), height(h), px(static_cast<size_t>(w) * h, fill) {}
  uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
  uint8_t& at(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
  bool empty_of_ink() const {
    for (uint8_t v : px)
      if (v) return false;
    return true;
  }
};

}  // namespace tollmark::prep
