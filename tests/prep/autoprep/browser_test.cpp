// The AutoPrep page in headless Chromium: its script runs without errors and fills the part list
// from the part library.
#include "autoprep_fixture.hpp"
#include "platform/process.hpp"

namespace tollmark::prep {
namespace {

class AutoprepBrowser : public AutoprepTest {
 protected:
  void prepare(core::App& a) override {
    test::write_file(scratch_.path() / "parts" / "Cup12" / "Cup12.KSJ", "KSJ,ABC-123,,100,50\n");
    a.settings.set("autoprep_parts_root", (scratch_.path() / "parts").string());
  }
  static std::string chromium() {
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
      if (fs::exists(p)) return p;
    return {};
  }
};

TEST_F(AutoprepBrowser, ThePageRunsAndListsTheParts) {
  if (chromium().empty()) GTEST_SKIP() << "chromium is not installed";
  test::TempDir profile("tm-chromium");
  platform::RunOptions o;
  o.timeout_s = 60;
  auto r = platform::run_command({chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                                  "--no-first-run", "--user-data-dir=" + profile.path().string(),
                                  "--virtual-time-budget=5000", "--dump-dom",
                                  "http://127.0.0.1:" + std::to_string(t_.port()) + "/autoprep"},
                                 o);
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  EXPECT_NE(r.out.find("data-ready=\"1\""), std::string::npos) << r.out.substr(0, 3000);
  EXPECT_EQ(r.out.find("data-script-errors"), std::string::npos) << r.out.substr(0, 3000);
  EXPECT_NE(r.out.find("Cup12 (ABC-123) - 6.184 x 3.937 in"), std::string::npos) << r.out.substr(0, 3000);
}

}  // namespace
}  // namespace tollmark::prep
