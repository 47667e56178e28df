#pragma once
// A small PNG writer: 8-bit RGB pictures (thumbnails) and 1-bit black-and-white ones (QR codes).
// Safe from any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace tollmark::util {

// The PNG file bytes of an RGB picture, rows top to bottom without padding; "" when the sizes do not
// fit the pixel data.
std::string encode_png_rgb(int width, int height, const std::vector<uint8_t>& pixels);
// The PNG file bytes of an RGBA picture (straight alpha), rows top to bottom without padding; ""
// when the sizes do not fit the pixel data.
std::string encode_png_rgba(int width, int height, const std::vector<uint8_t>& pixels);
// The PNG file bytes (1-bit greyscale) of a picture given as one flag per pixel, true for black,
// rows top to bottom; "" when the sizes do not fit.
std::string encode_png_gray1(int width, int height, const std::vector<bool>& black);

}  // namespace tollmark::util
