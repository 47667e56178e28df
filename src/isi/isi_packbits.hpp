#pragma once
// The run-length (PackBits) decoder of ripped-file raster rows. Pure functions; safe from any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tollmark::rip {

// Decodes one PackBits stream that starts at `offset` of `data` into `out`, which receives exactly
// `expected` bytes (positions the data does not reach are set to 0). Returns the position in
// `data` just after the last byte consumed. Never fails for short or damaged input: an offset at
// or past the end of the data gives all zeros and returns the offset unchanged.
size_t decode_packbits(std::string_view data, size_t offset, uint8_t* out, size_t expected);

// The same, returning (decoded bytes, position after the stream).
std::pair<std::string, size_t> decompress_packbits_row(std::string_view data, size_t offset, size_t expected_bytes);

}  // namespace tollmark::rip
