// The window filters and the blur of spot masks. Masks reach 15 megapixels and more at 400 dpi, so
// every loop here runs over whole rows in fixed blocks of lanes that the compiler turns into vector
// instructions, and no pass walks the image column by column.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "prep/spot_masks.hpp"

namespace tollmark::prep {

namespace {

// Lanes of one block: loops over a multiple of this many values vectorise at every optimisation
// level, so buffers are padded up to it.
constexpr int LANES = 16;

size_t padded(size_t n) { return (n + LANES - 1) / LANES * LANES; }

// ---- minimum and maximum over square windows ----

struct MinOp {
  static uint8_t apply(uint8_t a, uint8_t b) { return std::min(a, b); }
};
struct MaxOp {
  static uint8_t apply(uint8_t a, uint8_t b) { return std::max(a, b); }
};

// dst[i] = op(a[i], b[i]) for n values (n a multiple of LANES); dst overlaps neither input.
template <class Op>
void combine(uint8_t* __restrict dst, const uint8_t* __restrict a, const uint8_t* __restrict b, size_t n) {
  for (size_t i = 0; i < n; i += LANES)
    for (int l = 0; l < LANES; ++l) dst[i + l] = Op::apply(a[i + l], b[i + l]);
}

// One row: out[x] = op of pad[x .. x + 2r], where pad is the row with r border pixels repeated on
// each side. Windows double in width (1, 2, 4, ...) until the next would pass 2r + 1; two windows
// of that width, one at each end, then cover the whole window.
template <class Op>
void window_row(uint8_t* row, int width, int r, std::vector<uint8_t>& a, std::vector<uint8_t>& b) {
  const int w = 2 * r + 1;
  const size_t len = padded(static_cast<size_t>(width) + 2 * r);
  a.assign(len + padded(static_cast<size_t>(w)), 0);
  b.resize(a.size());
  std::memset(a.data(), row[0], r);
  std::memcpy(a.data() + r, row, width);
  std::memset(a.data() + r + width, row[width - 1], a.size() - r - width);
  int span = 1;
  while (span * 2 <= w) {
    combine<Op>(b.data(), a.data(), a.data() + span, len);
    std::swap(a, b);
    span *= 2;
  }
  combine<Op>(b.data(), a.data(), a.data() + (w - span), len);
  std::memcpy(row, b.data(), width);
}

// Columns, a strip of STRIP of them at a time: Van Herk / Gil-Werman along the rows of the strip,
// each step combining whole strip rows. `g` runs forward and `h` backward inside blocks of 2r + 1
// rows of the padded column.
constexpr int STRIP = 64;

// A whole strip is copied by a fixed-size copy the compiler inlines; only the last may be narrower.
inline void copy_strip(uint8_t* dst, const uint8_t* src, int n) {
  if (n == STRIP) std::memcpy(dst, src, STRIP);
  else std::memcpy(dst, src, static_cast<size_t>(n));
}

template <class Op>
void window_columns(GrayImage& img, int r) {
  const int w = 2 * r + 1;
  const int W = img.width, H = img.height;
  const int len = H + 2 * r;
  std::vector<uint8_t> pad(static_cast<size_t>(len) * STRIP), g(pad.size()), h(pad.size());
  auto prow = [&](std::vector<uint8_t>& v, int k) { return v.data() + static_cast<size_t>(k) * STRIP; };
  for (int x0 = 0; x0 < W; x0 += STRIP) {
    const int n = std::min(STRIP, W - x0);
    for (int k = 0; k < len; ++k) {
      const int y = std::clamp(k - r, 0, H - 1);
      copy_strip(prow(pad, k), img.px.data() + static_cast<size_t>(y) * W + x0, n);
    }
    for (int b = 0; b < len; b += w) {
      const int end = std::min(b + w, len);
      std::memcpy(prow(g, b), prow(pad, b), STRIP);
      for (int k = b + 1; k < end; ++k) combine<Op>(prow(g, k), prow(g, k - 1), prow(pad, k), STRIP);
      std::memcpy(prow(h, end - 1), prow(pad, end - 1), STRIP);
      for (int k = end - 2; k >= b; --k) combine<Op>(prow(h, k), prow(h, k + 1), prow(pad, k), STRIP);
    }
    uint8_t out[STRIP];
    for (int y = 0; y < H; ++y) {
      combine<Op>(out, prow(h, y), prow(g, y + w - 1), STRIP);
      copy_strip(img.px.data() + static_cast<size_t>(y) * W + x0, out, n);
    }
  }
}

template <class Op>
void window_filter(GrayImage& img, int r) {
  if (r <= 0 || img.width <= 0 || img.height <= 0) return;
  std::vector<uint8_t> a, b;
  for (int y = 0; y < img.height; ++y)
    window_row<Op>(img.px.data() + static_cast<size_t>(y) * img.width, img.width, r, a, b);
  window_columns<Op>(img, r);
}

// ---- blur ----

// The sum over taps i of k[i] * src[i][x + l] for the LANES values of the block at x, added in the
// order of i from 0.0; the sums stay in registers through all taps.
inline void block_sum(float (&acc)[LANES], const float* const* src, const float* k, int taps, size_t x) {
  for (int l = 0; l < LANES; ++l) acc[l] = 0.0f;
  for (int i = 0; i < taps; ++i) {
    const float ki = k[i];
    const float* __restrict s = src[i] + x;
    for (int l = 0; l < LANES; ++l) acc[l] += ki * s[l];
  }
}

// dst[x] = that sum for n values (n a multiple of LANES).
void weighted_sum(float* __restrict dst, const float* const* src, const float* k, int taps, size_t n) {
  float acc[LANES];
  for (size_t x = 0; x < n; x += LANES) {
    block_sum(acc, src, k, taps, x);
    for (int l = 0; l < LANES; ++l) dst[x + l] = acc[l];
  }
}

// dst[x] = src[x] for n values, whole blocks first.
void to_float(float* __restrict dst, const uint8_t* __restrict src, size_t n) {
  const size_t whole = n / LANES * LANES;
  for (size_t x = 0; x < whole; x += LANES)
    for (int l = 0; l < LANES; ++l) dst[x + l] = static_cast<float>(src[x + l]);
  for (size_t x = whole; x < n; ++x) dst[x] = static_cast<float>(src[x]);
}

// round-half-away-from-zero of a non-negative value, clamped to 255, exactly as std::lround: the
// integer part and the fraction are both exact in float below 2^23.
inline uint8_t round_to_byte(float v) {
  const float whole = static_cast<float>(static_cast<int>(v));
  const int rounded = static_cast<int>(whole) + (v - whole >= 0.5f ? 1 : 0);
  return static_cast<uint8_t>(std::min(rounded, 255));
}

// dst[x] = that sum rounded to a byte, for n values (n a multiple of LANES).
void weighted_sum_bytes(uint8_t* __restrict dst, const float* const* src, const float* k, int taps, size_t n) {
  float acc[LANES];
  for (size_t x = 0; x < n; x += LANES) {
    block_sum(acc, src, k, taps, x);
    for (int l = 0; l < LANES; ++l) dst[x + l] = round_to_byte(acc[l]);
  }
}

}  // namespace

void min_filter(GrayImage& img, int r) { window_filter<MinOp>(img, r); }
void max_filter(GrayImage& img, int r) { window_filter<MaxOp>(img, r); }

// Separable: each row is blurred across into a ring of 2 radius + 1 float rows, and each output row
// sums its ring rows down. Every pixel adds the same products in the same order as the plain
// two-pass form (across, then down, taps from the left and from the top), so the result is the same
// to the bit; the ring keeps the float rows in cache instead of a float copy of the whole image.
void gaussian_blur(GrayImage& img, double sigma) {
  const int radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
  const int taps = 2 * radius + 1;
  std::vector<float> k(taps);
  float sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += k[i + radius] = static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma)));
  for (auto& v : k) v /= sum;
  const int W = img.width, H = img.height;
  if (W <= 0 || H <= 0) return;
  const size_t row_len = padded(static_cast<size_t>(W));
  std::vector<float> line(row_len + 2 * radius + LANES, 0.0f);  // one source row, borders repeated
  std::vector<float> ring(row_len * taps);
  std::vector<int> ring_row(taps, -1);
  std::vector<const float*> shifted(taps), rows(taps);
  std::vector<uint8_t> out(row_len);

  auto across = [&](int y) -> const float* {
    float* dst = ring.data() + static_cast<size_t>(y % taps) * row_len;
    if (ring_row[y % taps] == y) return dst;
    ring_row[y % taps] = y;
    const uint8_t* src = img.px.data() + static_cast<size_t>(y) * W;
    std::fill(line.begin(), line.begin() + radius, static_cast<float>(src[0]));
    to_float(line.data() + radius, src, static_cast<size_t>(W));
    std::fill(line.begin() + radius + W, line.end(), static_cast<float>(src[W - 1]));
    for (int i = 0; i < taps; ++i) shifted[i] = line.data() + i;
    weighted_sum(dst, shifted.data(), k.data(), taps, row_len);
    return dst;
  };

  for (int y = 0; y < H; ++y) {
    for (int i = -radius; i <= radius; ++i) rows[i + radius] = across(std::clamp(y + i, 0, H - 1));
    weighted_sum_bytes(out.data(), rows.data(), k.data(), taps, row_len);
    std::memcpy(img.px.data() + static_cast<size_t>(y) * W, out.data(), W);
  }
}

}  // namespace tollmark::prep
