/*
 * Builds a PNG file in memory from pixel data. Each public encoder checks its sizes, lays the
 * picture out as rows with a leading filter byte, and passes them to png_of_rows. That function
 * deflates the rows through zlib and writes the signature and three chunks. No state is kept
 * between calls, and an empty string stands for failure throughout.
 */
#include "util/png.hpp"

#include <zlib.h>

namespace tollmark::util {
namespace {

void put_u32(std::string& out, uint32_t v) {
  out += char((v >> 24) & 0xFF);
  out += char((v >> 16) & 0xFF);
  out += char((v >> 8) & 0xFF);
  out += char(v & 0xFF);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so the two are joined first and
  // the length is written apart.
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

namespace {

// A PNG of already filtered-and-packed rows (`raw`: one filter byte before each row).
std::string png_of_rows(int width, int height, const std::string& raw, int bit_depth, int colour_type) {
  // compress2 reads cap as the room available and writes back the size used; the buffer is cut to
  // that size afterwards.
  uLongf cap = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(cap, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &cap, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6) != Z_OK)
    return {};
  packed.resize(cap);
  std::string ihdr;
  put_u32(ihdr, static_cast<uint32_t>(width));
  put_u32(ihdr, static_cast<uint32_t>(height));
  ihdr += char(bit_depth);
  ihdr += char(colour_type);
  // Compression, filter and interlace method, all zero. With two 4-byte sizes, depth and colour
  // type this makes the 13 bytes of an IHDR.
  ihdr += std::string(3, '\0');
  std::string out = "\x89PNG\r\n\x1a\n";
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", "");
  return out;
}

}  // namespace

std::string encode_png_rgb(int width, int height, const std::vector<uint8_t>& pixels) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height * 3) return {};
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (width * 3 + 1));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    raw.append(reinterpret_cast<const char*>(pixels.data()) + static_cast<size_t>(y) * width * 3,
               static_cast<size_t>(width) * 3);
  }
  return png_of_rows(width, height, raw, 8, 2);
}

std::string encode_png_rgba(int width, int height, const std::vector<uint8_t>& pixels) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height * 4) return {};
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 4 + 1));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    raw.append(reinterpret_cast<const char*>(pixels.data()) + static_cast<size_t>(y) * width * 4,
               static_cast<size_t>(width) * 4);
  }
  return png_of_rows(width, height, raw, 8, 6);
}

// In 1-bit greyscale a set bit is white, so bits are set for pixels that are not black. The
// leftmost pixel takes the high bit: x = 10 lands in byte 1 under mask 0x20. A width of 10 needs 2
// bytes a row, and the 6 spare bits stay 0.
std::string encode_png_gray1(int width, int height, const std::vector<bool>& black) {
  if (width <= 0 || height <= 0 || black.size() != static_cast<size_t>(width) * height) return {};
  const size_t row_bytes = (static_cast<size_t>(width) + 7) / 8;
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (row_bytes + 1));
  for (int y = 0; y < height; ++y) {
    raw += '\0';
    std::string row(row_bytes, '\0');
    for (int x = 0; x < width; ++x)
      if (!black[static_cast<size_t>(y) * width + x]) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
    raw += row;
  }
  return png_of_rows(width, height, raw, 1, 0);
}

}  // namespace tollmark::util
