/*
 * Computes, for each axis, which input pixels feed an output pixel and with what weight, then
 * applies two such tables to a picture. The tables depend on the lengths alone, so one made for a
 * given width or height serves any picture of that size. resize_pixels works across first, into a
 * float picture, then down, and rounds only at the end.
 */
#include "designer/segment/resample.hpp"

#include <algorithm>
#include <cmath>

namespace tollmark::designer {

AxisTaps linear_taps(int in_len, int out_len) {
  const double scale = static_cast<double>(in_len) / out_len;
  const double widen = std::max(scale, 1.0);
  const double support = widen;  // the triangle reaches one input pixel, widened when shrinking
  AxisTaps t;
  t.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
  t.first.assign(out_len, 0);
  t.weights.assign(static_cast<size_t>(out_len) * t.taps, 0.0f);
  for (int o = 0; o < out_len; ++o) {
    const double centre = (o + 0.5) * scale;
    const int lo = std::max(static_cast<int>(centre - support + 0.5), 0);
    const int hi = std::min(static_cast<int>(centre + support + 0.5), in_len);
    double sum = 0;
    float* w = &t.weights[static_cast<size_t>(o) * t.taps];
    for (int i = lo; i < hi && i - lo < t.taps; ++i) {
      const double x = std::fabs((i - centre + 0.5) / widen);
      const double k = x < 1.0 ? 1.0 - x : 0.0;
      w[i - lo] = static_cast<float>(k);
      sum += k;
    }
    // At the borders part of the triangle falls outside the input. From 2 to 4, output 0 finds
    // only 0.75 of weight; without the division the picture's edges would darken.
    if (sum > 0)
      for (int k = 0; k < t.taps; ++k) w[k] = static_cast<float>(w[k] / sum);
    else
      w[0] = 1.0f;  // cannot happen with these lengths; keeps the output defined
    t.first[o] = lo;
  }
  return t;
}

// From 5 pixels to 2 each output spans 2.5 inputs: output 0 weighs inputs 0 to 2 by 0.4, 0.4 and
// 0.2, output 1 weighs inputs 2 to 4 by 0.2, 0.4 and 0.4.
AxisTaps box_taps(int in_len, int out_len) {
  const double span = static_cast<double>(in_len) / out_len;
  AxisTaps t;
  // One more than the span rounded up, because a span that starts inside a pixel can touch an
  // extra one.
  t.taps = static_cast<int>(std::ceil(span)) + 1;
  t.first.assign(out_len, 0);
  t.weights.assign(static_cast<size_t>(out_len) * t.taps, 0.0f);
  for (int o = 0; o < out_len; ++o) {
    const double a = o * span, b = std::min((o + 1) * span, static_cast<double>(in_len));
    const int lo = static_cast<int>(std::floor(a));
    t.first[o] = lo;
    float* w = &t.weights[static_cast<size_t>(o) * t.taps];
    for (int i = lo; i < in_len && i < b && i - lo < t.taps; ++i) {
      const double covered = std::min<double>(i + 1, b) - std::max<double>(i, a);
      w[i - lo] = static_cast<float>(std::max(covered, 0.0) / (b - a));
    }
  }
  return t;
}

// `across` must have been made for an input length of w and `down` for h.
std::vector<uint8_t> resize_pixels(const uint8_t* pixels, int w, int h, int channels, const AxisTaps& across,
                                   const AxisTaps& down) {
  const int ow = static_cast<int>(across.first.size()), oh = static_cast<int>(down.first.size());
  const size_t c = static_cast<size_t>(channels);
  std::vector<float> mid(static_cast<size_t>(h) * ow * c, 0.0f);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * w * c;
    float* out = &mid[static_cast<size_t>(y) * ow * c];
    for (int o = 0; o < ow; ++o) {
      const float* wt = &across.weights[static_cast<size_t>(o) * across.taps];
      const int first = across.first[o];
      // Near the end first + k can pass the last pixel, as each output has the same number of
      // slots; the surplus slots must not be read.
      for (int k = 0; k < across.taps && first + k < w; ++k) {
        if (wt[k] == 0.0f) continue;
        const uint8_t* px = row + static_cast<size_t>(first + k) * c;
        for (size_t ch = 0; ch < c; ++ch) out[o * c + ch] += wt[k] * px[ch];
      }
    }
  }
  std::vector<uint8_t> result(static_cast<size_t>(oh) * ow * c);
  std::vector<float> acc(static_cast<size_t>(ow) * c);
  for (int o = 0; o < oh; ++o) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* wt = &down.weights[static_cast<size_t>(o) * down.taps];
    const int first = down.first[o];
    for (int k = 0; k < down.taps && first + k < h; ++k) {
      if (wt[k] == 0.0f) continue;
      const float* row = &mid[static_cast<size_t>(first + k) * ow * c];
      for (size_t i = 0; i < acc.size(); ++i) acc[i] += wt[k] * row[i];
    }
    uint8_t* out = &result[static_cast<size_t>(o) * ow * c];
    for (size_t i = 0; i < acc.size(); ++i) out[i] = clip_byte(acc[i]);
  }
  return result;
}

}  // namespace tollmark::designer
