#pragma once
// A small baseline JPEG writer for 8-bit grey, RGB and CMYK pictures held in memory. Safe from any
// thread.
#include <cstdint>
#include <string>

namespace tollmark::util {

enum class JpegColours { Grey = 1, Rgb = 3, Cmyk = 4 };

struct JpegRequest {
  const uint8_t* pixels = nullptr;  // rows top to bottom without padding, one byte a channel
  int width = 0;
  int height = 0;
  JpegColours colours = JpegColours::Rgb;
  int quality = 85;
  // Every channel at full resolution; otherwise the library's default (colour at half
  // resolution each way).
  bool full_chroma = false;
  // The JFIF header (grey and RGB only; CMYK always carries the Adobe marker instead).
  bool jfif_header = true;
  // Each sample written as 255 - value (CMYK as Adobe writes it).
  bool inverted = false;
};

// The JPEG file bytes, with standard Huffman tables and no other marker. Throws
// std::runtime_error when the encoder fails or the sizes are not positive.
std::string encode_jpeg(const JpegRequest& request);

}  // namespace tollmark::util
