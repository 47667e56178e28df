#include "isi/isi_packbits.hpp"

#include <algorithm>
#include <cstring>

namespace tollmark::isi {

size_t decode_packbits(std::string_view data, size_t offset, uint8_t* out, size_t expected) {
  size_t written = 0;
  const size_t pos = walk_packbits(
      data, offset, expected,
      [&](const uint8_t* bytes, size_t at, size_t n) {
        std::memcpy(out + at, bytes, n);
        written = at + n;
      },
      [&](uint8_t value, size_t at, size_t n) {
        std::memset(out + at, value, n);
        written = at + n;
      });
  if (written < expected) std::memset(out + written, 0, expected - written);
  return pos;
}

std::pair<std::string, size_t> decompress_packbits_row(std::string_view data, size_t offset, size_t expected_bytes) {
  std::string out(expected_bytes, '\0');
  size_t pos = decode_packbits(data, offset, reinterpret_cast<uint8_t*>(out.data()), expected_bytes);
  return {std::move(out), pos};
}

}  // namespace tollmark::isi
