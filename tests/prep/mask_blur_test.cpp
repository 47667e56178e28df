/*
 * Compares the fast Gaussian blur with a plain reference version on generated masks, then checks
 * on simple images what any blur must keep: flat areas stay exact and a hard edge softens on both
 * sides.
 */
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "prep/autoprep/background_removal.hpp"
#include "prep/spot_masks.hpp"
#include "support/plain_blur.hpp"

namespace tollmark::prep {
namespace {

// Walks the pixels of a and indexes b alike, so both images must have the same size.
int max_difference(const GrayImage& a, const GrayImage& b) {
  int worst = 0;
  for (size_t i = 0; i < a.px.size(); ++i) worst = std::max(worst, std::abs(int(a.px[i]) - int(b.px[i])));
  return worst;
}

// Sizes around the block widths of the fast loops, narrower and shorter than the kernel too;
// hard edges, flat areas and noise; the two feathers the program uses and wider ones.
TEST(MaskBlur, MatchesThePlainBlurWithinOneLevel) {
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  const std::vector<std::pair<int, int>> sizes{{1, 1}, {2, 3}, {5, 1}, {1, 7}, {15, 16}, {17, 9}, {33, 40}, {70, 5}, {129, 31}};
  for (auto [w, h] : sizes) {
    GrayImage img(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        img.at(x, y) = static_cast<uint8_t>((x / 3 + y / 4) % 3 == 0 ? 255 : rng() % 5 == 0 ? rng() % 256 : 0);
    for (double sigma : {AUTO_LAYER_EDGE_FEATHER, AUTOPREP_RASTER_EDGE_FEATHER, 1.3, 4.0}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " sigma " << sigma);
      GrayImage fast = img, plain = img;
      gaussian_blur(fast, sigma);
      test::plain_gaussian_blur(plain, sigma);
      EXPECT_LE(max_difference(fast, plain), 1);
    }
  }
}

TEST(MaskBlur, FlatImagesStayFlatAndEdgesSoften) {
  GrayImage full(40, 20, 255);
  gaussian_blur(full, AUTO_LAYER_EDGE_FEATHER);
  // All 800 pixels must stay 255, borders included: weights that fall short of one or a dark
  // surround would lower them.
  EXPECT_EQ(full.px, std::vector<uint8_t>(800, 255));
  GrayImage half(40, 20, 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 20; x < 40; ++x) half.at(x, y) = 255;
  gaussian_blur(half, AUTOPREP_RASTER_EDGE_FEATHER);
  // The edge lies between columns 19 and 20; the outermost columns are beyond its reach.
  for (int y = 0; y < 20; ++y) {
    EXPECT_EQ(half.at(0, y), 0);
    EXPECT_GT(half.at(19, y), 0);
    EXPECT_LT(half.at(20, y), 255);
    EXPECT_EQ(half.at(39, y), 255);
  }
}

}  // namespace
}  // namespace tollmark::prep
