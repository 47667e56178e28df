// The editor page's subject cut-out panel in headless Chromium: it shows why segmentation is
// unavailable, or offers the open design's layers with the size their tiles cover.
#include "segment_fixture.hpp"

namespace tollmark::test {
namespace {

TEST_F(SegmentTest, EditorPanelShowsTheModelStateAndTheLayers) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  start();
  const std::string id = create(Json{{"schemaVersion", 1}, {"name", "Mug"}, {"layers", Json::array()}});
  const std::string tile = zlib_of(std::string(512 * 512 * 5, '\0'));
  for (const char* name : {"0_0", "1_0"})
    ASSERT_EQ(call("PUT", "/api/designer/docs/" + id + "/tiles/art/" + name, tile, {}, "application/octet-stream").status, 200);

  std::string dom = page_dom(ta_.port(), "/designer/#" + id);
  EXPECT_NE(dom.find("the model file BiRefNet_lite is not installed"), std::string::npos) << dom.substr(0, 4000);

  put(own_models() / "model.onnx");
  with_runtime();
  dom = page_dom(ta_.port(), "/designer/#" + id);
  EXPECT_NE(dom.find("Model BiRefNet_lite ready."), std::string::npos) << dom.substr(0, 4000);
  EXPECT_NE(dom.find("<option value=\"art\" data-w=\"1024\" data-h=\"512\">art</option>"), std::string::npos);
}

}  // namespace
}  // namespace tollmark::test
