#pragma once
// Resampling of 8-bit pictures for segmentation, one axis at a time. Bilinear is the triangle
// filter with pixel centres aligned, widened by the reduction factor when it shrinks (so a
// reduction averages every input pixel instead of skipping some); box gives each output pixel the
// mean of the input span it covers, partly covered pixels weighted by the part covered. Pure
// functions; safe from any thread.
#include <cstdint>
#include <vector>

namespace tollmark::designer {

// The input pixels of each output pixel along one axis: for output o, `weights[o * taps + k]` is
// the weight of input `first[o] + k` (the weights of an output sum to 1; unused ones are 0).
struct AxisTaps {
  int taps = 0;
  std::vector<int> first;
  std::vector<float> weights;
};

// Both lengths at least 1.
AxisTaps linear_taps(int in_len, int out_len);
// in_len >= out_len >= 1.
AxisTaps box_taps(int in_len, int out_len);

// Resizes `channels`-sample pixels (rows top first) from w x h to the taps' output lengths,
// across then down; each sample rounded to the nearest whole number and clipped to 0..255.
std::vector<uint8_t> resize_pixels(const uint8_t* pixels, int w, int h, int channels, const AxisTaps& across,
                                   const AxisTaps& down);

// 8-bit value of `v`: nearest whole number (halves up), clipped to 0..255.
inline uint8_t clip_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v + 0.5f);
}

}  // namespace tollmark::designer
