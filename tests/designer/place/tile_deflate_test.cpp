// Layer tiles as the placement writes them: each a zlib stream that zlib itself inflates to the
// exact pixels, in its place, however many tiles one tile row holds (more than are compressed at
// once, so several batches).
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>

#include "designer/place/cmyka.hpp"
#include "designer/place/tile_deflate.hpp"
#include "place_fixture.hpp"
#include "util/png.hpp"

namespace tollmark::test {
namespace {

std::string inflate(const std::string& z, size_t size) {
  // One spare byte exposes a stream that inflates to more than its tile: one byte over comes back
  // as a longer string, more fails with Z_BUF_ERROR. The empty tile still gets a buffer.
  std::string raw(size + 1, '\0');
  uLongf n = static_cast<uLongf>(raw.size());
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &n, reinterpret_cast<const Bytef*>(z.data()),
                 static_cast<uLong>(z.size())) != Z_OK)
    return "not a zlib stream";
  raw.resize(n);
  return raw;
}

TEST(TileDeflate, EveryStreamInflatesWithZlibToItsTileInOrder) {
  std::vector<std::vector<uint8_t>> tiles;
  uint32_t seed = 7;
  for (size_t t = 0; t < 3 * designer::PLACE_DEFLATE_THREADS + 1; ++t) {
    // Lengths 0, 1000, 2000 and so on differ for each tile, so streams returned in the wrong order
    // fail the comparison, and the first covers an empty tile.
    std::vector<uint8_t> tile(t == 0 ? 0 : 1000 * t);
    // Odd tiles keep the top 8 bits of the generator and hardly compress; even ones keep only the
    // top bit, giving bytes of 0 or 1 that compress well.
    for (auto& b : tile) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> (t % 2 ? 24 : 31));
    tiles.push_back(std::move(tile));
  }
  const auto streams = designer::deflate_tiles(tiles);
  ASSERT_EQ(streams.size(), tiles.size());
  for (size_t t = 0; t < tiles.size(); ++t)
    EXPECT_EQ(inflate(streams[t], tiles[t].size()), std::string(tiles[t].begin(), tiles[t].end())) << "tile " << t;
  EXPECT_TRUE(designer::deflate_tiles({}).empty());
}

class PlacedTiles : public PlaceTest {};

TEST_F(PlacedTiles, AWideRowOfTilesReadsBackWithZlibAsThePlacedPixels) {
  start();
  const std::string doc = create();
  // 18 tile columns and 2 tile rows, each pixel its own colour from its position.
  const int w = 512 * 17 + 3, h = 512 + 5;
  // 8707 by 517 pixels: the last tile column holds 3 pixels of width (8707 - 17 * 512) and the
  // second row 5 of height, so partly filled tiles are covered.
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 7 + y);
      p[1] = static_cast<uint8_t>(x / 3 + y * 5);
      p[2] = static_cast<uint8_t>((x ^ y) * 3);
    }
  const std::string item = upload(util::encode_png_rgb(w, h, rgb), "wide.png", "image");
  // Inches are pixels over 144 and the ppi is 144, so the layer keeps the image's own pixel size
  // and can be compared pixel by pixel.
  const Json job = place_done(doc, Json{{"item", item}, {"layer_id", "wide"}, {"width_in", w / 144.0},
                                        {"height_in", h / 144.0}, {"ppi", 144}});
  ASSERT_EQ(job["state"], "done") << job.dump();
  ASSERT_EQ(job["result"]["tiles"], Json::array({18, 2}));
  for (int ty = 0; ty < 2; ++ty)
    for (int tx = 0; tx < 18; ++tx) {
      const std::string raw = tile(doc, "wide", tx, ty);
      ASSERT_EQ(raw.size(), 512u * 512 * 5) << tx << "_" << ty;
      size_t wrong = 0;
      for (int r = 0; r < 512; ++r)
        for (int c = 0; c < 512; ++c) {
          // In tile column 17, c = 2 gives x = 8706, the last image pixel, and c = 3 gives 8707,
          // where all five bytes must be zero.
          const int x = tx * 512 + c, y = ty * 512 + r;
          std::array<uint8_t, 5> want{0, 0, 0, 0, 0};  // beyond the layer: nothing
          if (x < w && y < h) {
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            const auto cmyk = designer::generic_rgb_to_cmyk(p[0], p[1], p[2]);
            want = {cmyk[0], cmyk[1], cmyk[2], cmyk[3], 255};
          }
          if (std::memcmp(raw.data() + (static_cast<size_t>(r) * 512 + c) * 5, want.data(), 5) != 0) ++wrong;
        }
      EXPECT_EQ(wrong, 0u) << "tile " << tx << "_" << ty;
    }
}

}  // namespace
}  // namespace tollmark::test
