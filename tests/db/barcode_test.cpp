/*
 * Checks the Code 128 barcodes at three levels: the symbol patterns, the list of values a text is
 * encoded to, and the SVG drawn from them. The expected sizes follow from the pattern widths, so a
 * change in the encoding shows up in the geometry as well. The last test fetches barcodes through
 * the running app and compares them with direct calls of the generator.
 */
#include "db/barcode.hpp"

#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace tollmark::db {
namespace {

// Each digit of a pattern is the width of one bar or space in modules, so the sum is the symbol's
// full width: "211214" gives 11. Expects digits only.
int digit_sum(std::string_view s) {
  int n = 0;
  for (char c : s) n += c - '0';
  return n;
}

TEST(Barcode, SymbolTableIsCode128) {
  std::set<std::string_view> seen;
  // 106 is the stop symbol, 13 modules wide instead of 11 because it ends with an extra bar.
  for (int v = 0; v <= 106; ++v) {
    SCOPED_TRACE(v);
    auto p = code128_pattern(v);
    EXPECT_EQ(digit_sum(p), v == 106 ? 13 : 11);
    int bars = 0;
    // Widths alternate between bar and space, starting with a bar, so the even positions are the
    // bars.
    for (size_t i = 0; i < p.size(); i += 2) bars += p[i] - '0';
    EXPECT_EQ(bars % 2, 0);  // bar modules of every symbol are even
    EXPECT_TRUE(seen.insert(p).second);
  }
}

TEST(Barcode, AbcHasTheExpectedValuesAndGeometry) {
  // Start value 104, then each character's ASCII code less 32, the checksum and the stop. The
  // checksum weights characters by position: 104 + 1*65 + 2*66 + 3*67 = 502, and 502 % 103 = 90.
  EXPECT_EQ(code128_values("abc"), (std::vector<int>{104, 65, 66, 67, 90, 106}));
  // Five symbols of 11 modules and the stop of 13 make 68 modules. At 2 units each, plus a quiet
  // zone of 10 on both sides, the width is 156.
  std::string svg = generate_barcode_svg("abc");
  EXPECT_EQ(svg.rfind(
                "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 156 104\" width=\"156\" height=\"104\">"
                "<rect width=\"156\" height=\"104\" fill=\"white\"/>"
                "<rect x=\"10\" y=\"0\" width=\"4\" height=\"80\" fill=\"black\"/>"
                "<rect x=\"16\" y=\"0\" width=\"2\" height=\"80\" fill=\"black\"/>"
                "<rect x=\"22\" y=\"0\" width=\"2\" height=\"80\" fill=\"black\"/>",
                0),
            0u);
  EXPECT_NE(svg.find("<text x=\"78.0\" y=\"96\" text-anchor=\"middle\" font-family=\"monospace\" font-size=\"14\" "
                     "fill=\"black\">abc</text></svg>"),
            std::string::npos);
  // The last bar (the stop's final bar) ends quiet_zone before the right edge.
  EXPECT_NE(svg.find("<rect x=\"142\" y=\"0\" width=\"4\" height=\"80\" fill=\"black\"/><text"), std::string::npos);
}

TEST(Barcode, EdgeCases) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> values;
  } cases[] = {
      {"empty", "", {104, 1, 106}},
      {"DEL is value 95", "\x7f", {104, 95, (104 + 95) % 103, 106}},
      {"tab becomes a space", "\t", {104, 0, 1, 106}},
      {"accented letter becomes one space", "\xc3\xa9", {104, 0, 1, 106}},
  };
  // With no characters the checksum is 104 % 103 = 1. The two bytes of the accented letter count
  // as one character, so it yields a single 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code128_values(c.text), c.values);
  }
  std::string empty = generate_barcode_svg("");
  EXPECT_NE(empty.find("viewBox=\"0 0 90 104\""), std::string::npos);
  EXPECT_NE(empty.find("fill=\"black\"></text>"), std::string::npos);
  // The caption keeps the original letter, though the bars encode a space in its place.
  EXPECT_NE(generate_barcode_svg("\xc3\xa9").find(">\xc3\xa9</text>"), std::string::npos);
  EXPECT_NE(generate_barcode_svg("a&<>\"'").find(">a&amp;&lt;&gt;&quot;&#x27;</text>"), std::string::npos);
  // A font size of 0 drops the caption and the room kept for it, so the height is 80 instead of
  // 104.
  std::string no_text = generate_barcode_svg("abc", 2, 80, 0);
  EXPECT_EQ(no_text.find("<text"), std::string::npos);
  EXPECT_NE(no_text.find("viewBox=\"0 0 156 80\""), std::string::npos);
  EXPECT_NE(generate_barcode_svg("abc", 1, 80, 14, 5).find("<text x=\"39.0\""), std::string::npos);  // W = 78
  EXPECT_NE(generate_barcode_svg("abc", 1, 80, 14, 5).find("viewBox=\"0 0 78 104\""), std::string::npos);
  // Half of 45 is not whole, so this catches a centre computed with integer division.
  EXPECT_NE(generate_barcode_svg("", 1, 80, 14, 5).find("<text x=\"22.5\""), std::string::npos);  // W = 45
}

TEST(Barcode, RouteServesSvg) {
  test::TestApp ta;
  std::filesystem::create_directories(ta.base_dir() / "rip");
  ta.app().settings.set("onyx_root", (ta.base_dir() / "rip").string());  // set up: the setup gate lets API calls through
  ta.start();
  auto res = ta.client()->Get("/api/barcode/TM00042");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_EQ(res->body, generate_barcode_svg("TM00042"));
  // The %20 must be decoded before encoding, or the bars and caption would hold the escape instead
  // of a space.
  auto spaced = ta.client()->Get("/api/barcode/a%20b");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->body, generate_barcode_svg("a b"));
}

}  // namespace
}  // namespace tollmark::db
