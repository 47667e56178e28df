// The editor page's placing panel in headless Chromium: shown with the open design, listing its
// placed originals with their proxies, and placing an upload through its own form.
#include <gtest/gtest.h>

#include "place_fixture.hpp"
#include "platform/atomic_file.hpp"
#include "util/png.hpp"

namespace tollmark::test {
namespace {

// Plays the operator: waits for the open design's placing panel to offer the library's one
// upload, fills in the new layer's id, size and resolution, presses Place, and is done with
// "placed" once the page says so and lists the row.
constexpr const char* PLACE_DRIVER = R"JS(
  // Like waitFor, but each try also makes a round trip to the server, so that the place job gets
  // real time to run however fast the page's virtual time goes.
  function waitForServer(step, test, then, tries) {
    var ok = false;
    try { ok = test(); } catch (e) { ok = false; }
    if (ok) { then(); return; }
    if (tries <= 0) { done('failed at ' + step + ': ' + $('message').textContent); return; }
    fetch('/api/designer/docs/' + location.hash.slice(1) + '/placed').then(function () {}, function () {}).then(function () {
      setTimeout(function () { waitForServer(step, test, then, tries - 1); }, 50);
    });
  }
  waitFor('open', function () { return !$('place').hidden && $('place-item').options.length === 1; }, function () {
    $('place-layer').value = 'logo';
    $('place-width').value = '1';
    $('place-height').value = '0.5';
    $('place-ppi').value = '72';
    $('place-submit').click();
    waitForServer('placed', function () {
      return $('message').textContent === 'Placed.' && $('placed-rows').rows.length === 1;
    }, function () { done('placed'); }, 2000);
  });
)JS";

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
  ASSERT_TRUE(platform::write_file_atomic(app().files(), dir / "place.json", record.dump()).ok());
  const std::string dom = page_dom(ta_.port(), "/designer/#" + doc);
  EXPECT_NE(dom.find("<td>Harbour.png</td><td>art1</td><td>Image</td><td>2 × 1 in</td><td>600 × 300 px at 300 ppi</td>"),
            std::string::npos)
      << dom.substr(0, 6000);
  EXPECT_NE(dom.find("/placed/" + std::string(32, 'a') + "/proxy"), std::string::npos);
  EXPECT_NE(dom.find("id=\"place-form\""), std::string::npos);
}

TEST_F(PlacePageTest, ThePlaceFormPlacesAnUploadAndListsIt) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  drive_page(PLACE_DRIVER);
  start();
  const std::string doc = create();
  // 4 x 2 white.
  upload(util::encode_png_rgb(4, 2, std::vector<uint8_t>(24, 255)), "Logo.png", "image");
  const std::string dom = page_dom(ta_.port(), "/designer/#" + doc, 150000);
  EXPECT_EQ(dom_attribute(dom, "data-e2e"), "placed") << dom.substr(0, 6000);
  EXPECT_NE(dom.find("<td>Logo.png</td><td>logo</td><td>Image</td><td>1 × 0.5 in</td><td>72 × 36 px at 72 ppi</td>"
                       "<td>Generic (no printer profile)</td>"),
            std::string::npos)
      << dom.substr(0, 6000);
  // The job the page followed wrote the layer and the record.
  const Json placed = call("GET", "/api/designer/docs/" + doc + "/placed").body;
  ASSERT_EQ(placed["placed"].size(), 1u) << placed.dump();
  EXPECT_EQ(placed["placed"][0]["layer_id"], "logo");
  EXPECT_EQ(placed["placed"][0]["pixels"], Json::array({72, 36}));
  EXPECT_EQ(tile(doc, "logo", 0, 0).size(), 512u * 512 * 5);
}

}  // namespace
}  // namespace tollmark::test
