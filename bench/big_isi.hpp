#pragma once
// A large ripped file for the benchmarks: PackBits rows of 20000 dots, seven planes of noise (they
// stay literal runs, one header per 128 bytes) and an empty eighth (two bytes per 128), about
// `bytes` long in all. Include after the test ISI writer.
#include <cstdint>
#include <string>

namespace tollmark::bench {

inline test::IsiSpec big_isi_spec(uint64_t bytes) {
  constexpr int64_t HDOTS = 20000;  // 5000 bytes per plane row
  constexpr int64_t PLANE_BYTES = (HDOTS * 2 + 7) / 8;
  test::IsiSpec s;
  s.hdots = HDOTS;
  const int64_t row = 7 * PLANE_BYTES + 7 * PLANE_BYTES / 128 + (PLANE_BYTES / 128 + 1) * 2;
  s.vdots = static_cast<int64_t>(bytes / static_cast<uint64_t>(row)) + 1;
  s.plane_row = [](size_t plane, int64_t r) {
    std::string out(PLANE_BYTES, '\0');
    if (plane == 7) return out;  // spot4 stays empty
    uint64_t x = 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(r) << 8) ^ plane;
    for (auto& c : out) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    return out;
  };
  return s;
}

}  // namespace tollmark::bench
