// The development pages in headless Chromium, on a German page: with their features switched on,
// every page's top bar links to the queue, Prepare, AutoPrep and the designer; AutoPrep and the
// designer carry that bar too and take their texts from the translation tables; no raw reason code
// reaches the designer's colour section.
#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "support/headless_browser.hpp"
#include "util/text.hpp"
#include "web/webcore_fixture.hpp"

namespace tollmark::test {
namespace {

class DevPages : public WebcoreTest {
 protected:
  void prepare(core::App& a) override {
    create_jobs_table();
    a.shipped_build = false;
    a.settings.set("dev_features", Json::array({"queue", "prepress", "designer"}));
    a.settings.set("language", "de");
    // A preset without RIP settings: the designer has no printer profile for it.
    a.settings.set("presets", Json::array({Json{{"id", "plain"}, {"name", "Plain"}, {"resolution", "998x750"}}}));
  }

  std::string dom(const std::string& path) {
    auto r = dump_dom(port_, path, 8000);
    EXPECT_TRUE(r.ok()) << r.error << r.err;
    EXPECT_EQ(r.out.find("data-script-errors=\""), std::string::npos) << path << "\n" << r.out.substr(0, 2000);
    return r.out;
  }
  // The top bar of a dumped page.
  static std::string nav(const std::string& page) {
    const auto at = page.find("id=\"tm-nav\"");
    if (at == std::string::npos) return {};
    return page.substr(at, page.find("</nav>", at) - at);
  }
  std::string de(const char* key) { return app().i18n.t(key, "de"); }
};

TEST_F(DevPages, EveryTopBarLinksTheSwitchedOnFeaturesInThePageLanguage) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  ASSERT_NE(de("nav_designer"), "nav_designer");
  ASSERT_NE(de("autoprep_2_artwork"), app().i18n.t("autoprep_2_artwork", "en"));
  for (const char* path : {"/", "/jobs", "/versions", "/queue", "/autoprep", "/designer/"}) {
    SCOPED_TRACE(path);
    const std::string page = dom(path);
    const std::string bar = nav(page);
    ASSERT_FALSE(bar.empty()) << page.substr(0, 3000);
    for (auto [href, key] : {std::pair{"/queue", "nav_queue"}, {"/prepare", "nav_prepare"}, {"/autoprep", "nav_autoprep"},
                             {"/designer/", "nav_designer"}, {"/jobs", "nav_jobs"}})
      EXPECT_NE(bar.find("href=\"" + std::string(href) + "\"") , std::string::npos) << href << "\n" << bar;
    EXPECT_NE(bar.find(">" + de("nav_queue") + "<"), std::string::npos) << bar;
    EXPECT_NE(bar.find(">" + de("nav_jobs") + "<"), std::string::npos) << bar;
  }

  const std::string autoprep = dom("/autoprep");
  for (const char* key : {"autoprep_2_artwork", "autoprep_3_spot_layers", "autoprep_prepare_pdf", "autoprep_new_artboard"})
    EXPECT_NE(autoprep.find(">" + de(key) + "<"), std::string::npos) << key;
  const auto root_at = autoprep.find("id=\"ap-parts-root\"");
  ASSERT_NE(root_at, std::string::npos);
  const std::string root = autoprep.substr(root_at, autoprep.find("</p>", root_at) - root_at);
  EXPECT_TRUE(root.find(de("autoprep_no_parts")) != std::string::npos || root.find(">Teile aus ") != std::string::npos) << root;

  const std::string designer = dom("/designer/");
  for (const char* key : {"designer_designs", "designer_artwork_library", "designer_printer_colours", "designer_fonts"})
    EXPECT_NE(designer.find(">" + de(key) + "<"), std::string::npos) << key;
  const auto colour = designer.find("id=\"colour\"");
  ASSERT_NE(colour, std::string::npos);
  const std::string section = designer.substr(colour, designer.find("</section>", colour) - colour);
  EXPECT_EQ(section.find("no_onyx"), std::string::npos) << section;
  EXPECT_NE(section.find(de("designer_icc_no_onyx")), std::string::npos) << section;
  EXPECT_NE(section.find(de("designer_generic_colours")), std::string::npos) << section;
}

}  // namespace
}  // namespace tollmark::test
