// The editor page's parts list in headless Chromium: printer parts with their source and sizes
// state, then templates in their own units, and the part names offered to a new design.
#include <gtest/gtest.h>

#include "../designer_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

class PartsPageTest : public DesignerTest {};

TEST_F(PartsPageTest, ListsPartsAndTemplates) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  TempDir parts;
  write_file(parts.path() / "Mug" / "Mug.KSJ", "KSJ,M,0,100,80");
  fs::create_directories(parts.path() / "Lid");
  app().settings.set("autoprep_parts_root", parts.path().string());
  start();
  ASSERT_EQ(call("POST", "/api/designer/parts/Mug/confirm",
                 R"({"max_diameter_mm": 80, "total_height_mm": 100, "print_height_mm": 95})").status,
            200);
  ASSERT_EQ(call("POST", "/api/designer/parts",
                 R"({"name": "Travel cup", "units": "in", "max_diameter_mm": 76.2, "total_height_mm": 127,
                     "print_height_mm": 101.6})").status,
            201);
  const std::string dom = page_dom(ta_.port(), "/designer/");
  EXPECT_NE(dom.find("<td>Lid</td><td>Typed</td><td></td><td></td><td></td><td>Not confirmed</td>"), std::string::npos)
      << dom.substr(0, 6000);
  EXPECT_NE(dom.find("<td>Mug</td><td>Part file</td><td>80 mm</td><td>100 mm</td><td>95 mm</td><td>Confirmed</td>"),
            std::string::npos);
  EXPECT_NE(dom.find("<td>Travel cup</td><td>Template</td><td>3.000 in</td><td>5.000 in</td><td>4.000 in</td>"),
            std::string::npos);
  EXPECT_LT(dom.find("<td>Mug</td>"), dom.find("<td>Travel cup</td>"));
  EXPECT_NE(dom.find("<option value=\"Mug\">Mug</option>"), std::string::npos);
}

}  // namespace
}  // namespace tollmark::test
