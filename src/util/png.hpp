#pragma once
// A small PNG writer for 8-bit RGB pictures (thumbnails). Safe from any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace tollmark::util {

// The PNG file bytes of an RGB picture, rows top to bottom without padding; "" when the sizes do not
// fit the pixel data.
std::string encode_png_rgb(int width, int height, const std::vector<uint8_t>& pixels);

}  // namespace tollmark::util
