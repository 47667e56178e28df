#include "isi/isi_packbits.hpp"

#include <algorithm>
#include <cstring>

namespace tollmark::rip {

size_t decode_packbits(std::string_view data, size_t offset, uint8_t* out, size_t expected) {
  size_t o = 0;
  size_t pos = offset;
  const size_t n = data.size();
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  while (o < expected && pos < n) {
    const unsigned h = in[pos++];
    if (h == 128) continue;  // no-op header
    if (h < 128) {           // literal run of h + 1 bytes
      const size_t count = std::min({static_cast<size_t>(h) + 1, expected - o, n - pos});
      std::memcpy(out + o, in + pos, count);
      o += count;
      pos += count;
    } else {  // repeat run of 257 - h bytes
      const size_t count = std::min(static_cast<size_t>(257 - h), expected - o);
      const uint8_t value = pos < n ? in[pos] : 0;
      ++pos;  // consumed even when the data has ended
      std::memset(out + o, value, count);
      o += count;
    }
  }
  if (o < expected) std::memset(out + o, 0, expected - o);
  return pos;
}

std::pair<std::string, size_t> decompress_packbits_row(std::string_view data, size_t offset, size_t expected_bytes) {
  std::string out(expected_bytes, '\0');
  size_t pos = decode_packbits(data, offset, reinterpret_cast<uint8_t*>(out.data()), expected_bytes);
  return {std::move(out), pos};
}

}  // namespace tollmark::rip
