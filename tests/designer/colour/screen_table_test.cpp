// The screen table over HTTP (generic and from a printer profile) and the colour transforms.
#include <gtest/gtest.h>

#include <thread>

#include "../designer_fixture.hpp"
#include "designer/colour/screen_table.hpp"
#include "support/fake_rip_tree.hpp"
#include "support/icc_profiles.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"

#include <lcms2.h>

namespace tollmark::test {
namespace {

// Gives one preset a CMYK output profile and leaves the other without one, so the same routes can
// be asked for both kinds of table. The presets have no name, which is why their ids appear as
// names.
class ScreenTableTest : public DesignerTest {
 protected:
  void SetUp() override {
    DesignerTest::SetUp();
    rip_ = std::make_unique<FakeRipTree>(rip_dir_.path());
    // The helper returns the path of the profile it wrote; its parent is the print mode's folder,
    // kept so that tests can reach Zond.Icc and touch it.
    mode_ = rip_->add_preset_with_profile("Mugs", "Zond", cmyk_output_icc("Zond output")).parent_path();
    rip_->add_preset("Plain");
    app().settings.set("presets", Json::array({{{"id", "mugs"}, {"folder", rip_->folder_text("Mugs")}},
                                               {{"id", "plain"}, {"folder", rip_->folder_text("Plain")}}}));
  }
  // Missing or undecodable data becomes an empty string, so the size assertion in the test reports
  // it and no empty optional is dereferenced.
  std::string table_bytes(const JsonReply& r) {
    auto bytes = util::base64_decode(r.body.value("data", ""));
    return bytes ? *bytes : std::string();
  }
  TempDir rip_dir_;
  std::unique_ptr<FakeRipTree> rip_;
  fs::path mode_;
};

// Reads grid point `point` as three numbers. The cast to uint8_t matters where char is signed, as
// 255 would otherwise come out as -1. There is no range check, so callers assert the table's size
// first.
std::array<int, 3> triple(const std::string& rgb, size_t point) {
  return {static_cast<uint8_t>(rgb[3 * point]), static_cast<uint8_t>(rgb[3 * point + 1]),
          static_cast<uint8_t>(rgb[3 * point + 2])};
}

TEST(GenericScreen, FormulaAndGrid) {
  using designer::designer_generic_screen;
  // Inks are fractions from 0 to 1 and the result is 8-bit RGB. Paper is white, full cyan removes
  // red alone, and black is reached both by K and by the three colours together.
  EXPECT_EQ(designer_generic_screen(0, 0, 0, 0), (std::array<uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(designer_generic_screen(1, 0, 0, 0), (std::array<uint8_t, 3>{0, 255, 255}));
  EXPECT_EQ(designer_generic_screen(0, 0, 0, 1), (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(designer_generic_screen(1, 1, 1, 0), (std::array<uint8_t, 3>{0, 0, 0}));
  const std::string grid = designer::color_grid_image(17);
  // Four inks at 17 levels give 17 x 17 x 17 x 17 = 83521 points, with one byte for each ink.
  ASSERT_EQ(grid.size(), 83521u * 4);
  // Level i is i x 255 / 16, rounded: level 1 is 15.94 and gives 16, level 8 is 127.5 and gives
  // 128, level 9 is 143.4 and gives 143. The spacing is therefore uneven by one in places.
  const int steps[] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 143, 159, 175, 191, 207, 223, 239, 255};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(static_cast<uint8_t>(grid[4 * i + 3]), steps[i]);
  // K changes fastest, so after 17 points it is back at 0 and Y has moved up one level to 16
  // (0x10). The length is passed because the text has zero bytes in it.
  EXPECT_EQ(grid.substr(4 * 17, 4), std::string("\0\0\x10\0", 4));
  EXPECT_EQ(grid.substr(grid.size() - 4), std::string(4, '\xff'));
}

TEST_F(ScreenTableTest, GenericTables) {
  start();
  auto generic = call("GET", "/api/designer/profiles/generic/lut");
  ASSERT_EQ(generic.status, 200) << generic.raw.substr(0, 300);
  EXPECT_EQ(generic.body["grid"], 17);
  EXPECT_EQ(generic.body["order"], "cmyk");
  EXPECT_EQ(generic.body["channels"], "rgb8");
  EXPECT_EQ(generic.body["profile"], Json({{"generic", true}, {"name", "Generic (no printer profile)"}}));
  const std::string rgb = table_bytes(generic);
  // 83521 points of three bytes. The count divides by three, so the base64 text has no padding:
  // 250563 / 3 x 4 = 334084 characters.
  ASSERT_EQ(rgb.size(), 250563u);
  EXPECT_EQ(generic.body["data"].get<std::string>().size(), 334084u);
  EXPECT_EQ(triple(rgb, 0), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(triple(rgb, 1), (std::array<int, 3>{239, 239, 239}));   // K 16
  EXPECT_EQ(triple(rgb, 17), (std::array<int, 3>{255, 255, 239}));  // Y 16
  auto plain = call("GET", "/api/designer/profiles/plain/lut");
  // A preset without a printer profile still gets a table: the generic one, marked as generic but
  // carrying the preset's id. An unknown id is a 404 and does not fall back this way.
  EXPECT_EQ(plain.body["profile"]["preset"], "plain");
  EXPECT_EQ(plain.body["profile"]["generic"], true);
  EXPECT_EQ(call("GET", "/api/designer/profiles/nothing/lut").status, 404);
}

TEST_F(ScreenTableTest, ProfileTableIsCachedUntilTheFileChanges) {
  start();
  auto r = call("GET", "/api/designer/profiles/mugs/lut");
  ASSERT_EQ(r.status, 200) << r.raw.substr(0, 300);
  EXPECT_EQ(r.body["profile"], Json({{"generic", false}, {"name", "Zond output"}, {"preset", "mugs"}}));
  const std::string rgb = table_bytes(r);
  ASSERT_EQ(rgb.size(), 250563u);
  // Point 16 is the end of the first run of K, full black with no other ink. Colours that pass
  // through a profile are not exact, so the checks below are bounds and not equalities.
  const auto white = triple(rgb, 0), black = triple(rgb, 16);
  EXPECT_GT(white[0], 240);
  EXPECT_LT(black[0], 40);
  auto cache = app().service<designer::ColourCache>();
  EXPECT_EQ(cache->tables.size(), 1u);
  // A copy, because the entry it comes from is replaced by the second request.
  const std::string first_data = cache->tables.begin()->second.second;
  // Touching the file makes a new table (one entry per profile path, the newest).
  fs::last_write_time(mode_ / "Zond.Icc", fs::last_write_time(mode_ / "Zond.Icc") + std::chrono::seconds(5));
  // Taken after the file is touched but before the next request. The entry has not changed yet,
  // which shows that staleness is noticed on a request.
  const int64_t before = cache->tables.begin()->second.first;
  ASSERT_EQ(call("GET", "/api/designer/profiles/mugs/lut").status, 200);
  EXPECT_EQ(cache->tables.size(), 1u);
  EXPECT_NE(cache->tables.begin()->second.first, before);
  // The profile's bytes are the same, so the rebuilt table has to match the first; just the stamp
  // kept beside it differs.
  EXPECT_EQ(cache->tables.begin()->second.second, first_data);
}

TEST_F(ScreenTableTest, TransformsAreCachedBySourceAndShared) {
  const fs::path icc = mode_ / "Zond.Icc";
  auto plain = designer::designer_icc_transform(app(), icc, "to_cmyk");
  auto with_srgb = designer::designer_icc_transform(app(), icc, "to_cmyk", srgb_icc());
  auto with_cmyk = designer::designer_icc_transform(app(), icc, "to_cmyk", cmyk_icc("x"));
  // The source profile is part of what identifies a "to_cmyk" transform. Without it, an image with
  // its own profile could be converted by a transform built for another source.
  EXPECT_NE(plain.get(), with_srgb.get());
  EXPECT_EQ(designer::designer_icc_transform(app(), icc, "to_cmyk").get(), plain.get());
  auto screen = designer::designer_icc_transform(app(), icc, "to_screen");
  // For "to_screen" the source profile makes no difference, so passing one returns the very same
  // object and not a second copy.
  EXPECT_EQ(designer::designer_icc_transform(app(), icc, "to_screen", srgb_icc()).get(), screen.get());
  // Threads share one transform at once.
  std::vector<std::thread> threads;
  // Sized before the threads start. Each thread writes to its own element by reference, and the
  // vector must not grow while they run.
  std::vector<std::string> outs(4);
  for (auto& out : outs)
    threads.emplace_back([&] {
      // 1000 white pixels: three bytes each going in, four each coming out. cmsDoTransform counts
      // in pixels, hence 1000 and neither buffer's length.
      const std::string white(3000, '\xff');
      out.assign(4000, '\0');
      for (int i = 0; i < 50; ++i) cmsDoTransform(plain.get(), white.data(), out.data(), 1000);
    });
  // All threads are joined before their results are read and before `plain`, which they hold by
  // reference, goes out of scope.
  for (auto& t : threads) t.join();
  for (auto& out : outs) EXPECT_EQ(out, outs[0]);
  EXPECT_EQ(static_cast<uint8_t>(outs[0][3]), 0);  // white needs no black ink
  // A profile that cannot be read is reported by an exception, so callers never have to test for a
  // null transform on that account.
  EXPECT_THROW(designer::designer_icc_transform(app(), mode_ / "missing.Icc", "to_cmyk"), std::exception);
}

}  // namespace
}  // namespace tollmark::test

namespace tollmark::test {
namespace {

TEST_F(ScreenTableTest, EditorPageShowsTheProfilesAndInkSwatches) {
  // Needs a real browser, because the options and swatches are looked for in the page's DOM after
  // its scripts have run; without one the test is skipped, not failed.
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  start();
  const std::string dom = page_dom(ta_.port(), "/designer/");
  EXPECT_NE(dom.find("<option value=\"mugs\">mugs</option>"), std::string::npos) << dom.substr(0, 5000);
  EXPECT_NE(dom.find("plain (generic colours)"), std::string::npos);
  EXPECT_NE(dom.find("Zond output (Zond.Icc)"), std::string::npos);
  // The ink swatches are drawn from the table.
  EXPECT_NE(dom.find("title=\"Paper\""), std::string::npos);
  EXPECT_NE(dom.find("title=\"Black\""), std::string::npos);
}

}  // namespace
}  // namespace tollmark::test
