// Number text of content streams and SVG path data to PDF path operators: tables of data to operator
// text and bounds, and of data to the fault's message.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "designer/print_doc/pdf_number.hpp"
#include "designer/print_doc/print_error.hpp"
#include "designer/print_doc/slashed.hpp"
#include "designer/print_doc/svg_path.hpp"

namespace tollmark::test {
namespace {

using designer::Box;

// The table fixes at most five decimals, with trailing zeros dropped and no exponent. The sign
// goes when rounding leaves nothing: -0.000004 gives "0", while -0.000006 rounds away to
// "-0.00001". A tie shows as 0.015625, which is 1562.5 hundred-thousandths and goes down to the
// even 1562, and 0.046875, which is 4687.5 and goes up to 4688.
TEST(DesignerNum, WritesFixedPointCorrectlyRoundedWithoutMinusZeroOrExponent) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.5, "0.5"}, {1.0 / 3, "0.33333"}, {2.0 / 3, "0.66667"}, {72.0, "72"}, {1.0 / 72, "0.01389"},
      {12.3456789, "12.34568"}, {0.000005, "0.00001"}, {-0.000004, "0"}, {-0.0, "0"}, {-0.000006, "-0.00001"},
      {1e21, "1000000000000000000000"}, {100.0, "100"}, {10, "10"}, {-2.5, "-2.5"},
      // Ties of the exact binary value go to the even digit: 0.125 is exact, 0.000015 is not a tie.
      {0.015625, "0.01562"}, {0.046875, "0.04688"}, {2.5e-6, "0"}, {-2.4e-16, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(designer::designer_num(c.v), c.text) << c.v;
  // The largest double is about 1.8e308, so its whole part has 309 digits. Finding nothing but
  // digits rules out a point, a sign and an exponent.
  const std::string largest = designer::designer_num(std::numeric_limits<double>::max());
  EXPECT_EQ(largest.size(), 309u);
  EXPECT_EQ(largest.find_first_not_of("0123456789"), std::string::npos);
  // Infinities and NaN have no decimal form, so they must throw instead of putting a word into the
  // operators.
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_THROW(designer::designer_num(bad), designer::DesignerValueError);
}

// A quadratic becomes a cubic whose control points lie two thirds of the way to its own. For Q 1 2
// 3 0 from the origin they are (0.66667, 1.33333) and (1.66667, 1.33333). T then mirrors (1, 2)
// about (3, 0) to (5, -2), which gives the -1.33333 values.
TEST(DesignerSvgToPdf, ConvertsPathDataToOperatorsAndBounds) {
  struct Case {
    const char* d;
    const char* ops;
    // The box spans control points too, so the quadratic case reaches 1.3333 although its curve
    // peaks at 1. It also keeps unrounded values: 0.000004 stays in the box while its operator
    // text is 0.
    Box bounds;
  } cases[] = {
      {"M0 0L1 1Z", "0 0 m / 1 1 l / h", {0, 0, 1, 1}},
      {"m1 2 3 4 5 6", "1 2 m / 4 6 l / 9 12 l", {1, 2, 9, 12}},
      {"M 1,2 h 3 v 4 H 0 V 0 z", "1 2 m / 4 2 l / 4 6 l / 0 6 l / 0 0 l / h", {0, 0, 4, 6}},
      {"M0 0 C 1 2 3 4 5 6 S 7 8 9 10", "0 0 m / 1 2 3 4 5 6 c / 7 8 7 8 9 10 c", {0, 0, 9, 10}},
      {"M0 0 s 1 1 2 0", "0 0 m / 0 0 1 1 2 0 c", {0, 0, 2, 1}},
      {"M0 0 Q 1 2 3 0 T 6 0",
       "0 0 m / 0.66667 1.33333 1.66667 1.33333 3 0 c / 4.33333 -1.33333 5.33333 -1.33333 6 0 c",
       {0, -1.3333333333333333, 6, 1.3333333333333333}},
      {"M0 0 t 3 0", "0 0 m / 0 0 1 0 3 0 c", {0, 0, 3, 0}},
      {"M 0 0 L 1 1 Z l 1 0", "0 0 m / 1 1 l / h / 1 0 l", {0, 0, 1, 1}},
      {"m 1 1 z m 1 1", "1 1 m / h / 2 2 m", {1, 1, 2, 2}},
      {"M 0 0 , , L 1 1", "0 0 m / 1 1 l", {0, 0, 1, 1}},
      {"M 0.000004 -0.000004", "0 0 m", {0.000004, -0.000004, 0.000004, -0.000004}},
      {"M 1.5e2 -.5E-1", "150 -0.05 m", {150, -0.05, 150, -0.05}},
      {"M 3 4", "3 4 m", {3, 4, 3, 4}},
      {"\t\r\nM+1 1e-400,", "1 0 m", {1, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    auto [ops, bounds] = designer::designer_svg_to_pdf(c.d);
    EXPECT_EQ(slashed(ops), c.ops);
    // Bounds come from arithmetic such as 4/3, so they are compared within a few units in the last
    // place.
    EXPECT_DOUBLE_EQ(bounds.x0, c.bounds.x0);
    EXPECT_DOUBLE_EQ(bounds.y0, c.bounds.y0);
    EXPECT_DOUBLE_EQ(bounds.x1, c.bounds.x1);
    EXPECT_DOUBLE_EQ(bounds.y1, c.bounds.y1);
  }
}

TEST(DesignerSvgToPdf, RefusesMalformedDataWithItsFixedMessage) {
  struct Case {
    // A std::string, because one case holds a NUL that a plain C string would end at.
    std::string d;
    const char* message;
  } cases[] = {
      {"M 0 0 5", "L needs 2 numbers"},
      {"M 0 0 L", "L needs 2 numbers"},
      {"M 0 0 L 1", "L needs 2 numbers"},
      {"m 0 0 5", "l needs 2 numbers"},
      {"M 0 0 C 1 2 3 4", "C needs 6 numbers"},
      {"M-1-2.5.5", "L needs 2 numbers"},
      {"M 0 0 C 1 2 3 4 L 1 1", "C needs 6 numbers"},
      {"L 1 1", "path data must start with a moveto"},
      {"Z", "path data must start with a moveto"},
      {"Z M 0 0", "path data must start with a moveto"},
      {"1 2", "path data must start with a command"},
      {"M 0 0 Z 1 2", "path data must start with a command"},
      {"M 0 0 L 1 1 e", "unexpected 'e' in path data"},
      {"M 0 0 - L 1 1", "unexpected '-' in path data"},
      {"M 0 0 ,x\t, L 1 1", "unexpected ',x\\t,' in path data"},
      // A stray character is found before any fault of the commands.
      {"L 1 1 #", "unexpected '#' in path data"},
      {std::string("M 0 0\0", 6), "unexpected '\\x00' in path data"},
      {"   ", "path data draws nothing"},
      {"", "path data draws nothing"},
      {"M 1e999 0", "a number that is not finite"},
      // Finite numbers whose sums overflow fail the same way instead of writing "inf".
      {"M 1e308 0 l 1e308 0", "a number that is not finite"},
      {"M 0 0 Q 1e308 0 -1e308 0", "a number that is not finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    try {
      designer::designer_svg_to_pdf(c.d);
      // Reached only when the call returns without throwing.
      ADD_FAILURE() << "accepted";
    } catch (const designer::DesignerValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// The 100000 line segments follow one moveto, and line breaks stand only between operators, so
// their count equals the segments. Since 7 and 5 share no factor, each pair of remainders occurs,
// and the box ends at (6, 4).
TEST(DesignerSvgToPdf, LongPathDataStaysLinear) {
  std::string d = "M0 0";
  for (int i = 0; i < 100000; ++i) d += " L" + std::to_string(i % 7) + " " + std::to_string(i % 5);
  auto [ops, bounds] = designer::designer_svg_to_pdf(d);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), '\n'), 100000);
  EXPECT_EQ(bounds, (Box{0, 0, 6, 4}));
}

}  // namespace
}  // namespace tollmark::test
