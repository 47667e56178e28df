#pragma once
// Counting the dots of each drop level in 2-bit raster bytes (four dots a byte, level 0 to 3),
// and counting a stored raster row by plane without decoding it into a buffer. Pure functions and
// per-thread accumulators; safe from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tollmark::isi {

// How many of a byte's four 2-bit dots hold level 1, 2 and 3.
struct DotCounts {
  uint8_t n1 = 0, n2 = 0, n3 = 0;
};
const std::array<DotCounts, 256>& pixel_lut();

struct LevelCounts {
  uint64_t n1 = 0, n2 = 0, n3 = 0;
};

// Adds the dots of each level in `n` raster bytes to `out` (every byte counts, padding included).
void count_levels(const uint8_t* data, size_t n, LevelCounts& out);

// Running sums over many calls, kept per vector lane so that short spans cost no reduction: the
// set bits (n1 + n2 + 2 n3), the set low bits (n1 + n3) and the dots with both bits set (n3).
struct alignas(64) DotSums {
  uint64_t all[8] = {}, low[8] = {}, both[8] = {};
  void add(const uint8_t* data, size_t n);
  // `n` copies of the byte `value`.
  void add_repeated(uint8_t value, uint64_t n);
  LevelCounts counts() const;
};

// Counts rows as they are stored, plane by plane: each plane feeds one counter or none. A PackBits
// row is read exactly as it decodes (decode_packbits), its literal runs counted where they lie and
// a repeated byte once per run; only the first `decoded` bytes of a row are looked at.
class StoredRowCounter {
 public:
  // `plane_counter`: per plane, the index into the sums given to count_*, or -1.
  StoredRowCounter(std::vector<int> plane_counter, size_t plane_bytes, size_t decoded);
  void count_plain(std::string_view row, std::vector<DotSums>& sums) const;
  void count_packed(std::string_view stream, std::vector<DotSums>& sums) const;

 private:
  std::vector<int> plane_counter_;
  size_t plane_bytes_;
  size_t decoded_;
};

}  // namespace tollmark::isi
