#pragma once
// The Gaussian blur of masks in its plainest form (two passes through a float copy of the whole
// image, borders clamped tap by tap, std::lround), for checking the fast one against it.
#include <algorithm>
#include <cmath>
#include <vector>

#include "prep/gray_image.hpp"

namespace tollmark::test {

inline void plain_gaussian_blur(prep::GrayImage& img, double sigma) {
  const int radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
  std::vector<float> k(2 * radius + 1);
  float sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += k[i + radius] = static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma)));
  for (auto& v : k) v /= sum;
  const int W = img.width, H = img.height;
  std::vector<float> tmp(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      float acc = 0;
      for (int i = -radius; i <= radius; ++i) acc += k[i + radius] * img.at(std::clamp(x + i, 0, W - 1), y);
      tmp[static_cast<size_t>(y) * W + x] = acc;
    }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      float acc = 0;
      for (int i = -radius; i <= radius; ++i)
        acc += k[i + radius] * tmp[static_cast<size_t>(std::clamp(y + i, 0, H - 1)) * W + x];
      img.at(x, y) = static_cast<uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
    }
}

}  // namespace tollmark::test
