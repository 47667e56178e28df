// Loads the pages in headless Chromium and checks that their scripts run without errors.
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "web/webcore_fixture.hpp"

namespace tollmark::test {
namespace {

std::string chromium_path() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (std::filesystem::exists(p)) return p;
  return {};
}

class Browser : public WebcoreTest {
 protected:
  void prepare(core::App& a) override {
    create_jobs_table();
    a.settings.set("presets", Json::array({Json{{"id", "p1"}, {"name", "Glossy"}, {"resolution", "624x600"}}}));
  }

  static platform::RunOptions options() {
    platform::RunOptions o;
    o.timeout_s = 60;
    return o;
  }

  // The page's DOM after its scripts ran.
  std::string dump_dom(const std::string& path) {
    TempDir profile("tm-chromium");
    auto r = platform::run_command({chromium_path(), "--headless", "--no-sandbox", "--disable-gpu",
                                    "--disable-dev-shm-usage", "--no-first-run", "--user-data-dir=" + profile.path().string(),
                                    "--virtual-time-budget=5000", "--dump-dom",
                                    "http://127.0.0.1:" + std::to_string(port_) + path},
                                   options());
    EXPECT_TRUE(r.ok()) << r.error << r.err;
    return r.out;
  }
};

TEST_F(Browser, DashboardAndPagesRenderWithoutScriptErrors) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  std::string dom = dump_dom("/");
  EXPECT_NE(dom.find("data-ready=\"1\""), std::string::npos) << dom.substr(0, 2000);
  EXPECT_EQ(dom.find("data-script-errors=\""), std::string::npos) << dom.substr(0, 2000);
  EXPECT_NE(dom.find(app().i18n.t("dash_heading", "en")), std::string::npos);
  if (client()->Get("/api/config")->status == 200) {
    EXPECT_NE(dom.find("Glossy"), std::string::npos);  // the preset tab
  }
  EXPECT_NE(dom.find(app().i18n.t("nav_jobs", "en")), std::string::npos);
  // The LAN and remote-access cards draw from their routes.
  EXPECT_NE(dom.find(app().i18n.t("lan_heading", "en")), std::string::npos);
  EXPECT_NE(dom.find(app().i18n.t("remote_heading", "en")), std::string::npos);
  EXPECT_NE(dom.find("/?ra="), std::string::npos);

  for (const char* path : {"/jobs", "/versions", "/network/sheet", "/wizard"}) {
    SCOPED_TRACE(path);
    std::string page = dump_dom(path);
    EXPECT_EQ(page.find("data-script-errors=\""), std::string::npos) << page.substr(0, 2000);
    EXPECT_NE(page.find("data-ready=\"1\""), std::string::npos);
  }
}

}  // namespace
}  // namespace tollmark::test
