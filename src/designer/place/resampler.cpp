#include "designer/place/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "designer/place/place_error.hpp"

namespace tollmark::designer {

namespace {

// The weights of each output sample over the input samples [start, start + count).
struct Coefficients {
  std::vector<int64_t> start;
  std::vector<int64_t> count;
  std::vector<float> weights;  // ksize per output sample
  int64_t ksize = 0;
};

double box_filter(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }
double triangle_filter(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

// Output samples 0 .. out_size-1 over the input span [in0, in1) of in_size samples; each output
// sample's centre maps to in0 + (i + 0.5) * scale.
Coefficients coefficients(int64_t in_size, double in0, double in1, int64_t out_size, bool bilinear) {
  const double scale = (in1 - in0) / static_cast<double>(out_size);
  const double filter_scale = std::max(scale, 1.0);
  const double support = (bilinear ? 1.0 : 0.5) * filter_scale;
  Coefficients c;
  c.ksize = static_cast<int64_t>(std::ceil(support)) * 2 + 1;
  c.start.resize(static_cast<size_t>(out_size));
  c.count.resize(static_cast<size_t>(out_size));
  c.weights.assign(static_cast<size_t>(out_size * c.ksize), 0.0f);
  const double ss = 1.0 / filter_scale;
  for (int64_t i = 0; i < out_size; ++i) {
    const double center = in0 + (static_cast<double>(i) + 0.5) * scale;
    int64_t lo = std::max<int64_t>(static_cast<int64_t>(std::floor(center - support + 0.5)), 0);
    int64_t hi = std::min<int64_t>(static_cast<int64_t>(std::floor(center + support + 0.5)), in_size);
    if (hi <= lo) {  // the span lies at an edge: take the nearest sample
      lo = std::clamp<int64_t>(static_cast<int64_t>(std::floor(center)), 0, in_size - 1);
      hi = lo + 1;
    }
    hi = std::min(hi, lo + c.ksize);
    float* w = &c.weights[static_cast<size_t>(i * c.ksize)];
    double total = 0;
    for (int64_t x = lo; x < hi; ++x) {
      const double arg = (static_cast<double>(x) - center + 0.5) * ss;
      const double v = bilinear ? triangle_filter(arg) : box_filter(arg);
      w[x - lo] = static_cast<float>(v);
      total += v;
    }
    if (total <= 0) {
      std::fill(w, w + (hi - lo), 0.0f);
      w[std::clamp<int64_t>(static_cast<int64_t>(std::floor(center)) - lo, 0, hi - lo - 1)] = 1.0f;
    } else {
      for (int64_t x = 0; x < hi - lo; ++x) w[x] = static_cast<float>(w[x] / total);
    }
    c.start[static_cast<size_t>(i)] = lo;
    c.count[static_cast<size_t>(i)] = hi - lo;
  }
  return c;
}

bool has_alpha(const std::string& mode) { return mode == "RGBA" || mode == "LA"; }

// Output rows per band: up to PLACE_TILE_PX source rows' worth, at least one.
int64_t band_step(double sy) {
  return std::max<int64_t>(1, std::min<int64_t>(PLACE_SOURCE_ROWS, static_cast<int64_t>(PLACE_TILE_PX * sy)));
}

// Source rows in a band's window at most: its span of step / sy rows, one more for each partly
// covered end and two of context on each side.
int64_t window_rows(int64_t src_h, int64_t out_h) {
  const double sy = static_cast<double>(out_h) / static_cast<double>(src_h);
  const double span = std::ceil(static_cast<double>(band_step(sy)) / sy) + 6.0;
  return span >= static_cast<double>(src_h) ? src_h : static_cast<int64_t>(span);
}

// The most rows an ordinary band's window holds (the image shrunk no more than PLACE_TILE_PX times).
constexpr int64_t ORDINARY_WINDOW_ROWS = PLACE_SOURCE_ROWS + 6;

}  // namespace

uint64_t place_window_bytes(int64_t src_w, int64_t src_h, int channels, int64_t out_w, int64_t out_h) {
  if (src_w <= 0 || src_h <= 0 || out_w <= 0 || out_h <= 0) return 0;
  // In floating point, so that no size overflows; the sum is held at the largest count.
  const double rows = static_cast<double>(window_rows(src_h, out_h));
  const double ch = channels, sw = static_cast<double>(src_w), ow = static_cast<double>(out_w);
  const double sy = static_cast<double>(out_h) / static_cast<double>(src_h);
  const double n = static_cast<double>(std::min(band_step(sy), out_h));
  const bool bilinear = !(out_w <= src_w && out_h <= src_h);
  // The down weights: ksize per output row of the band, as coefficients() sizes them.
  const double ksize = std::ceil((bilinear ? 1.0 : 0.5) * std::max(1.0 / sy, 1.0)) * 2 + 1;
  const double bytes = rows * sw * ch                    // the source rows
                       + rows * ow * ch * sizeof(float)  // scaled across
                       + sw * ch * sizeof(float)         // one source row as floats
                       + n * ksize * sizeof(float) + n * 2 * sizeof(int64_t);
  return bytes >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

void place_check_window(int64_t src_w, int64_t src_h, int channels, int64_t out_w, int64_t out_h) {
  if (src_w <= 0 || src_h <= 0 || out_w <= 0 || out_h <= 0) return;
  if (window_rows(src_h, out_h) <= ORDINARY_WINDOW_ROWS) return;
  if (place_window_bytes(src_w, src_h, channels, out_w, out_h) > PLACE_WINDOW_MAX_BYTES)
    throw PlaceError("too_large", "up to " + std::to_string(PLACE_WINDOW_MAX_BYTES >> 20) +
                                      " MiB of image rows read at once when shrinking");
}

namespace {

// The span [first, second) of inputs that outputs lo .. hi-1 read under `c`.
std::pair<int64_t, int64_t> input_span(const Coefficients& c, int64_t lo, int64_t hi, int64_t in_size) {
  int64_t s0 = in_size, s1 = 0;
  for (int64_t i = lo; i < hi; ++i) {
    s0 = std::min(s0, c.start[static_cast<size_t>(i)]);
    s1 = std::max(s1, c.start[static_cast<size_t>(i)] + c.count[static_cast<size_t>(i)]);
  }
  return {s0, s1};
}

// What scaling one band holds between strips, reused from band to band.
struct StripBuffers {
  std::vector<float> wide;  // window rows of one strip scaled across: rows x strip x channels
  std::vector<float> line;  // one window row's source samples under one strip, as floats
  std::vector<float> acc;   // one output row of the strip being summed
};

// Across: window rows w0 .. w1-1 of `chunk` to output columns x0 .. x1-1 (colour premultiplied by
// alpha), into buf.wide; s0 .. s1-1 are the source columns they read.
void scale_across(const PlaceImage& chunk, bool alpha, const Coefficients& across, int64_t w0, int64_t w1, int64_t x0,
                  int64_t x1, int64_t s0, int64_t s1, StripBuffers& buf) {
  const int ch = chunk.channels;
  const int64_t sw = x1 - x0;
  buf.wide.assign(static_cast<size_t>((w1 - w0) * sw * ch), 0.0f);
  buf.line.resize(static_cast<size_t>((s1 - s0) * ch));
  for (int64_t r = w0; r < w1; ++r) {
    const uint8_t* in = chunk.row(r) + s0 * ch;
    for (int64_t x = 0; x < (s1 - s0) * ch; ++x) buf.line[static_cast<size_t>(x)] = in[x];
    if (alpha)
      for (int64_t x = 0; x < s1 - s0; ++x) {
        float* p = &buf.line[static_cast<size_t>(x * ch)];
        const float al = p[ch - 1] / 255.0f;
        for (int k = 0; k < ch - 1; ++k) p[k] *= al;
      }
    float* out = &buf.wide[static_cast<size_t>((r - w0) * sw * ch)];
    for (int64_t i = x0; i < x1; ++i) {
      const float* w = &across.weights[static_cast<size_t>(i * across.ksize)];
      const float* src = &buf.line[static_cast<size_t>((across.start[static_cast<size_t>(i)] - s0) * ch)];
      float sum[4] = {0, 0, 0, 0};
      for (int64_t k = 0; k < across.count[static_cast<size_t>(i)]; ++k)
        for (int c = 0; c < ch; ++c) sum[c] += w[k] * src[k * ch + c];
      for (int c = 0; c < ch; ++c) out[(i - x0) * ch + c] = sum[c];
    }
  }
}

// Down: output rows j0 .. j1-1 of the strip in buf.wide (whose first row is window row w0) into
// columns x0 .. x0+sw-1 of `band` (its row 0 is output row j0), colour no longer premultiplied.
void scale_down(const Coefficients& down, bool alpha, int ch, int64_t j0, int64_t j1, int64_t w0, int64_t x0,
                int64_t sw, StripBuffers& buf, PlaceImage& band) {
  buf.acc.resize(static_cast<size_t>(sw * ch));
  for (int64_t j = j0; j < j1; ++j) {
    std::fill(buf.acc.begin(), buf.acc.end(), 0.0f);
    const float* w = &down.weights[static_cast<size_t>(j * down.ksize)];
    for (int64_t k = 0; k < down.count[static_cast<size_t>(j)]; ++k) {
      const float* src = &buf.wide[static_cast<size_t>((down.start[static_cast<size_t>(j)] + k - w0) * sw * ch)];
      const float wk = w[k];
      for (int64_t x = 0; x < sw * ch; ++x) buf.acc[static_cast<size_t>(x)] += wk * src[x];
    }
    uint8_t* dst = band.row(j - j0) + x0 * ch;
    for (int64_t x = 0; x < sw; ++x) {
      float* p = &buf.acc[static_cast<size_t>(x * ch)];
      if (alpha) {
        const float al = p[ch - 1];
        const float inv = al > 0.0f ? 255.0f / al : 0.0f;
        for (int c = 0; c < ch - 1; ++c) p[c] *= inv;
      }
      for (int c = 0; c < ch; ++c) dst[x * ch + c] = static_cast<uint8_t>(std::clamp(std::lround(p[c]), 0L, 255L));
    }
  }
}

}  // namespace

void place_resample(const RowSupply& source, int64_t out_w, int64_t out_h, const BandFn& on_band,
                    const FractionFn& progress, const PlaceBandLimits& limits) {
  const int64_t src_w = source.width, src_h = source.height;
  const double sy = static_cast<double>(out_h) / static_cast<double>(src_h);
  const int64_t step = band_step(sy);
  const bool bilinear = !(out_w <= src_w && out_h <= src_h);
  const Coefficients across = coefficients(src_w, 0.0, static_cast<double>(src_w), out_w, bilinear);
  // At 1:1 each output sample is its source sample under one weight of 1 across and down, so
  // without alpha (which is premultiplied and divided out again) the rows are copied as they are.
  const bool one_to_one = out_w == src_w && out_h == src_h;

  StripBuffers buf;
  int64_t y = 0;
  while (y < out_h) {
    const int64_t n = std::min(step, out_h - y);
    const double a = static_cast<double>(y) / sy;
    const double b = static_cast<double>(y + n) / sy;
    const int64_t r0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(a)) - 2);
    const int64_t r1 = std::min<int64_t>(src_h, static_cast<int64_t>(std::ceil(b)) + 2);
    PlaceImage chunk = source.rows(r0, r1);
    const int ch = chunk.channels;
    const bool alpha = has_alpha(chunk.mode);
    const int64_t rows = chunk.height;
    // Down: the band's exact span [a, b) of the window to n rows.
    const Coefficients down = coefficients(rows, a - static_cast<double>(r0), b - static_cast<double>(r0), n, bilinear);

    // The band goes out in pieces of at most limits.band_bytes, each made strip by strip across so
    // that the floats held stay within limits.strip_bytes. Every output sample is summed from the
    // same inputs in the same order as over the whole band at once, so the pixels are the same.
    const int64_t out_row_bytes = std::max<int64_t>(1, out_w * ch);
    const int64_t piece_rows = std::clamp<int64_t>(static_cast<int64_t>(limits.band_bytes) / out_row_bytes, 1, n);
    for (int64_t j0 = 0; j0 < n; j0 += piece_rows) {
      const int64_t j1 = std::min(n, j0 + piece_rows);
      const auto [w0, w1] = input_span(down, j0, j1, rows);  // the window rows these output rows read
      const int64_t wrows = std::max<int64_t>(1, w1 - w0);
      const int64_t col_bytes = wrows * ch * static_cast<int64_t>(sizeof(float));
      const int64_t strip = std::clamp<int64_t>(static_cast<int64_t>(limits.strip_bytes) / col_bytes, 1, out_w);
      PlaceImage band(out_w, j1 - j0, chunk.mode);
      if (one_to_one && !alpha) {
        for (int64_t j = j0; j < j1; ++j)
          std::memcpy(band.row(j - j0), chunk.row(y + j - r0), static_cast<size_t>(out_w * ch));
        on_band(y + j0, band);
        if (progress) progress(static_cast<double>(y + j1) / static_cast<double>(out_h));
        continue;
      }
      for (int64_t x0 = 0; x0 < out_w; x0 += strip) {
        const int64_t x1 = std::min(out_w, x0 + strip);
        const auto [s0, s1] = input_span(across, x0, x1, src_w);  // the source columns under the strip
        scale_across(chunk, alpha, across, w0, w1, x0, x1, s0, s1, buf);
        scale_down(down, alpha, ch, j0, j1, w0, x0, x1 - x0, buf, band);
      }
      on_band(y + j0, band);
      if (progress) progress(static_cast<double>(y + j1) / static_cast<double>(out_h));
    }
    y += n;
  }
}

void place_resample(PlaceSource& source, int64_t out_w, int64_t out_h, const BandFn& on_band,
                    const FractionFn& progress) {
  place_check_window(source.width(), source.height(), source.channels(), out_w, out_h);
  RowSupply supply{source.width(), source.height(), [&source](int64_t r0, int64_t r1) { return source.rows(r0, r1); }};
  place_resample(supply, out_w, out_h, on_band, progress);
}

}  // namespace tollmark::designer
