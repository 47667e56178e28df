// The AutoPrep page in headless Chromium: its script runs without errors and fills the part list
// from the part library.
#include "autoprep_fixture.hpp"
#include "platform/process.hpp"
#include "support/headless_browser.hpp"

namespace tollmark::prep {
namespace {

class AutoprepBrowser : public AutoprepTest {
 protected:
  void prepare(core::App& a) override {
    test::write_file(scratch_.path() / "parts" / "Cup12" / "Cup12.KSJ", "KSJ,ABC-123,,100,50\n");
    a.settings.set("autoprep_parts_root", (scratch_.path() / "parts").string());
  }
  static std::string chromium() { return test::chromium_path(); }
};

TEST_F(AutoprepBrowser, ThePageRunsAndListsTheParts) {
  if (chromium().empty()) GTEST_SKIP() << "chromium is not installed";
  auto r = test::dump_dom(t_.port(), "/autoprep");
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  EXPECT_NE(r.out.find("data-ready=\"1\""), std::string::npos) << r.out.substr(0, 3000);
  EXPECT_EQ(r.out.find("data-script-errors"), std::string::npos) << r.out.substr(0, 3000);
  EXPECT_NE(r.out.find("Cup12 (ABC-123) - 6.184 x 3.937 in"), std::string::npos) << r.out.substr(0, 3000);
}

}  // namespace
}  // namespace tollmark::prep
