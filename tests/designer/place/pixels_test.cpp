// The pure steps of placing: the TIFF piece layout, the band resampler's bands and filters, and
// the conversion of bands to CMYK plus alpha.
#include <gtest/gtest.h>

#include "core/app.hpp"
#include "designer/place/cmyka.hpp"
#include "designer/place/place_error.hpp"
#include "designer/place/resampler.hpp"
#include "designer/place/tiff_layout.hpp"
#include "place_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

using designer::TiffDirectory;

// Runs the steps of placing on data built in memory. Small TIFFs show which layouts can be read
// piece by piece and what each piece covers; row sources that compute their pixels drive the
// resampler, which asks for windows of source rows and hands out bands from top to bottom; single
// rows of known colours go through the CMYK conversion. Since the sources are computed, images
// with millions of rows cost nothing to describe, and the expected values can be worked out by
// hand.
std::optional<std::vector<designer::TiffPiece>> layout(const TiffSpec& spec) {
  const std::string bytes = tiff_file(spec);
  designer::MemoryBytes src(bytes);
  TiffDirectory dir(src);
  return designer::tiff_pieces(dir);
}

// Builds an 8-bit RGB TIFF in strips. The tags in more replace the defaults, so a case changes
// only what it is about, and leaving rps empty omits the rows-per-strip tag. Each strip holds two
// filler bytes, enough because the layout is worked out from the tags without decoding.
TiffSpec striped(uint32_t w, uint32_t h, std::optional<uint32_t> rps, int strips, std::map<uint16_t, std::vector<uint32_t>> more = {}) {
  TiffSpec s;
  s.tags = {{256, {w}}, {257, {h}}, {258, {8, 8, 8}}, {262, {2}}, {277, {3}}};
  if (rps) s.tags[278] = {*rps};
  for (auto& [k, v] : more) s.tags[k] = v;
  for (int i = 0; i < strips; ++i) s.pieces.push_back("xx");
  return s;
}

// No value means the file is well formed but has to be read some other way. The limit is 2048 rows
// in a strip; without a rows-per-strip tag the whole image is one strip, so a height of 2049 is
// already too much. In the last case two strips come with a single byte count.
TEST(TiffLayout, WhichTiffsCanBeReadInPieces) {
  struct Case {
    const char* name;
    TiffSpec spec;
    bool pieces;
  } cases[] = {
      {"plain RGB", striped(10, 10, 10, 1), true},
      {"LZW", striped(10, 10, 10, 1, {{259, {5}}}), false},
      {"PackBits", striped(10, 10, 10, 1, {{259, {32773}}}), true},
      {"16-bit", striped(10, 10, 10, 1, {{258, {16, 16, 16}}}), false},
      {"planar", striped(10, 10, 10, 1, {{284, {2}}}), false},
      {"predictor", striped(10, 10, 10, 1, {{317, {2}}}), false},
      {"fill order", striped(10, 10, 10, 1, {{266, {2}}}), false},
      {"associated alpha", striped(10, 10, 10, 1, {{277, {4}}, {258, {8, 8, 8, 8}}, {338, {1}}}), false},
      {"unassociated alpha", striped(10, 10, 10, 1, {{277, {4}}, {258, {8, 8, 8, 8}}, {338, {2}}}), true},
      {"grey white-is-zero", striped(10, 10, 10, 1, {{262, {0}}, {277, {1}}, {258, {8}}}), false},
      {"no rows per strip, 2049 high", striped(10, 2049, std::nullopt, 1), false},
      {"2048 rows per strip", striped(10, 4096, 2048, 2), true},
      {"2049 rows per strip", striped(10, 4098, 2049, 2), false},
      {"counts differ", striped(10, 10, 5, 2, {{279, {2}}}), false},
  };
  for (auto& c : cases) EXPECT_EQ(layout(c.spec).has_value(), c.pieces) << c.name;

  // An extra sample of unspecified meaning is read and skipped.
  auto rgbx = layout(striped(10, 10, 10, 1, {{277, {4}}, {258, {8, 8, 8, 8}}, {338, {0}}}));
  ASSERT_TRUE(rgbx);
  // Four samples are stored per pixel but three are kept, so decoding has to step over the fourth.
  EXPECT_EQ((*rgbx)[0].stored_samples, 4);
  EXPECT_EQ((*rgbx)[0].samples, 3);

  // A tile width of 0 fails.
  TiffSpec tiled = striped(10, 10, std::nullopt, 0, {{322, {0}}, {323, {16}}});
  tiled.tiled = true;
  tiled.pieces = {"x"};
  const std::string zero_tile = tiff_file(tiled);
  designer::MemoryBytes src(zero_tile);
  // A width of 0 would leave the number of tiles undefined, so this is a format error and not
  // merely a layout that cannot be read in pieces.
  EXPECT_THROW(designer::tiff_pieces(TiffDirectory(src)), designer::TiffFormatError);
}

TEST(TiffLayout, StripsAndTilesCoverTheImage) {
  auto strips = layout(striped(10, 1000, 300, 4));
  ASSERT_TRUE(strips);
  ASSERT_EQ(strips->size(), 4u);
  EXPECT_EQ((*strips)[3].y0, 900);
  EXPECT_EQ((*strips)[3].y1, 1000);
  // Three strips of 300 rows leave 100 for the last, and a strip is stored only as high as the
  // rows it has.
  EXPECT_EQ((*strips)[3].dh, 100);

  TiffSpec tiles = striped(1000, 700, std::nullopt, 0, {{322, {256}}, {323, {256}}});
  tiles.tiled = true;
  for (int i = 0; i < 14; ++i) tiles.pieces.push_back("t");  // 12 tiles, two entries beyond the image
  auto t = layout(tiles);
  ASSERT_TRUE(t);
  // 1000 / 256 rounds up to 4 tiles across and 700 / 256 to 3 down, so the two further entries are
  // ignored.
  ASSERT_EQ(t->size(), 12u);
  EXPECT_EQ((*t)[3].x0, 768);
  EXPECT_EQ((*t)[3].x1, 1000);
  EXPECT_EQ((*t)[11].y0, 512);
  EXPECT_EQ((*t)[11].y1, 700);
  // Unlike strips, edge tiles are stored in full: x1 and y1 stop at the image, while dw and dh
  // keep the 256 needed to decode the data.
  EXPECT_EQ((*t)[11].dw, 256);
  EXPECT_EQ((*t)[11].dh, 256);
}

TEST(TiffLayout, PiecesDecodeRawAndPackBitsAndShortDataStaysZero) {
  designer::TiffPiece p;
  p.codec = "packbits";
  p.dw = 4;
  p.dh = 2;
  p.samples = p.stored_samples = 1;
  std::vector<uint8_t> out;
  designer::decode_piece(p, packbits(std::string("\x01\x01\x01\x02\x03\x03\x03\x03", 8)), out);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 1, 1, 2, 3, 3, 3, 3}));
  p.codec = "raw";
  p.stored_samples = 2;  // one skipped sample per pixel
  // Two bytes make a pixel and the second is skipped, so 5 and 6 are read and the lone 7 is not a
  // whole pixel. out still holds the PackBits result, so the zeros also show that it is cleared
  // first.
  designer::decode_piece(p, std::string("\x05\x09\x06\x09\x07", 5), out);
  EXPECT_EQ(out, (std::vector<uint8_t>{5, 6, 0, 0, 0, 0, 0, 0}));
}

// A grey source whose row r has the value r % 256 everywhere, counting the windows asked for.
struct Ramp {
  int64_t w, h;
  std::vector<std::pair<int64_t, int64_t>> asked;
  designer::RowSupply supply() {
    // The function keeps a pointer to this Ramp, which therefore has to outlive the resampling.
    // Rows run from r0 up to but not including r1, and the image returned starts at r0.
    return {w, h, [this](int64_t r0, int64_t r1) {
              asked.emplace_back(r0, r1);
              designer::PlaceImage img(w, r1 - r0, "L");
              for (int64_t r = r0; r < r1; ++r) std::fill(img.row(r - r0), img.row(r - r0) + w, uint8_t(r % 256));
              return img;
            }};
  }
};

TEST(Resampler, BandsCoverTheOutputOnceWithTheirWindowsInsideTheImage) {
  // A band spans about 512 source rows when shrinking: at a third that is 512 / 3, cut to 170
  // output rows, giving bands of 170, 170 and 160. At 1000 times smaller it would be less than one
  // row, so one is the minimum. Enlarging keeps 512 output rows, or the whole output if that is
  // less.
  struct Case {
    const char* name;
    int64_t src_h, out_h;
    int64_t first_band;
    size_t bands;
  } cases[] = {
      {"same size", 1200, 1200, 512, 3},
      {"twice the size", 500, 1000, 512, 2},
      {"a third", 1500, 500, 170, 3},
      {"1000 times smaller", 100000, 100, 1, 100},
      {"one row enlarged", 1, 40, 512, 1},
  };
  for (auto& c : cases) {
    Ramp ramp{4, c.src_h, {}};
    std::vector<std::pair<int64_t, int64_t>> bands;
    std::vector<double> fractions;
    designer::place_resample(
        ramp.supply(), 4, c.out_h, [&](int64_t y, designer::PlaceImage& band) { bands.emplace_back(y, band.height); },
        [&](double f) { fractions.push_back(f); });
    ASSERT_EQ(bands.size(), c.bands) << c.name;
    EXPECT_EQ(bands[0].second, std::min(c.first_band, c.out_h)) << c.name;
    int64_t y = 0;
    for (auto& [at, n] : bands) {
      EXPECT_EQ(at, y) << c.name;
      y += n;
    }
    EXPECT_EQ(y, c.out_h) << c.name;
    EXPECT_EQ(fractions.back(), 1.0) << c.name;
    for (auto& [r0, r1] : ramp.asked) {
      EXPECT_GE(r0, 0) << c.name;
      EXPECT_LE(r1, c.src_h) << c.name;
    }
  }
  // 500 rows to 1000: bands of 512 and 488 rows, progress 0.512 then 1.
  Ramp ramp{4, 500, {}};
  std::vector<double> fractions;
  designer::place_resample(ramp.supply(), 4, 1000, [](int64_t, designer::PlaceImage&) {}, [&](double f) { fractions.push_back(f); });
  EXPECT_EQ(fractions, (std::vector<double>{0.512, 1.0}));
}

TEST(Resampler, SameSizeReproducesTheSourceAndShrinkingAverages) {
  Ramp ramp{3, 600, {}};
  std::vector<uint8_t> got;
  designer::place_resample(ramp.supply(), 3, 600, [&](int64_t, designer::PlaceImage& band) {
    got.insert(got.end(), band.px.begin(), band.px.end());
  });
  // 600 rows make bands of 512 and 88, so this also checks that nothing shifts at the seam. Each
  // row has three equal samples, hence r * 3.
  for (int64_t r = 0; r < 600; ++r) ASSERT_EQ(got[static_cast<size_t>(r * 3)], r % 256) << r;

  // Halving: each output row the mean of two source rows (2r and 2r + 1), rounded.
  Ramp half{2, 100, {}};
  designer::PlaceImage out;
  // The 50 rows fit in one band, so keeping only the last band loses nothing.
  designer::place_resample(half.supply(), 1, 50, [&](int64_t, designer::PlaceImage& band) { out = band; });
  EXPECT_EQ(out.px[10], 21);  // rows 20 and 21 -> 20.5 -> 21 (nearest)

  // Transparent pixels lend no colour: an RGBA row of red-opaque beside blue-transparent.
  designer::RowSupply pair{2, 1, [](int64_t, int64_t) {
                             designer::PlaceImage img(2, 1, "RGBA");
                             img.px = {255, 0, 0, 255, 0, 0, 255, 0};
                             return img;
                           }};
  designer::place_resample(pair, 1, 1, [&](int64_t, designer::PlaceImage& band) { out = band; });
  // Colour is weighted by alpha, so the result stays pure red instead of turning purple, while
  // alpha itself is the plain mean: 127.5, rounded to 128.
  EXPECT_EQ(out.px, (std::vector<uint8_t>{255, 0, 0, 128}));
}

// A source of scattered values with transparent runs, the same on every call.
designer::RowSupply scattered(int64_t w, int64_t h, const char* mode) {
  return {w, h, [w, mode](int64_t r0, int64_t r1) {
            designer::PlaceImage img(w, r1 - r0, mode);
            for (int64_t r = r0; r < r1; ++r)
              for (size_t i = 0; i < img.row_bytes(); ++i) {
                // Mixes the row number in the image with the byte's place in the row, not the
                // place in the window, so overlapping windows agree on every shared row. Unsigned
                // arithmetic may wrap here without harm.
                uint64_t v = (static_cast<uint64_t>(r) * 2654435761u) ^ (i * 40503u + 977);
                v ^= v >> 13;
                v *= 0x9E3779B97F4A7C15ull;
                v ^= v >> 29;
                // Zeros come in blocks of 7 rows by 13 bytes, one block in five along either
                // direction. They fall on colour and alpha alike, which gives the alpha modes
                // their transparent runs.
                img.row(r - r0)[i] = (static_cast<size_t>(r) / 7 + i / 13) % 5 == 0 ? 0 : static_cast<uint8_t>(v);
              }
            return img;
          }};
}

TEST(Resampler, WideBandsGoOutInBoundedPiecesWithTheSamePixels) {
  struct Case {
    int64_t src_w, src_h;
    const char* mode;
    int64_t out_w, out_h;
  } cases[] = {
      {300, 200, "RGBA", 3000, 150},   // enlarged across, shrunk down
      {300, 200, "RGB", 250, 1300},    // shrunk across, enlarged down
      {500, 1500, "LA", 37, 29},       // shrunk hard on both
      {64, 64, "CMYK", 900, 700},      // enlarged on both
      {300, 6000, "RGB", 350, 11},     // a window of hundreds of rows per output row
      {9, 3, "LA", 1, 700},            // one column
  };
  // The bounds may change how the output is cut but not a single pixel. With tiny, each piece is
  // one row.
  const designer::PlaceBandLimits small{5000, 3000}, tiny{1, 1};
  for (const auto& c : cases) {
    std::vector<uint8_t> whole, cut;
    designer::place_resample(scattered(c.src_w, c.src_h, c.mode), c.out_w, c.out_h,
                             [&](int64_t, designer::PlaceImage& band) {
                               whole.insert(whole.end(), band.px.begin(), band.px.end());
                             });
    for (const auto& limits : {small, tiny}) {
      cut.clear();
      int64_t y = 0;
      designer::place_resample(
          scattered(c.src_w, c.src_h, c.mode), c.out_w, c.out_h,
          [&](int64_t at, designer::PlaceImage& band) {
            EXPECT_EQ(at, y);
            y += band.height;
            EXPECT_EQ(band.width, c.out_w);
            // A piece holds one row, or no more than its bound.
            if (band.height > 1) {
              EXPECT_LE(band.px.size(), limits.band_bytes) << c.out_w << "x" << c.out_h;
            }
            cut.insert(cut.end(), band.px.begin(), band.px.end());
          },
          nullptr, limits);
      EXPECT_EQ(y, c.out_h);
      ASSERT_EQ(cut.size(), whole.size());
      EXPECT_TRUE(cut == whole) << c.src_w << "x" << c.src_h << " " << c.mode << " to " << c.out_w << "x" << c.out_h
                                << " in pieces of " << limits.band_bytes << " bytes";
    }
  }
}

TEST(Resampler, OnlyTheWindowsOfAHardShrinkAreHeldToTheirCap) {
  // The cap is 512 MiB and applies once the shrink is more than 512 times. A window counts its
  // source bytes and the same rows as floats at the output width: 100006 rows of 2000 samples take
  // 5 bytes each, about 1 GB, and half the width takes 500 MB, or 477 MiB. In the proxy case 3913
  // rows of 196608 bytes are 769 MB before any floats.
  struct Case {
    int64_t src_w, src_h;
    int channels;
    int64_t out_w, out_h;
    bool refused;
  } cases[] = {
      {1, 4294967295, 1, 3, 2, true},             // billions of rows in each band
      {2000, 10000000, 1, 2000, 100, true},       // 100006 rows of 2000 samples, and as floats: 1 GB
      {1000, 10000000, 1, 1000, 100, false},      // the same rows half as wide: 477 MiB
      {6400, 6401, 1, 20, 20, false},             // 320 times smaller: an ordinary band
      {65536, 2048, 4, 144000, 1389, false},      // an ordinary band of the widest rows, enlarged (1.3 GB)
      {65536, 307200, 3, 65536, 600, false},      // exactly 512 times smaller: still ordinary
      {65536, 4000000, 3, 17, 1024, true},        // the proxy of a tall image: 3913 rows of 192 KiB
      {40000000, 1, 3, 1, 1, false},              // one row: never more rows than the image has
  };
  for (const auto& c : cases) {
    bool refused = false;
    try {
      // Works from the sizes alone and reads no pixels, so a hopeless shrink is refused before any
      // memory is taken for it.
      designer::place_check_window(c.src_w, c.src_h, c.channels, c.out_w, c.out_h);
    } catch (const designer::PlaceError& e) {
      refused = true;
      EXPECT_EQ(e.code(), "too_large");
      EXPECT_EQ(e.limit().value_or(""), "up to 512 MiB of image rows read at once when shrinking");
    }
    EXPECT_EQ(refused, c.refused) << c.src_w << "x" << c.src_h << " to " << c.out_w << "x" << c.out_h << ": "
                                  << designer::place_window_bytes(c.src_w, c.src_h, c.channels, c.out_w, c.out_h);
  }
  // The count covers the rows the resampler really asks for at once, shrinking hard or not.
  for (int64_t out_h : {1, 7, 200, 5000, 20000}) {
    int64_t most = 0;
    designer::RowSupply tall{3, 100000, [&](int64_t r0, int64_t r1) {
                               most = std::max(most, r1 - r0);
                               return designer::PlaceImage(3, r1 - r0, "L");
                             }};
    designer::place_resample(tall, 2, out_h, [](int64_t, designer::PlaceImage&) {});
    // The source is 3 bytes wide, so most * 3 is the largest window in bytes, and the estimate
    // must never be lower. The check below it makes sure the rows were really asked for: at least
    // 14285 at once for 7 output rows.
    EXPECT_LE(static_cast<uint64_t>(most) * 3, designer::place_window_bytes(3, 100000, 1, 2, out_h)) << out_h;
    EXPECT_GE(most, 100000 / out_h) << out_h;
  }
}

TEST(Cmyka, ConversionsByModeAndTheirFacts) {
  TempDir dir;
  core::App app(core::AppPaths{dir.path(), dir.path()});
  designer::PlaceImage rgb(7, 1, "RGB");
  rgb.px = {255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 10, 20, 30, 64, 128, 192, 1, 1, 1};
  auto g = designer::place_cmyka(app, rgb, std::nullopt, "");
  // The output order is C, M, Y, K, alpha. K is 255 minus the largest channel, and the rest is
  // scaled by that channel: for 10, 20, 30 K is 225, C is 20 * 255 / 30 = 170 and M is 85. Black
  // has no largest channel to divide by and becomes K alone. RGB brings no alpha, so it is 255.
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 255, 255, 0, 255, 0, 0, 255, 0, 255,
                                         170, 85, 0, 225, 255, 170, 85, 0, 63, 255, 0, 0, 0, 254, 255};
  EXPECT_EQ(g.px, expected);
  EXPECT_EQ(g.facts.dump(), R"j({"name":"Generic (no printer profile)","generic":true})j");

  designer::PresetProfile no_file{Json{{"id", "mugs"}}, std::nullopt};
  EXPECT_EQ(designer::place_cmyka(app, rgb, no_file, "").facts["preset"], "mugs");

  designer::PlaceImage la(1, 1, "LA");
  la.px = {200, 77};
  auto grey = designer::place_cmyka(app, la, no_file, "");
  // Grey goes to K alone, 255 - 200 = 55, and the alpha of 77 passes through unchanged.
  EXPECT_EQ(grey.px, (std::vector<uint8_t>{0, 0, 0, 55, 77}));
  EXPECT_EQ(grey.facts["name"], "Grayscale to K");

  designer::PlaceImage cmyk(1, 1, "CMYK");
  cmyk.px = {1, 2, 3, 4};
  auto kept = designer::place_cmyka(app, cmyk, no_file, "");
  EXPECT_EQ(kept.px, (std::vector<uint8_t>{1, 2, 3, 4, 255}));
  // Compared as text, so the order of the keys counts as well. CMYK input needs no conversion,
  // which is why generic is false even though the preset has no profile.
  EXPECT_EQ(kept.facts.dump(), R"({"name":"CMYK as is","generic":false,"preset":"mugs"})");
}

}  // namespace
}  // namespace tollmark::test
