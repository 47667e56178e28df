// The editor page's subject cut-out panel in headless Chromium: it shows why segmentation is
// unavailable, or offers the open design's layers with the size their tiles cover.
#include <chrono>
#include <thread>

#include "segment_fixture.hpp"

namespace tollmark::test {
namespace {

// The cut-out panel of a dumped page, where a failure shows what it said.
std::string panel(const std::string& dom) {
  const size_t at = dom.find("id=\"segment\"");
  return at == std::string::npos ? dom.substr(0, 4000) : dom.substr(at, 3000);
}

TEST_F(SegmentTest, EditorPanelShowsTheModelStateAndTheLayers) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  start();
  const std::string id = create(Json{{"schemaVersion", 1}, {"name", "Mug"}, {"layers", Json::array()}});
  const std::string tile = zlib_of(std::string(512 * 512 * 5, '\0'));
  for (const char* name : {"0_0", "1_0"})
    ASSERT_EQ(call("PUT", "/api/designer/docs/" + id + "/tiles/art/" + name, tile, {}, "application/octet-stream").status, 200);

  std::string dom = page_dom(ta_.port(), "/designer/#" + id);
  EXPECT_NE(dom.find("the model file BiRefNet_lite is not installed"), std::string::npos) << panel(dom);

  put(own_models() / "model.onnx");
  with_runtime();
  dom = page_dom(ta_.port(), "/designer/#" + id);
  EXPECT_NE(dom.find("Model BiRefNet_lite ready."), std::string::npos) << panel(dom);
  EXPECT_NE(dom.find("<option value=\"art\" data-w=\"1024\" data-h=\"512\">art</option>"), std::string::npos);
}

// On a slow PC a panel's script may still be on its way when the page's texts and the design named
// in the address come: the design is opened for that panel all the same. A script served 2 s late
// stands before the cut-out's.
TEST_F(SegmentTest, ADesignInTheAddressReachesAPanelWhoseScriptCameLate) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  app().router.add({"GET"}, "/t/late-script", "t_late_script", [](core::Request&) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return core::Response::text("window.lateScriptRan = true;", "text/javascript");
  });
  drive_page("done('driven');");
  const fs::path page = front_->path() / "designer" / "dist" / "index.html";
  std::string html = read_text(page);
  const std::string segment = "<script src=\"assets/segment-1.js\"></script>";
  const auto at = html.find(segment);
  ASSERT_NE(at, std::string::npos);
  html.insert(at, "<script src=\"/t/late-script\"></script>\n");
  write_file(page, html);
  start();
  const std::string id = create(Json{{"schemaVersion", 1}, {"name", "Mug"}, {"layers", Json::array()}});

  const std::string dom = page_dom(ta_.port(), "/designer/#" + id);
  EXPECT_NE(dom.find("id=\"design-title\">Mug<"), std::string::npos) << panel(dom);
  EXPECT_NE(dom.find("the model file BiRefNet_lite is not installed"), std::string::npos) << panel(dom);
}

}  // namespace
}  // namespace tollmark::test
