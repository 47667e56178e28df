/*
 * Checks the path from a grey ink image to a finished spot plate: the minimum and maximum filters,
 * the tint, the choke and spread, and the hand-over of plates to an engine that writes them into a
 * PDF. Mask building has two routes, one through a given engine and one of its own that also
 * serves when the engine pointer is null. A fake engine with constant ramps makes the first
 * route's arithmetic easy to follow. Attaching needs an engine as soon as a mask holds ink, and
 * leaves the PDF as it was if the result cannot replace it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <random>

#include "platform/write_error.hpp"
#include "prep/engine_bridge.hpp"
#include "prep/spot_masks.hpp"
#include "preview/rasteriser.hpp"
#include "support/faulty_file_system.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::prep {
namespace {

// The slow reference: it visits the whole square of side 2r + 1 for each pixel. Clamping the
// coordinates repeats the edge pixels outwards, so the fast filters must treat borders the same
// way.
GrayImage brute(const GrayImage& in, int r, bool is_min) {
  GrayImage out = in;
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      // The starting value is the neutral one, so the first pixel visited always decides.
      int best = is_min ? 255 : 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          int v = in.at(std::clamp(x + dx, 0, in.width - 1), std::clamp(y + dy, 0, in.height - 1));
          best = is_min ? std::min(best, v) : std::max(best, v);
        }
      out.at(x, y) = static_cast<uint8_t>(best);
    }
  return out;
}

TEST(SpotMasks, SeparableFiltersEqualTheSquareWindows) {
  // A fixed seed gives the same images on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {17, 9}, {40, 33}, {3, 50}}) {
    GrayImage img(w, h);
    // About three pixels in four are 200, which gives long runs of equal values with scattered
    // outliers between them.
    for (auto& v : img.px) v = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 256 : 200);
    // Radius 60 exceeds every image side, so the window covers the whole picture and each result
    // is one flat value.
    for (int r : {1, 2, 3, 7, 60}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " r=" << r);
      GrayImage a = img, b = img;
      min_filter(a, r);
      max_filter(b, r);
      EXPECT_EQ(a.px, brute(img, r, true).px);
      EXPECT_EQ(b.px, brute(img, r, false).px);
    }
  }
}

TEST(SpotMasks, TintPeaksAndCuts) {
  struct Case {
    double pct;
    int peak;
  };
  // The halves are pinned one by one: 10 percent of 255 is 25.5 and gives 26, but 50 percent is
  // 127.5 and gives 127. A different rounding or order of calculation would show here.
  for (auto c : std::vector<Case>{{10, 26}, {25, 64}, {50, 127}, {75, 191}, {90, 229}, {99, 252}, {0, 0}, {-5, 0}})
    EXPECT_EQ(tint_peak(c.pct), c.peak) << c.pct;

  // Flat areas (no edges, so the feather changes nothing): cut at 8, tint by the peak.
  struct Flat {
    uint8_t in;
    double pct;
    uint8_t out;
  };
  // A value of 8 is dropped and 9 stays. At 50 percent the peak is 127, so 128 becomes 128 * 127 /
  // 255 = 63.75, rounded to 64. Percentages outside 0 to 100 act like the nearer limit.
  for (auto f : std::vector<Flat>{{8, 100, 0}, {9, 100, 9}, {255, 100, 255}, {255, 50, 127}, {128, 50, 64},
                                  {255, 150, 255}, {255, -5, 0}}) {
    GrayImage img(6, 6, f.in);
    auto m = lab_build_spot_mask_legacy(img, 0, 0, f.pct);
    EXPECT_EQ(m.px, std::vector<uint8_t>(36, f.out)) << int(f.in) << " at " << f.pct;
  }
}

TEST(SpotMasks, ChokeRemovesNarrowAreasAndSpreadGrowsThem) {
  GrayImage img(20, 20, 0);
  for (int y = 5; y < 15; ++y)
    for (int x = 8; x < 12; ++x) img.at(x, y) = 255;  // 4 px wide: gone under a 5x5 minimum
  EXPECT_TRUE(lab_build_spot_mask_legacy(img, 2, 0, 100).empty_of_ink());
  // Radius 1 makes a window 3 wide, so columns 9 and 10 of the bar at 8 to 11 see only ink and
  // remain.
  EXPECT_FALSE(lab_build_spot_mask_legacy(img, 1, 0, 100).empty_of_ink());
  // A spread of 3 widens the bar from columns 8 to 11 to columns 5 to 14, so 6 and 13 lie inside
  // and 2 stays bare.
  auto spread = lab_build_spot_mask_legacy(img, 0, 3, 100);
  EXPECT_EQ(spread.at(6, 10), 255);
  EXPECT_GT(spread.at(5, 10), 200);  // the edge pixel, softened
  EXPECT_EQ(spread.at(13, 10), 255);
  EXPECT_EQ(spread.at(2, 10), 0);
  // A fully covered page keeps its border under a choke.
  auto full = lab_build_spot_mask_legacy(GrayImage(10, 10, 255), 2, 0, 100);
  EXPECT_EQ(full.px, std::vector<uint8_t>(100, 255));
  EXPECT_TRUE(lab_build_spot_mask_legacy(GrayImage(10, 10, 0), 0, 4, 100).empty_of_ink());
}

// A stand-in engine with plain ramps that records what it was given.
struct FakeEngine : PlateEngine {
  // Starts at a value that no real guard has, so a choke ramp that was never asked for is noticed.
  double last_guard = -1;
  // Grows over all attach calls on the same object, so it has to be checked before a second attach
  // that reaches the engine.
  std::vector<std::string> roles;
  double min_choke_feature_mm() override { return 0.254; }
  std::vector<double> choke_ramp(const std::vector<uint8_t>& s, int, int, double, double g) override {
    last_guard = g;
    return std::vector<double>(s.size(), 0.5);
  }
  std::vector<double> spread_ramp(const std::vector<uint8_t>& s, int, int, double) override {
    return std::vector<double>(s.size(), 0.25);
  }
  // The source is ignored and the target gets plain text, which is enough to see whether the file
  // was moved or removed.
  AttachResult attach_spot_plates(const std::filesystem::path&, const std::filesystem::path& target,
                                  const std::vector<std::pair<std::string, const GrayImage*>>& plates,
                                  const std::string& route) override {
    AttachResult r;
    r.route = route;
    for (auto& [role, m] : plates) {
      roles.push_back(role);
      r.plates.push_back({role, "Spot", "Layer", 12.5});
    }
    std::ofstream(target) << "engine output";
    return r;
  }
  Json verify_export(const std::filesystem::path&, const std::string&, bool) override {
    return Json{{"passed", true}, {"findings", Json::array({Json{{"check", "c"}, {"status", "ok"}, {"message", "m"}}})}};
  }
};

TEST(SpotMasks, EnginePathRoundsHalfToEvenAndUsesTheGuardAt400Dpi) {
  FakeEngine e;
  GrayImage img(2, 1);
  img.px = {255, 8};
  // The engine route rounds 127.5 to the even 128, while the route without an engine gives 127 for
  // the same tint.
  auto m = lab_build_spot_mask(&e, img, 0, 0, 50);
  EXPECT_EQ(m.px, (std::vector<uint8_t>{128, 0}));  // 127.5 -> 128; 8 is below the threshold
  // The guard is the engine's smallest feature in pixels: 0.254 / 25.4 * 400 = 4. The second pixel
  // has no ink of its own and gets the spread value, 255 * 0.25 = 63.75, rounded to 64.
  auto c = lab_build_spot_mask(&e, img, 2, 1, 100);
  EXPECT_DOUBLE_EQ(e.last_guard, 4.0);  // 0.254 mm at 400 dpi
  EXPECT_EQ(c.px, (std::vector<uint8_t>{128, 64}));  // 255*0.5 and the 0.25 spread
  // Without an engine: our own path.
  EXPECT_EQ(lab_build_spot_mask(nullptr, img, 0, 0, 50).px, lab_build_spot_mask_legacy(img, 0, 0, 50).px);
}

TEST(SpotMasks, BridgeAttachesThroughATemporaryFileAndTheCheckNeverFails) {
  test::TempDir dir("prep-engine");
  auto pdf = dir.path() / "a.pdf";
  std::ofstream(pdf) << "original";
  FakeEngine e;
  test::FaultyFileSystem files;
  // The map sorts its keys as primer, varnish, white, yet the engine must receive white first. The
  // blank primer mask is left out, and "varnish" reaches the engine as "gloss".
  std::map<std::string, GrayImage> masks{{"white", GrayImage(2, 2, 9)}, {"varnish", GrayImage(2, 2, 1)},
                                         {"primer", GrayImage(2, 2, 0)}};
  auto answer = attach_layer_masks(files, &e, pdf, masks);
  ASSERT_TRUE(answer);
  EXPECT_EQ(e.roles, (std::vector<std::string>{"white", "gloss"}));
  EXPECT_EQ((*answer)["route"], "quarvel");
  EXPECT_EQ((*answer)["plates"][1]["role"], "gloss");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.pdf.engine.tmp"));
  // With nothing but blank masks there is no plate to attach, so the result is empty and not an
  // error.
  EXPECT_FALSE(attach_layer_masks(files, &e, pdf, {{"white", GrayImage(2, 2, 0)}}).has_value());
  EXPECT_THROW(attach_layer_masks(files, nullptr, pdf, masks), EngineMissing);
  EXPECT_EQ(verify_prepped(&e, pdf)["findings"][0]["status"], "ok");
  // A missing engine is reported as null, meaning not checked, which differs from a check that
  // failed; the error text says why.
  auto missing = verify_prepped(nullptr, pdf);
  EXPECT_TRUE(missing["passed"].is_null());
  EXPECT_FALSE(missing["error"].get<std::string>().empty());
}

TEST(SpotMasks, AnEngineFileThatCannotReplaceThePdfIsRemovedAndThePdfKept) {
  test::TempDir dir("prep-engine");
  const auto pdf = dir.path() / "a.pdf";
  std::ofstream(pdf) << "original";
  FakeEngine e;
  test::FaultyFileSystem files;
  files.fail_writes_under(pdf, EROFS);  // the PDF's name only: the engine's file beside it can go
  EXPECT_THROW(attach_layer_masks(files, &e, pdf, {{"white", GrayImage(2, 2, 9)}}), platform::WriteFailed);
  // The fault has to end before the PDF is read back for comparison.
  files.stop_failing();
  EXPECT_EQ(test::read_text(pdf), "original");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.pdf.engine.tmp"));
}

TEST(SpotMasks, CoverageIsTheRendersAlpha) {
  test::TempDir dir("prep-alpha");
  test::PageDef page;
  // A page of 72 points rendered at 72 dpi gives 72 pixels, so points and pixels match: column 10
  // lies in the painted half and column 60 outside it.
  page.media = test::Rect{0, 0, 72, 72};
  page.content = test::fill_rect_gray(0, 0, 36, 72);  // left half painted
  auto path = test::one_page_pdf(dir.path() / "a.pdf", page);
  if (!preview::rasteriser_usable()) GTEST_SKIP() << "no rasteriser";
  auto doc = preview::open_raster_document(path);
  auto a = lab_render_page_alpha(doc.get(), 0, 72);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->width, 72);
  EXPECT_EQ(a->at(10, 10), 255);
  EXPECT_EQ(a->at(60, 10), 0);
  // The document has one page, so index 3 does not exist. That and a null document both give an
  // empty result instead of throwing.
  EXPECT_FALSE(lab_render_page_alpha(doc.get(), 3, 72).has_value());
  EXPECT_FALSE(lab_render_page_alpha(nullptr, 0, 72).has_value());
}

}  // namespace
}  // namespace tollmark::prep
