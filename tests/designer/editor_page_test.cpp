// The editor page in headless Chromium: it lists the designs through the API and opens one, with
// its lock state, tiles and versions, without script errors.
#include <gtest/gtest.h>

#include "designer_fixture.hpp"

namespace tollmark::test {
namespace {

// Checks what a user sees in the editor by filling a design through the API and then searching the
// DOM that headless Chromium returns for the page. dump_dom points the browser at the test
// server's port, so start() and the API calls have to come first. Without Chromium the tests are
// skipped before the server starts.
class EditorPageTest : public DesignerTest {
 protected:
  std::string dump_dom(const std::string& path) { return page_dom(ta_.port(), path); }
};

TEST_F(EditorPageTest, ListsTheDesigns) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  start();
  create(Json{{"schemaVersion", 1}, {"name", "Travel mug"}, {"partId", "mug-11oz"}});
  const std::string dom = dump_dom("/designer/");
  EXPECT_NE(dom.find("Travel mug"), std::string::npos) << dom.substr(0, 3000);
  EXPECT_NE(dom.find("mug-11oz"), std::string::npos);
  // The angle brackets make this match an element whose whole text is Open, not the word inside a
  // sentence.
  EXPECT_NE(dom.find(">Open<"), std::string::npos);
}

TEST_F(EditorPageTest, OpensADesignWithItsTilesVersionsAndLock) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  start();
  const std::string id = create(Json{{"schemaVersion", 1}, {"name", "Bottle"}});
  ASSERT_EQ(call("PUT", "/api/designer/docs/" + id + "/tiles/art/2_3", zlib_of("px"), {}, "application/octet-stream").status, 200);
  ASSERT_EQ(call("POST", "/api/designer/docs/" + id + "/versions", R"({"label": "proof one"})").status, 201);
  // The lock is taken last, so the tile and version requests above, which name no device, do not
  // run into it.
  ASSERT_EQ(call("POST", "/api/designer/docs/" + id + "/lock", R"({"device": "counter-pc", "label": "Counter PC"})").status, 200);
  // A browser does not send the part after # to the server, so the page's own script has to pick
  // the design from it.
  const std::string dom = dump_dom("/designer/#" + id);
  EXPECT_NE(dom.find("proof one"), std::string::npos) << dom.substr(0, 4000);
  // Tile 2_3 of layer art is shown split into its layer and its two numbers.
  EXPECT_NE(dom.find("<td>art</td><td>2</td><td>3</td>"), std::string::npos);
  EXPECT_NE(dom.find("Being edited by Counter PC"), std::string::npos);
}

}  // namespace
}  // namespace tollmark::test
