// The editor page's print-file panel in headless Chromium: an open design offers the compile
// preview, sending to a part and its version pictures, and lists the designs sent so far.
#include "send_fixture.hpp"

namespace tollmark::test {
namespace {

TEST_F(SendTest, TheEditorPageOffersSendingAndListsTheSentDesigns) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  start();
  const std::string id = design();
  Json job = run("/api/designer/docs/" + id + "/send", send_body(print_doc(R"(,"name":"Travel mug")")));
  ASSERT_EQ(job["state"], "done") << job.dump();
  const std::string dom = page_dom(ta_.port(), "/designer/#" + id);
  EXPECT_NE(dom.find("Send to the part"), std::string::npos) << dom.substr(0, 3000);
  EXPECT_NE(dom.find("Compile preview"), std::string::npos);
  EXPECT_NE(dom.find("<td>Travel mug.pdf</td><td>Mugs 11oz/x</td><td>1</td>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("quarvel-designer-print"), std::string::npos);  // the print document to start from
  EXPECT_NE(dom.find("<option value=\"1\">1</option>"), std::string::npos);  // the saved version
}

}  // namespace
}  // namespace tollmark::test
