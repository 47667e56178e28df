#pragma once
// The run-length (PackBits) decoder of ripped-file raster rows. Pure functions; safe from any thread.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tollmark::isi {

// Walks one PackBits stream from `offset` of `data` as it decodes into `expected` bytes: calls
// literal(bytes, at, n) for n bytes of the data that land at positions [at, at + n) and
// repeat(value, at, n) for a byte repeated there; positions the data does not reach get no call.
// Returns the position in `data` just after the last byte consumed. Short or damaged input is read
// as far as it goes.
template <class Literal, class Repeat>
size_t walk_packbits(std::string_view data, size_t offset, size_t expected, Literal&& literal, Repeat&& repeat) {
  size_t o = 0;
  size_t pos = offset;
  const size_t n = data.size();
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  while (o < expected && pos < n) {
    const unsigned h = in[pos++];
    if (h == 128) continue;  // no-op header
    if (h < 128) {           // literal run of h + 1 bytes
      const size_t count = std::min({static_cast<size_t>(h) + 1, expected - o, n - pos});
      literal(in + pos, o, count);
      o += count;
      pos += count;
    } else {  // repeat run of 257 - h bytes
      const size_t count = std::min(static_cast<size_t>(257 - h), expected - o);
      const uint8_t value = pos < n ? in[pos] : 0;
      ++pos;  // consumed even when the data has ended
      repeat(value, o, count);
      o += count;
    }
  }
  return pos;
}

// Decodes one PackBits stream that starts at `offset` of `data` into `out`, which receives exactly
// `expected` bytes (positions the data does not reach are set to 0). Returns the position in
// `data` just after the last byte consumed. Never fails for short or damaged input: an offset at
// or past the end of the data gives all zeros and returns the offset unchanged.
size_t decode_packbits(std::string_view data, size_t offset, uint8_t* out, size_t expected);

// The same, returning (decoded bytes, position after the stream).
std::pair<std::string, size_t> decompress_packbits_row(std::string_view data, size_t offset, size_t expected_bytes);

}  // namespace tollmark::isi
