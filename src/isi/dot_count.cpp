/*
 * Counts drop levels by adding up set bits instead of sorting dots: three running sums are kept
 * per counter, and counts() solves them for the three levels at the end. DotSums::add passes a
 * span to an adder chosen once for the CPU; the adders differ in speed and in the lanes they fill,
 * not in the totals. StoredRowCounter cuts a stored row at plane ends and feeds each piece to the
 * sums of that plane's counter. Calls only ever add, so rows may be counted in any order or split
 * over several sets of sums.
 */
#include "isi/dot_count.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "isi/isi_packbits.hpp"

namespace tollmark::isi {

namespace {

// Looks at each 2-bit dot in turn. Byte 0x1B is 00 01 10 11, so its entry is n1 = 1, n2 = 1, n3 =
// 1; level 0 is not counted.
std::array<DotCounts, 256> build_lut() {
  std::array<DotCounts, 256> lut{};
  for (int b = 0; b < 256; ++b) {
    DotCounts c;
    for (int shift = 0; shift < 8; shift += 2) {
      switch ((b >> shift) & 3) {
        case 1: ++c.n1; break;
        case 2: ++c.n2; break;
        case 3: ++c.n3; break;
        default: break;
      }
    }
    lut[static_cast<size_t>(b)] = c;
  }
  return lut;
}

// Selects the lower bit of every 2-bit dot.
constexpr uint64_t LOW_BITS = 0x5555555555555555ull;

void add_dots_bytes(const uint8_t* data, size_t n, DotSums& s) {
  const auto& lut = pixel_lut();
  uint64_t all = 0, low = 0, both = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!data[i]) continue;
    const DotCounts& c = lut[data[i]];
    all += c.n1 + c.n2 + 2u * c.n3;
    low += c.n1 + c.n3;
    both += c.n3;
  }
  // Only lane 0 is used here; counts() adds up all lanes, so an adder may put its totals in any of
  // them.
  s.all[0] += all;
  s.low[0] += low;
  s.both[0] += both;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight bytes at a time with the CPU's popcount.
__attribute__((target("popcnt"))) void add_dots_popcnt(const uint8_t* data, size_t n, DotSums& s) {
  size_t i = 0;
  uint64_t all = 0, low = 0, both = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    // memcpy because `data` may start at any address. Byte order does not matter, since no dot
    // crosses a byte.
    std::memcpy(&w, data + i, 8);
    all += static_cast<uint64_t>(__builtin_popcountll(w));
    low += static_cast<uint64_t>(__builtin_popcountll(w & LOW_BITS));
    // The shift lays each dot's upper bit over its lower one; the mask then drops the pairs made
    // of bits from two neighbouring dots.
    both += static_cast<uint64_t>(__builtin_popcountll(w & (w >> 1) & LOW_BITS));
  }
  s.all[0] += all;
  s.low[0] += low;
  s.both[0] += both;
  // The last 0 to 7 bytes go through the table.
  add_dots_bytes(data + i, n - i, s);
}

// Lets these functions use AVX-512 while the rest is built for a plain CPU, so they may be called
// only after the check in best_dot_adder.
#define TOLLMARK_AVX512_DOTS __attribute__((target("avx512f,avx512bw,avx512vpopcntdq")))

TOLLMARK_AVX512_DOTS inline void add_block_avx512(__m512i w, __m512i& all, __m512i& low, __m512i& both) {
  const __m512i low_bits = _mm512_set1_epi64(static_cast<long long>(LOW_BITS));
  all = _mm512_add_epi64(all, _mm512_popcnt_epi64(w));
  low = _mm512_add_epi64(low, _mm512_popcnt_epi64(_mm512_and_si512(w, low_bits)));
  // 0x80: the bits set in all three operands.
  both = _mm512_add_epi64(both, _mm512_popcnt_epi64(_mm512_ternarylogic_epi64(w, _mm512_maskz_srli_epi64(0xFF, w, 1), low_bits, 0x80)));
}

// 64 bytes at a time; the last partial block is read through a byte mask.
TOLLMARK_AVX512_DOTS void add_dots_avx512(const uint8_t* data, size_t n, DotSums& s) {
  // The aligned loads and stores need 64-byte addresses: DotSums is aligned to 64 and each of its
  // arrays is 64 bytes long.
  __m512i all = _mm512_load_si512(s.all), low = _mm512_load_si512(s.low), both = _mm512_load_si512(s.both);
  size_t i = 0;
  for (; i + 64 <= n; i += 64) add_block_avx512(_mm512_loadu_si512(data + i), all, low, both);
  // Here n - i is 1 to 63, so the shift stays in range; bytes outside the mask are not read and
  // count as zero.
  if (i < n) add_block_avx512(_mm512_maskz_loadu_epi8((1ull << (n - i)) - 1, data + i), all, low, both);
  _mm512_store_si512(s.all, all);
  _mm512_store_si512(s.low, low);
  _mm512_store_si512(s.both, both);
}
#undef TOLLMARK_AVX512_DOTS

using DotAdder = void (*)(const uint8_t*, size_t, DotSums&);

DotAdder best_dot_adder() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vpopcntdq"))
    return add_dots_avx512;
  if (__builtin_cpu_supports("popcnt")) return add_dots_popcnt;
  return add_dots_bytes;
}
#endif

}  // namespace

const std::array<DotCounts, 256>& pixel_lut() {
  static const std::array<DotCounts, 256> lut = build_lut();
  return lut;
}

void DotSums::add(const uint8_t* data, size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  // Chosen on the first call; initialisation of a static local is thread-safe.
  static const DotAdder adder = best_dot_adder();
  adder(data, n, *this);
#else
  add_dots_bytes(data, n, *this);
#endif
}

// One table lookup for the whole run: 100 copies of 0x1B add 400, 200 and 100 to the three sums.
void DotSums::add_repeated(uint8_t value, uint64_t n) {
  const DotCounts& c = pixel_lut()[value];
  all[0] += (c.n1 + c.n2 + 2u * c.n3) * n;
  low[0] += (c.n1 + c.n3) * n;
  both[0] += c.n3 * n;
}

LevelCounts DotSums::counts() const {
  uint64_t a = 0, l = 0, b = 0;
  for (int i = 0; i < 8; ++i) {
    a += all[i];
    l += low[i];
    b += both[i];
  }
  // For the single byte 0x1B the sums are 4, 2 and 1: n1 = 2 - 1 = 1, n2 = 4 - 2 - 1 = 1, n3 = 1.
  return {l - b, a - l - b, b};
}

void count_levels(const uint8_t* data, size_t n, LevelCounts& out) {
  DotSums s;
  s.add(data, n);
  const LevelCounts c = s.counts();
  out.n1 += c.n1;
  out.n2 += c.n2;
  out.n3 += c.n3;
}

// Capping `decoded` at the planes given keeps every plane index inside plane_counter_. Zero
// plane_bytes gives zero decoded bytes, as a plane end that never advances would loop forever. The
// size is taken from the member, which is declared first and already filled; the parameter has
// been moved from.
StoredRowCounter::StoredRowCounter(std::vector<int> plane_counter, size_t plane_bytes, size_t decoded)
    : plane_counter_(std::move(plane_counter)),
      plane_bytes_(plane_bytes),
      decoded_(plane_bytes ? std::min(decoded, plane_bytes * plane_counter_.size()) : 0) {}

namespace {

// Splits row positions [at, at + n) at plane ends and hands each piece to piece(plane, length).
// `plane` and `plane_end` carry where the last piece lay: the runs of a row only move forward, so
// no division is needed.
template <class Piece>
void for_each_plane_piece(size_t& plane, size_t& plane_end, size_t plane_bytes, size_t at, size_t n, Piece&& piece) {
  while (n) {
    // With 100-byte planes, 30 bytes at 90 become 10 for plane 0 and 20 for plane 1. A loop,
    // because skipped zero runs can leave the carried position several planes behind.
    while (at >= plane_end) {
      ++plane;
      plane_end += plane_bytes;
    }
    const size_t part = std::min(n, plane_end - at);
    piece(plane, part);
    at += part;
    n -= part;
  }
}

}  // namespace

void StoredRowCounter::count_plain(std::string_view row, std::vector<DotSums>& sums) const {
  const auto* data = reinterpret_cast<const uint8_t*>(row.data());
  size_t plane = 0, plane_end = plane_bytes_;
  for_each_plane_piece(plane, plane_end, plane_bytes_, 0, std::min(row.size(), decoded_), [&](size_t p, size_t part) {
    if (plane_counter_[p] >= 0) sums[static_cast<size_t>(plane_counter_[p])].add(data, part);
    // Advances over uncounted planes too, so the next piece starts at its own bytes.
    data += part;
  });
}

void StoredRowCounter::count_packed(std::string_view stream, std::vector<DotSums>& sums) const {
  // Shared by both callbacks below, so literal and repeated runs continue from the same place.
  size_t plane = 0, plane_end = plane_bytes_;
  walk_packbits(
      stream, 0, decoded_,
      [&](const uint8_t* bytes, size_t at, size_t n) {
        for_each_plane_piece(plane, plane_end, plane_bytes_, at, n, [&](size_t p, size_t part) {
          if (plane_counter_[p] >= 0) sums[static_cast<size_t>(plane_counter_[p])].add(bytes, part);
          bytes += part;
        });
      },
      [&](uint8_t value, size_t at, size_t n) {
        // Zero bytes hold no counted dots, and skipping them here saves the split at plane ends.
        if (!value) return;
        for_each_plane_piece(plane, plane_end, plane_bytes_, at, n, [&](size_t p, size_t part) {
          if (plane_counter_[p] >= 0) sums[static_cast<size_t>(plane_counter_[p])].add_repeated(value, part);
        });
      });
}

}  // namespace tollmark::isi
