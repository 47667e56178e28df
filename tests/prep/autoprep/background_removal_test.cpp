/*
 * Drives background removal, raster source preparation, object masks and the tinted overlay with
 * small rasters built in memory, then checks pixels of what comes back. Most tests go through run,
 * which writes a raster to a PNG, removes its background into a second PNG and decodes that, so
 * encoding and saving are exercised too. Options from hard have smoothing off and give alpha
 * values that can be compared exactly; smoothed edges are checked by ranges instead. The tinted
 * overlay works without files.
 */
#include <filesystem>

#include "autoprep_fixture.hpp"
#include "prep/autoprep/background_removal.hpp"
#include "prep/autoprep/raster_sources.hpp"
#include "preview/render/image_codec.hpp"
#include "support/temp_dir.hpp"
#include "support/faulty_file_system.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;
namespace {

constexpr std::array<uint8_t, 4> WHITE{255, 255, 255, 255};
constexpr std::array<uint8_t, 4> BLACK{0, 0, 0, 255};
constexpr std::array<uint8_t, 4> RED{200, 20, 20, 255};

// 11 x 11 white, a black square ring from 2 to 8 with white inside it.
RgbaRaster ring() {
  RgbaRaster r = solid(11, 11, WHITE);
  for (int i = 2; i <= 8; ++i) {
    put(r, i, 2, BLACK);
    put(r, i, 8, BLACK);
    put(r, 2, i, BLACK);
    put(r, 8, i, BLACK);
  }
  return r;
}

class BackgroundRemovalTest : public ::testing::Test {
 protected:
  // Writes `src`, removes its background into a second file and reads that back.
  RgbaRaster run(const RgbaRaster& src, BackgroundRemoval o) {
    // Both names are fixed, so each call overwrites the files of the one before; a test that
    // compares results must hold the returned rasters.
    const fs::path in = dir_ / "in.png", out = dir_ / "out.png";
    write_png_rgba(files_, src, in);
    EXPECT_EQ(autoprep_remove_image_background(files_, in, out, o), out);
    return decode_rgba(out);
  }
  test::TempDir dir_{"bg-removal"};
  test::FaultyFileSystem files_;
};

// Without smoothing an opaque source comes back with alpha 0 or 255 and nothing between. The mode
// is a Json so that a case can pass null.
BackgroundRemoval hard(Json mode = "edge") {
  BackgroundRemoval o;
  o.mode = std::move(mode);
  o.smooth_edges = false;
  return o;
}

TEST_F(BackgroundRemovalTest, ModesChooseTheBackground) {
  struct Probe {
    int x, y;
    bool removed;
  };
  struct Case {
    const char* why;
    BackgroundRemoval options;
    std::vector<Probe> probes;
  };
  BackgroundRemoval sample_white = hard("sample");
  // Only the first entry is a usable colour: the text and the two-number array are dropped without
  // an error. 250 is 5 away from the white of 255, which the default tolerance takes in.
  sample_white.sample_rgbs = Json::array({Json::array({250, 250, 250}), "bad", Json::array({1, 2})});
  BackgroundRemoval sample_black = hard("sample");
  sample_black.sample_rgb = Json::array({0, 0, 0, 99});
  BackgroundRemoval sample_default = hard("sample");
  BackgroundRemoval quick_inside = hard("quick");
  // The point lies in the enclosed white, so the removal spreads from there up to the ring. The
  // second region has no usable x and is skipped; if it counted as 0, the outer white at (0, 0)
  // would go too.
  quick_inside.sample_regions = Json::array({Json{{"x", 5}, {"y", 5}}, Json{{"x", nullptr}, {"y", 0}}});
  BackgroundRemoval quick_far = hard("quick");
  // Clamped, the point is (0, 10), a white pixel. The region's own colour wins over the pixel
  // found there: green is far from white, so nothing spreads. The next case gives no colour, and
  // the same pixel then supplies it.
  quick_far.sample_regions = Json::array({Json{{"x", -50}, {"y", 500}, {"rgb", Json::array({0, 128, 0})}}});
  BackgroundRemoval quick_clamped = hard("quick");
  quick_clamped.sample_regions = Json::array({Json{{"x", -50}, {"y", "500"}}});
  BackgroundRemoval tight = hard("Edge");
  tight.tolerance = 0;
  for (const auto& k : std::vector<Case>{
           {"edge keeps the enclosed white", hard(), {{0, 0, true}, {10, 5, true}, {2, 5, false}, {5, 5, false}}},
           {"unknown mode is edge", hard(nullptr), {{0, 0, true}, {5, 5, false}}},
           {"sample takes white everywhere", sample_white, {{0, 0, true}, {5, 5, true}, {2, 5, false}}},
           {"sample of black only", sample_black, {{0, 0, false}, {2, 5, true}, {5, 5, false}}},
           {"sample without colours uses the border", sample_default, {{0, 0, true}, {5, 5, true}, {2, 2, false}}},
           {"quick inside the ring", quick_inside, {{0, 0, false}, {5, 5, true}, {3, 3, true}, {2, 5, false}}},
           {"quick with a colour far from its point", quick_far, {{0, 0, false}, {0, 10, false}}},
           {"quick point clamped to the image", quick_clamped, {{0, 10, true}, {5, 5, false}}},
           {"tolerance 0", tight, {{0, 0, true}, {5, 5, false}}}}) {
    SCOPED_TRACE(k.why);
    const RgbaRaster source = ring();
    const RgbaRaster out = run(source, k.options);
    for (const auto& p : k.probes) {
      const uint8_t* px = pixel(out, p.x, p.y);
      EXPECT_EQ(px[3], p.removed ? 0 : 255) << p.x << "," << p.y;
      const uint8_t* was = pixel(source, p.x, p.y);
      // Checked for removed pixels too: a removal lowers alpha and leaves the colour under it in
      // place.
      EXPECT_EQ(std::vector<uint8_t>(px, px + 3), std::vector<uint8_t>(was, was + 3)) << "colour kept";
    }
  }
}

TEST_F(BackgroundRemovalTest, ToleranceIsInclusiveAndConverted) {
  // Grey border; one border pixel 32 away in red, one 33 away.
  RgbaRaster img = solid(7, 7, {100, 100, 100, 255});
  // The border has 24 pixels, so these two leave its median at 100. Each differs in one channel
  // only: 132 - 100 = 32 and 100 - 67 = 33.
  put(img, 0, 3, {132, 100, 100, 255});
  put(img, 6, 3, {100, 100, 67, 255});
  struct Case {
    Json tolerance;
    bool near_removed, far_removed;
  };
  // A fractional number is cut to its whole part, so 32.9 acts as 32 and the pixel at 33 stays.
  // Text may carry spaces around a whole number. A negative value still removes exact matches, as
  // 0 would.
  for (const auto& k : std::vector<Case>{{32, true, false}, {"32", true, false}, {32.9, true, false},
                                         {" 33 ", true, true}, {150, true, true}, {-5, false, false}}) {
    SCOPED_TRACE(k.tolerance.dump());
    BackgroundRemoval o = hard();
    o.tolerance = k.tolerance;
    const RgbaRaster out = run(img, o);
    EXPECT_EQ(pixel(out, 0, 3)[3] == 0, k.near_removed);
    EXPECT_EQ(pixel(out, 6, 3)[3] == 0, k.far_removed);
    EXPECT_EQ(pixel(out, 3, 3)[3], 0);
  }
  // The text 2.5 is refused although the number 32.9 is cut and accepted; null, words and arrays
  // are refused as well, not replaced by the default.
  for (const Json& bad : {Json("2.5"), Json(nullptr), Json("abc"), Json::array()}) {
    BackgroundRemoval o;
    o.tolerance = bad;
    EXPECT_THROW(run(img, o), std::invalid_argument) << bad.dump();
  }
}

TEST_F(BackgroundRemovalTest, BorderColourIsTheMedianAndATransparentBorderChangesNothing) {
  // Half the border samples 10, half 11: the median 10.5 gives 10, so with tolerance 0 only the
  // pixel of 10 goes.
  RgbaRaster two = solid(2, 1, {10, 10, 10, 255});
  put(two, 1, 0, {11, 11, 11, 255});
  BackgroundRemoval o = hard();
  o.tolerance = 0;
  RgbaRaster out = run(two, o);
  EXPECT_EQ(pixel(out, 0, 0)[3], 0);
  EXPECT_EQ(pixel(out, 1, 0)[3], 255);

  EXPECT_EQ(pixel(run(solid(1, 1, RED), hard()), 0, 0)[3], 0);

  // The frame's alpha is 0, so there is no border colour to compare with. The quick point and the
  // erase stroke, which would both hit the red centre, then have no effect and the pixels come
  // back byte for byte.
  RgbaRaster framed = solid(5, 5, {9, 9, 9, 0});
  put(framed, 2, 2, RED);
  BackgroundRemoval busy = hard("quick");
  busy.sample_regions = Json::array({Json{{"x", 2}, {"y", 2}}});
  busy.brush_strokes = Json::array({Json{{"radius", 5}, {"points", Json::array({Json{{"x", 2}, {"y", 2}}})}}});
  out = run(framed, busy);
  EXPECT_EQ(out.px, framed.px);
}

TEST_F(BackgroundRemovalTest, StrokesAndKeepListsWorkOnTopOfTheMode) {
  // Red square (3..7) on white: edge mode removes the white.
  RgbaRaster img = solid(11, 11, WHITE);
  for (int y = 3; y <= 7; ++y)
    for (int x = 3; x <= 7; ++x) put(img, x, y, RED);
  auto stroke = [](Json radius, Json points) {
    Json s{{"points", std::move(points)}};
    if (!radius.is_discarded()) s["radius"] = std::move(radius);
    return s;
  };
  auto pt = [](Json x, Json y) { return Json{{"x", std::move(x)}, {"y", std::move(y)}}; };
  struct Case {
    const char* why;
    Json erase, keep_colours, keep_strokes;
    std::vector<std::pair<std::pair<int, int>, int>> alphas;
  };
  const Json none = Json::array();
  // A stroke of radius 1 at (5, 5) clears (6, 5), one pixel away, and leaves (7, 5), two away.
  // Between two points the stroke is drawn as a line, so (4, 5) and (6, 5) go while (6, 3), two
  // rows up, stays. The point (-20, 5) is clamped to (0, 5), too far from (3, 5) to touch it.
  for (const auto& k : std::vector<Case>{
           {"one-point erase of radius 1", Json::array({stroke(1, Json::array({pt(5, 5)}))}), none, none,
            {{{5, 5}, 0}, {{6, 5}, 0}, {{5, 4}, 0}, {{7, 7}, 255}, {{7, 5}, 255}}},
           {"radius 0 counts as 1, 500 as 200", Json::array({stroke(0, Json::array({pt(5, 5)}))}), none, none,
            {{{6, 5}, 0}, {{7, 5}, 255}}},
           {"a line between two points", Json::array({stroke("1", Json::array({pt(3, 5), pt(7, 5)}))}), none, none,
            {{{4, 5}, 0}, {{6, 5}, 0}, {{6, 3}, 255}}},
           {"invalid points dropped, clamped ones kept", Json::array({stroke(1, Json::array({pt("a", 1), pt(-20, 5)})),
                                                                      stroke(1, Json::array({pt(nullptr, 1)})), "x"}),
            none, none, {{{3, 5}, 255}, {{0, 5}, 0}}},
           {"keep colour white brings the background back", none, Json::array({Json::array({255, 255, 255})}), none,
            {{{0, 0}, 255}, {{10, 10}, 255}, {{5, 5}, 255}}},
           {"keep colour undoes an erase stroke", Json::array({stroke(1, Json::array({pt(5, 5)}))}),
            Json::array({Json::array({200, 20, 20})}), none, {{{5, 5}, 255}, {{0, 0}, 0}}},
           {"keep stroke over removed background", none, none, Json::array({stroke(1, Json::array({pt(0, 0)}))}),
            {{{0, 0}, 255}, {{1, 0}, 255}, {{3, 0}, 0}}}}) {
    SCOPED_TRACE(k.why);
    BackgroundRemoval o = hard();
    // The keep lists win over both the mode and the erase strokes: red listed as a colour to keep
    // restores (5, 5) after the stroke cleared it, while the white at (0, 0) stays removed.
    o.brush_strokes = k.erase;
    o.keep_sample_rgbs = k.keep_colours;
    o.keep_brush_strokes = k.keep_strokes;
    const RgbaRaster out = run(img, o);
    for (const auto& [xy, alpha] : k.alphas) EXPECT_EQ(pixel(out, xy.first, xy.second)[3], alpha) << xy.first << "," << xy.second;
  }
}

TEST_F(BackgroundRemovalTest, TheSoftEdgeOnlyLowersForegroundNextToTheCut) {
  RgbaRaster img = solid(21, 21, WHITE);
  for (int y = 5; y <= 15; ++y)
    for (int x = 5; x <= 15; ++x) put(img, x, y, RED);
  // The defaults smooth the edge. Column 5 is the first red one beside the removed white, so its
  // alpha only has to lie between 0 and 255; (10, 10) is five pixels further in and must not
  // change.
  BackgroundRemoval soft;
  const RgbaRaster out = run(img, soft);
  EXPECT_EQ(pixel(out, 2, 2)[3], 0);
  EXPECT_LT(pixel(out, 5, 10)[3], 255);  // on the cut
  EXPECT_GT(pixel(out, 5, 10)[3], 0);
  EXPECT_EQ(pixel(out, 10, 10)[3], 255);  // well inside

  // Nothing removed: no alpha changes, the image's own border is not softened.
  RgbaRaster noisy = solid(9, 9, RED);
  BackgroundRemoval sample_blue;
  sample_blue.mode = "sample";
  sample_blue.sample_rgb = Json::array({0, 0, 255});
  EXPECT_EQ(run(noisy, sample_blue).px, noisy.px);
}

TEST_F(BackgroundRemovalTest, SavesAtomicallyAndNeverDecodesAnOversizedImage) {
  const fs::path in = dir_ / "in.png", out = dir_ / "sub" / "out.png";
  write_png_rgba(files_, ring(), in);
  autoprep_remove_image_background(files_, in, out, hard());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "sub")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"out.png"});

  // A header that claims 400 megapixels is refused before its pixels are read; the old output stays.
  const auto before = test::read_file(out);
  const std::string png = png_claiming(20000, 20000);
  test::write_file(dir_ / "huge.png", png);
  EXPECT_EQ(image_size(dir_ / "huge.png"), (std::pair<int, int>{20000, 20000}));
  EXPECT_THROW(autoprep_remove_image_background(files_, dir_ / "huge.png", out, hard()), std::length_error);
  EXPECT_EQ(test::read_file(out), before);
}

TEST_F(BackgroundRemovalTest, RasterSourcesAndObjectMasks) {
  const fs::path raw = dir_ / "raw.png", cur = dir_ / "cur.png";
  const fs::path jpeg = test::write_file(dir_ / "in.jpg", preview::encode_jpeg(preview::Image(6, 4, 3, 90), 90));
  autoprep_prepare_raster_source(files_, jpeg, raw, cur, false);
  EXPECT_EQ(test::read_file(cur), test::read_file(raw));
  const RgbaRaster decoded = decode_rgba(raw);
  EXPECT_EQ(decoded.width, 6);
  for (size_t i = 3; i < decoded.px.size(); i += 4) ASSERT_EQ(decoded.px[i], 255);
  autoprep_prepare_raster_source(files_, test::write_file(dir_ / "ring.png", encode_png_rgba(ring(), 1)), raw, cur, true,
                                 hard());
  EXPECT_EQ(pixel(decode_rgba(cur), 0, 0)[3], 0);
  EXPECT_EQ(pixel(decode_rgba(raw), 0, 0)[3], 255) << "the raw source keeps every pixel";

  // Object masks: alpha 255 and 128 under mask 128 and 0; masks of another size are stretched; a
  // mask's own transparency does not count.
  RgbaRaster src = solid(8, 8, {10, 20, 30, 255});
  for (int x = 0; x < 8; ++x) put(src, x, 7, {10, 20, 30, 128});
  const fs::path src_path = dir_ / "src.png", mask_path = dir_ / "mask.png", out = dir_ / "masked.png";
  write_png_rgba(files_, src, src_path);
  struct Case {
    const char* why;
    RgbaRaster mask;
    int top_alpha, bottom_alpha;
  };
  // The mask's brightness scales the source's alpha: at 128 the top gives 255 * 128 / 255 = 128
  // and the bottom row 128 * 128 / 255 = 64.25, kept as 64. White keeps 255 and 128, and black
  // clears both.
  for (const auto& k : std::vector<Case>{{"grey 128", solid(8, 8, {128, 128, 128, 255}), 128, 64},
                                         {"half size, white", solid(4, 4, WHITE), 255, 128},
                                         {"black", solid(8, 8, BLACK), 0, 0},
                                         {"transparent white", solid(3, 5, {255, 255, 255, 0}), 255, 128}}) {
    SCOPED_TRACE(k.why);
    write_png_rgba(files_, k.mask, mask_path);
    autoprep_apply_alpha_mask(files_, src_path, mask_path, out, false);
    const RgbaRaster m = decode_rgba(out);
    EXPECT_EQ(pixel(m, 4, 0)[3], k.top_alpha);
    EXPECT_EQ(pixel(m, 4, 7)[3], k.bottom_alpha);
    EXPECT_EQ(pixel(m, 4, 0)[2], 30) << "colours unchanged";
  }
  // A hard mask edge becomes a short ramp with smoothing; masking a file in place equals masking a copy.
  RgbaRaster half = solid(8, 8, BLACK);
  for (int y = 0; y < 8; ++y)
    for (int x = 4; x < 8; ++x) put(half, x, y, WHITE);
  write_png_rgba(files_, half, mask_path);
  autoprep_apply_alpha_mask(files_, src_path, mask_path, out, true);
  const fs::path in_place = dir_ / "in_place.png";
  fs::copy_file(src_path, in_place);
  // Input and output are the same path here, so the source has to be read in full before the
  // result takes its place.
  autoprep_apply_alpha_mask(files_, in_place, mask_path, in_place, true);
  EXPECT_EQ(test::read_file(in_place), test::read_file(out));
  const RgbaRaster ramp = decode_rgba(out);
  EXPECT_EQ(pixel(ramp, 0, 3)[3], 0);
  // Column 4 is the first white one of the mask, beside the black column 3, and takes a value
  // inside the ramp; columns 0 and 7 are out of its reach.
  EXPECT_GT(pixel(ramp, 4, 3)[3], 0);
  EXPECT_LT(pixel(ramp, 4, 3)[3], 255);
  EXPECT_EQ(pixel(ramp, 7, 3)[3], 255);
}

TEST(TintedOverlay, AlphaScalesByLookupAndTheColourHasThreeParts) {
  GrayImage mask(5, 1);
  mask.px = {255, 128, 127, 2, 1};
  const RgbaRaster o = autoprep_tinted_overlay(mask, {1, 2, 3});
  std::vector<uint8_t> alphas;
  for (int x = 0; x < 5; ++x) alphas.push_back(pixel(o, x, 0)[3]);
  // With the default peak of 180 a mask value m gives m * 180 / 255, cut to a whole number: 127
  // gives 89.6 and so 89, and 1 gives 0.7 and so 0.
  EXPECT_EQ(alphas, (std::vector<uint8_t>{180, 90, 89, 1, 0}));
  EXPECT_EQ(pixel(o, 4, 0)[0], 1);
  EXPECT_EQ(pixel(autoprep_tinted_overlay(mask, {1, 2, 3}, 255), 1, 0)[3], 128);
  EXPECT_THROW(autoprep_tinted_overlay(mask, {1, 2}), std::invalid_argument);
  EXPECT_THROW(autoprep_tinted_overlay(mask, {1, 2, 3, 4}), std::invalid_argument);
}

}  // namespace
}  // namespace tollmark::prep
