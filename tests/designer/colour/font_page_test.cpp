// The editor page's font list in headless Chromium: the designer's fonts with their use.
#include <gtest/gtest.h>

#include <fstream>

#include "../designer_fixture.hpp"
#include "font_builder.hpp"

namespace tollmark::test {
namespace {

class FontPageTest : public DesignerTest {};

TEST_F(FontPageTest, ListsFontsAndMarksThoseNotEmbeddable) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  // Points the system font folder at a path that does not exist, so the machine's own fonts stay
  // out of the page. It is set before start(), and unset again because the environment outlives
  // the test.
  setenv("WINDIR", (data_root() / "no-windows").c_str(), 1);
  fs::create_directories(data_root() / "fonts");
  FontSpec open_font;
  open_font.family = "Harbour Sans";
  open_font.style = "Bold";
  open_font.os2.weight = 700;
  std::ofstream(data_root() / "fonts" / "harbour.ttf", std::ios::binary) << font_file(open_font);
  FontSpec locked;
  locked.family = "Locked Serif";
  // Bit 0x0002 is the restricted embedding class; this file is the source of the "Not embeddable"
  // text looked for below.
  locked.os2.fs_type = 0x0002;
  std::ofstream(data_root() / "fonts" / "locked.otf", std::ios::binary) << font_file(locked);
  start();
  const std::string dom = page_dom(ta_.port(), "/designer/");
  unsetenv("WINDIR");
  // The cells are matched as one run, which ties style, weight, script and source to the same row.
  EXPECT_NE(dom.find("<td>Harbour Sans</td><td>Bold</td><td>700</td><td>latin</td><td>Designer fonts</td>"),
            std::string::npos)
      << dom.substr(0, 4000);
  EXPECT_NE(dom.find("href=\"/designer/font/"), std::string::npos);
  EXPECT_NE(dom.find("Not embeddable (restricted licence)"), std::string::npos) << dom.substr(0, 4000);
}

}  // namespace
}  // namespace tollmark::test
