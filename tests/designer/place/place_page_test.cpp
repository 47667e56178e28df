// The editor page's placing panel in headless Chromium: shown with the open design, listing its
// placed originals with their proxies.
#include <gtest/gtest.h>

#include "place_fixture.hpp"

namespace tollmark::test {
namespace {

class PlacePageTest : public PlaceTest {};

TEST_F(PlacePageTest, TheOpenDesignShowsItsPlacedOriginals) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  start();
  const std::string doc = create();
  const auto dir = data_root() / "docs" / doc / "originals" / std::string(32, 'a');
  std::filesystem::create_directories(dir);
  const Json record = {{"place_id", std::string(32, 'a')}, {"item", "u_" + std::string(32, 'b')}, {"kind", "image"},
                       {"layer_id", "art1"}, {"width_in", 2}, {"height_in", 1},
                       {"original", {{"name", "Harbour.png"}, {"bytes", 10}}}, {"ppi", 300},
                       {"pixels", {600, 300}}, {"tile_px", 512}, {"tiles", {2, 1}}, {"channels", "cmyka8"},
                       {"source_pixels", {600, 300}}, {"profile", {{"name", "Generic (no printer profile)"}, {"generic", true}}},
                       {"file", "original.png"}, {"placed_at", "2026-01-01T00:00:00Z"}};
  ASSERT_TRUE(util::atomic_write(dir / "place.json", record.dump()).empty());
  const std::string dom = page_dom(ta_.port(), "/designer/#" + doc);
  EXPECT_NE(dom.find("<td>Harbour.png</td><td>art1</td><td>Image</td><td>2 × 1 in</td><td>600 × 300 px at 300 ppi</td>"),
            std::string::npos)
      << dom.substr(0, 6000);
  EXPECT_NE(dom.find("/placed/" + std::string(32, 'a') + "/proxy"), std::string::npos);
  EXPECT_NE(dom.find("id=\"place-form\""), std::string::npos);
}

}  // namespace
}  // namespace tollmark::test
