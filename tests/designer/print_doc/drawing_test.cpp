// Matrices and layer boxes, vector items, wrap offsets and forms: tables of values to content text,
// and a page built from the primitives, read back with QPDF and rendered.
#include <gtest/gtest.h>

#include <cmath>

#include "designer/print_doc/geometry.hpp"
#include "designer/print_doc/pdf_number.hpp"
#include "designer/print_doc/print_error.hpp"
#include "designer/print_doc/print_json.hpp"
#include "designer/print_doc/slashed.hpp"
#include "designer/print_doc/vector_items.hpp"
#include "pdf/objects.hpp"
#include "pdf/qpdf_io.hpp"
#include "preview/rasteriser.hpp"

namespace tollmark::test {
namespace {

using designer::Box;
using designer::Matrix;

// Compares with an absolute tolerance of 1e-12, enough for rounding in sines and products of small
// entries. A failure is reported at the line below, not at the caller, so the entry index and any
// SCOPED_TRACE tell which case broke.
void expect_near(const Matrix& a, const Matrix& b) {
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[i], b[i], 1e-12) << "entry " << i;
}
void expect_near(const Box& a, const Box& b) {
  EXPECT_NEAR(a.x0, b.x0, 1e-9);
  EXPECT_NEAR(a.y0, b.y0, 1e-9);
  EXPECT_NEAR(a.x1, b.x1, 1e-9);
  EXPECT_NEAR(a.y1, b.y1, 1e-9);
}

// The box {1, 2, 3, 4} is x, y, width and height with y down, turned about its centre (2.5, 4). At
// 90 degrees the 3 x 4 box becomes 4 x 3 around that centre, hence bounds 0.5 to 4.5 and 2.5 to
// 5.5. The angles -90 and 270 must agree, as must 0 and 360.
TEST(DesignerBoxMatrix, MapsTheUnitSquareOntoTheTurnedBox) {
  struct Case {
    double angle;
    Matrix m;
    Box bounds;
    const char* cm;
  } cases[] = {
      {0, {3, 0, 0, -4, 1, 6}, {1, 2, 4, 6}, "3 0 0 -4 1 6 cm"},
      {90, {0, 3, 4, 0, 0.5, 2.5}, {0.5, 2.5, 4.5, 5.5}, "0 3 4 0 0.5 2.5 cm"},
      {180, {-3, 0, 0, 4, 4, 2}, {1, 2, 4, 6}, "-3 0 0 4 4 2 cm"},
      {-90, {0, -3, -4, 0, 4.5, 5.5}, {0.5, 2.5, 4.5, 5.5}, "0 -3 -4 0 4.5 5.5 cm"},
      {270, {0, -3, -4, 0, 4.5, 5.5}, {0.5, 2.5, 4.5, 5.5}, "0 -3 -4 0 4.5 5.5 cm"},
      {360, {3, 0, 0, -4, 1, 6}, {1, 2, 4, 6}, "3 0 0 -4 1 6 cm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    auto [m, bounds] = designer::designer_box_matrix({1, 2, 3, 4, c.angle});
    expect_near(m, c.m);
    expect_near(bounds, c.bounds);
    // Text is compared exactly, so a trigonometric residue such as 1e-16 or a negative zero that
    // reached the content would fail here even though the tolerance above accepts it.
    EXPECT_EQ(designer::designer_cm(m), c.cm);
  }
  // The unit square's top-left corner lands on the box's top-left corner.
  auto [m, bounds] = designer::designer_box_matrix({1, 2, 3, 4});
  // With {3, 0, 0, -4, 1, 6}, x is 3*0 + 1 = 1 and y is -4*1 + 6 = 2. The negative fourth entry
  // turns the y-up unit square over into y-down page space.
  auto [x, y] = designer::designer_apply(m, 0, 1);
  EXPECT_DOUBLE_EQ(x, 1);
  EXPECT_DOUBLE_EQ(y, 2);
}

TEST(DesignerConcat, ComposesInnerThenOuter) {
  const Matrix m{2, 0.5, -1, 3, 4, 5}, n{0.5, 1, 2, -1, -3, 7};
  expect_near(designer::designer_concat(m, designer::IDENTITY), m);
  expect_near(designer::designer_concat(designer::IDENTITY, m), m);
  // The second argument of designer_concat acts first. Here n takes (1.5, -2) to (-6.25, 10.5) and
  // m takes that to (-19, 33.375); with the order swapped x would come out as 1.
  const auto [u, v] = designer::designer_apply(n, 1.5, -2);
  const auto [x, y] = designer::designer_apply(m, u, v);
  const auto [cx, cy] = designer::designer_apply(designer::designer_concat(m, n), 1.5, -2);
  EXPECT_NEAR(cx, x, 1e-12);
  EXPECT_NEAR(cy, y, 1e-12);
  EXPECT_EQ(designer::designer_cm({2, 0, 0, -3, 1, 4}), "2 0 0 -3 1 4 cm");
  // A value that is not finite has no PDF number form, so it must throw before any text is made.
  EXPECT_THROW(designer::designer_cm({NAN, 0, 0, 1, 0, 0}), designer::DesignerValueError);
}

// A triangle with no fill and no stroke; each case adds the paint it needs. The initialiser is
// positional: path data, fill rule, fill, stroke.
designer::VectorItem path_p() { return {"M 1 1 L 2 1 L 2 2 Z", "", std::monostate{}, std::nullopt}; }
// Ink is in percent and the width in points, while paths and boxes are in inches. The limit of 10
// matters for the boxes, since a miter join grows them by that factor.
designer::Stroke black_stroke(double width_pt) { return {{0, 0, 0, 100}, width_pt, "butt", "miter", 10, {}}; }

TEST(DesignerItemOps, WritesFillsStrokesAndGradientsWithTheBoxOfWhatIsPainted) {
  // The path part shared by the expected texts, in the form slashed() gives the operators.
  constexpr const char* P = "1 1 m / 2 1 l / 2 2 l / h";
  // Half of a 7.2 pt stroke is 3.6 pt, or 0.05 in. A square cap's corner lies sqrt(2) times that
  // from the end of the line.
  const double sq = 0.05 * std::sqrt(2.0);
  struct Case {
    const char* name;
    designer::VectorItem item;
    std::string text;
    Box box;
  };
  std::vector<Case> cases;
  {
    auto i = path_p();
    i.fill = designer::Ink{0, 100, 50, 5};
    cases.push_back({"fill", i, std::string("q 0 1 0.5 0.05 k / ") + P + " / f Q", {1, 1, 2, 2}});
  }
  {
    auto i = path_p();
    i.fill_rule = "evenodd";
    i.fill = designer::Ink{0, 100, 50, 5};
    i.stroke = black_stroke(1);
    i.stroke->dash_pt = {4, 2};
    // Half the 1 pt width in inches, times the miter limit: about 0.0694. The box takes the
    // longest miter the limit allows, not the one this triangle's angles produce. In the text, 1,
    // 4 and 2 pt become 0.01389, 0.05556 and 0.02778 in.
    const double r = 1.0 / 144 * 10;
    cases.push_back({"fill and dashed stroke, even-odd",
                     i,
                     std::string("q 0 1 0.5 0.05 k 0 0 0 1 K 0.01389 w 0 J 0 j 10 M [0.05556 0.02778] 0 d / ") + P +
                         " / B* Q",
                     {1 - r, 1 - r, 2 + r, 2 + r}});
  }
  {
    auto i = path_p();
    i.stroke = black_stroke(7.2);
    i.stroke->cap = "square";
    i.stroke->join = "round";
    // A dash array of zeros alone is not valid in PDF, so no d operator is expected and the line
    // is solid.
    i.stroke->dash_pt = {0, 0};
    cases.push_back({"square cap, zero dashes", i, std::string("q 0 0 0 1 K 0.1 w 2 J 1 j 10 M / ") + P + " / S Q",
                     {1 - sq, 1 - sq, 2 + sq, 2 + sq}});
  }
  {
    auto i = path_p();
    i.stroke = black_stroke(7.2);
    i.stroke->cap = "round";
    i.stroke->join = "bevel";
    // The limit is still written as 4 M, but without a miter join it does not grow the box: 0.05
    // in on each side is all.
    i.stroke->miter_limit = 4;
    cases.push_back({"round cap, bevel join", i, std::string("q 0 0 0 1 K 0.1 w 1 J 2 j 4 M / ") + P + " / S Q",
                     {0.95, 0.95, 2.05, 2.05}});
  }
  {
    auto i = path_p();
    // The shading is clipped to the path and moved by its matrix inside its own q and Q. The
    // stroke follows in a second pair, as the clip would cut off its outer half and the matrix
    // would shift it. The box grows by 0.05 * 10 = 0.5 from the path and ignores the gradient's
    // matrix.
    i.fill = designer::GradientFill{0, Matrix{1, 0, 0, 1, 0.5, 0}};
    i.stroke = black_stroke(7.2);
    cases.push_back({"gradient with matrix and stroke", i,
                     std::string("q / ") + P + " / W n 1 0 0 1 0.5 0 cm /Sh0 sh Q / q 0 0 0 1 K 0.1 w 0 J 0 j 10 M / " +
                         P + " / S Q",
                     {0.5, 0.5, 2.5, 2.5}});
  }
  {
    auto i = path_p();
    i.fill_rule = "evenodd";
    i.fill = designer::GradientFill{1, std::nullopt};
    cases.push_back({"gradient, even-odd", i, std::string("q / ") + P + " / W* n /Sh1 sh Q", {1, 1, 2, 2}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Box> seen;
    // Stands in for the code that creates shadings: it notes the box it is given and returns a
    // resource name without the slash, which the item's text adds.
    auto shade = [&seen](const designer::GradientFill& g, const Box& b) {
      seen.push_back(b);
      return "Sh" + std::to_string(g.index);
    };
    auto out = designer::designer_item_ops(c.item, shade);
    ASSERT_TRUE(out);
    EXPECT_EQ(slashed(out->first), c.text);
    expect_near(out->second, c.box);
    for (const Box& b : seen) EXPECT_EQ(b, (Box{1, 1, 2, 2}));  // the path's box, not grown
  }
  // The same item read from a checked document.
  const auto doc_item = designer::parse_print_json(
      R"({"d":"M 1 1 L 2 1 L 2 2 Z","fill_rule":"evenodd","fill":{"c":0,"m":100,"y":50,"k":5},)"
      R"("stroke":{"ink":{"c":0,"m":0,"y":0,"k":100},"width_pt":1,"dash_pt":[4,2]}})");
  // The JSON gives no cap, join or miter limit, so the texts match only if these default to butt,
  // miter and 10. The index 1 depends on the order in which the cases were pushed.
  EXPECT_EQ(designer::designer_item_ops(designer::designer_vector_item_of(doc_item))->first,
            designer::designer_item_ops(cases[1].item)->first);
  // The second argument, 7, becomes the gradient's index, from which a shade callback can build
  // the name.
  const auto gradient_item = designer::designer_vector_item_of(designer::parse_print_json(
      R"({"d":"M0 0","fill":{"gradient":{"matrix":[1,0,0,1,0.5,0]}},"stroke":null})"), 7);
  ASSERT_TRUE(std::holds_alternative<designer::GradientFill>(gradient_item.fill));
  EXPECT_EQ(std::get<designer::GradientFill>(gradient_item.fill).index, 7u);
  EXPECT_EQ(std::get<designer::GradientFill>(gradient_item.fill).matrix, (Matrix{1, 0, 0, 1, 0.5, 0}));
  EXPECT_FALSE(gradient_item.stroke);
  // Nothing to paint: the path data is not even read.
  EXPECT_FALSE(designer::designer_item_ops({"not a path", "", std::monostate{}, std::nullopt}));
  auto bad = path_p();
  bad.d = "M 0 0 L";
  // Some paint is needed here, or the broken path data would be skipped as in the check above.
  bad.fill = designer::Ink{};
  EXPECT_THROW(designer::designer_item_ops(bad), designer::DesignerValueError);
  bad = path_p();
  // A gradient without a shade callback has no resource name to write, so it must throw.
  bad.fill = designer::GradientFill{};
  EXPECT_THROW(designer::designer_item_ops(bad), designer::DesignerValueError);
  bad = path_p();
  bad.stroke = black_stroke(1e308);
  // Each number is finite, but the growth of the box, half the width times the limit, overflows to
  // infinity.
  bad.stroke->miter_limit = 1e308;
  EXPECT_THROW(designer::designer_item_ops(bad), designer::DesignerValueError);
}

TEST(DesignerWrapOffsets, DrawsArtWhereverItReachesIntoThePage) {
  struct Case {
    double x0, x1, shift;
    std::vector<double> offsets;
  } cases[] = {
      {8, 12, 0, {-10, 0}}, {2, 3, 0, {0}},  {-1, 25, 0, {-20, -10, 0, 10}}, {0, 10, 0, {0}},
      {10, 11, 0, {-10}},   {-2, 0, 0, {10}}, {2, 3, 7.5, {-2.5, 7.5}},
  };
  // Each offset is the shift plus a whole number of page widths (10). Touching an edge does not
  // count: art from 10 to 11 gets -10 but not 0. With shift 7.5, art from 2 to 3 lands on 9.5 to
  // 10.5, so a second copy at -2.5 covers -0.5 to 0.5.
  for (const auto& c : cases) EXPECT_EQ(designer::designer_wrap_offsets(c.x0, c.x1, 10, c.shift), c.offsets) << c.x0;
  EXPECT_EQ(designer::designer_union({{0, 0, 1, 1}, {-1, 2, 0.5, 3}}), (Box{-1, 0, 1, 3}));
  // Hostile extents give an error instead of an endless loop or a loop over infinities.
  EXPECT_THROW(designer::designer_wrap_offsets(-1e300, 1e300, 1), designer::DesignerValueError);
  // Far from 0, where adding 1 to a double no longer changes it.
  EXPECT_THROW(designer::designer_wrap_offsets(1e20, 1e20 + 1, 10), designer::DesignerValueError);
  EXPECT_THROW(designer::designer_wrap_offsets(0, 1, 1e-300), designer::DesignerValueError);
  // Art 99998 pages wide needs the offsets -99997 to 0. That many are still returned, while the
  // 100000 of the next line are refused.
  EXPECT_EQ(designer::designer_wrap_offsets(0, 99998, 1).size(), 99998u);
  EXPECT_THROW(designer::designer_wrap_offsets(0, 100000, 1), designer::DesignerValueError);
  EXPECT_THROW(designer::designer_wrap_offsets(0, INFINITY, 1), designer::DesignerValueError);
  EXPECT_THROW(designer::designer_wrap_offsets(0, 1, 0), designer::DesignerValueError);
  EXPECT_THROW(designer::designer_wrap_offsets(0, 1, NAN), designer::DesignerValueError);
}

TEST(DesignerForm, GroupedAndPlainFormsDrawAcrossTheSeam) {
  QPDF pdf;
  pdf.emptyPDF();
  auto item = path_p();
  item.d = "M 0.8 0.25 L 1.2 0.25 L 1.2 0.75 L 0.8 0.75 Z";  // crosses the right edge of a 1 in page
  item.fill = designer::Ink{0, 100, 0, 0};
  auto [text, box] = *designer::designer_item_ops(item);
  auto plain = designer::designer_form(pdf, text, box, QPDFObjectHandle::newDictionary());
  auto grouped = designer::designer_form(pdf, text, box, QPDFObjectHandle::newDictionary(), true);
  EXPECT_TRUE(plain.isIndirect());
  EXPECT_FALSE(plain.getDict().hasKey("/Group"));
  // The form's content is already in page inches, so the cm before each Do is all that places it.
  EXPECT_FALSE(plain.getDict().hasKey("/Matrix"));
  EXPECT_EQ(plain.getDict().getKey("/Subtype").getName(), "/Form");
  EXPECT_EQ(grouped.getDict().getKey("/Group").unparse(),
            "<< /CS /DeviceCMYK /I false /K false /S /Transparency >>");

  // A 1 x 1 inch page in page inches (y down); the grouped form placed at every wrap offset.
  std::string content = "72 0 0 -72 0 72 cm";
  // The box runs from 0.8 to 1.2 on a page 1 wide, so the offsets are -1 and 0: one form object is
  // drawn twice, and the copy at -1 shows its part from 0 to 0.2.
  for (double off : designer::designer_wrap_offsets(box.x0, box.x1, 1.0))
    content += "\nq 1 0 0 1 " + designer::designer_num(off) + " 0 cm /F0 Do Q";
  auto resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
  resources.getKey("/XObject").replaceKey("/F0", grouped);
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 72 72] >>");
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
  pdf.addPage(pdf.makeIndirectObject(page), false);
  const std::string bytes = pdf::write_pdf_to_memory(pdf);

  QPDF back;
  // QPDF reads from this buffer without copying it, so bytes must outlive back.
  back.processMemoryFile("back", bytes.data(), bytes.size());
  auto form = pdf::pages_of(back).at(0).getKey("/Resources").getKey("/XObject").getKey("/F0");
  EXPECT_EQ(form.getDict().getKey("/BBox").unparse(), "[ 0.8 0.25 1.2 0.75 ]");
  EXPECT_EQ(form.getStreamData(qpdf_dl_all)->getSize(), text.size());

  auto doc = preview::open_raster_document_from_memory(bytes);
  auto bmp = doc->render(0, 1.0, preview::RenderMode::Print);
  const auto px = [&](int x, int y) { return bmp.row(y) + x * bmp.channels; };
  // One pixel is one point here: x 4 is about 0.06 in, inside the wrapped copy, and x 65 about
  // 0.90 in, inside the art itself. Magenta keeps red high and green low.
  for (int x : {4, 65}) {  // left of the seam (the wrapped copy) and right of it
    EXPECT_GT(px(x, 36)[0], 200) << x;
    EXPECT_LT(px(x, 36)[1], 100) << x;
  }
  EXPECT_EQ(px(36, 36)[1], 255);  // the middle of the page stays white
  EXPECT_EQ(px(4, 5)[1], 255);
}

}  // namespace
}  // namespace tollmark::test
