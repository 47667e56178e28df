// Gradient inks and functions, shadings and the angle mesh: object tables read back with QPDF and a
// page painted with each kind, rendered.
#include <gtest/gtest.h>

#include <cmath>

#include "designer/print_doc/gradients.hpp"
#include "designer/print_doc/vector_items.hpp"
#include "pdf/qpdf_io.hpp"
#include "preview/rasteriser.hpp"

namespace tollmark::test {
namespace {

using designer::Box;
using designer::GradientStop;
using Ink = std::array<double, 4>;

void expect_ink(const Ink& got, const Ink& want) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "channel " << i;
}

TEST(DesignerGradientInk, BlendsBetweenNeighboursWithHardStepsAtSharedPositions) {
  // Inks A, B, C, D as black 10, 20, 30, 40 percent.
  const std::vector<GradientStop> stops{{0, 0, 0, 0, 10}, {0.5, 0, 0, 0, 20}, {0.5, 0, 0, 0, 30}, {1, 0, 0, 0, 40}};
  const auto inks = designer::designer_stop_inks(stops);
  struct Case {
    double t, k;
  } cases[] = {{-1, 0.1}, {0, 0.1}, {0.25, 0.15}, {0.5, 0.3}, {0.75, 0.35}, {1, 0.4}, {2, 0.4}};
  for (const auto& c : cases) expect_ink(designer::designer_gradient_ink(inks, c.t), {0, 0, 0, c.k});
  EXPECT_NEAR(designer::designer_gradient_ink(inks, 0.4999999)[3], 0.2, 1e-6);
  // Three stops at one position: the first wins there, the last above it, the middle nowhere.
  const auto same = designer::designer_stop_inks({{0.5, 0, 0, 0, 10}, {0.5, 0, 0, 0, 20}, {0.5, 0, 0, 0, 30}});
  EXPECT_EQ(designer::designer_gradient_ink(same, 0.5)[3], 0.1);
  EXPECT_EQ(designer::designer_gradient_ink(same, 0.6)[3], 0.3);
  EXPECT_EQ(designer::designer_stop_inks({{0, 12.5, 0, 0, 0}})[0].ink[0], 0.125);
}

TEST(DesignerGradientFunction, WritesOnePieceAsType2AndSeveralAsStitching) {
  struct Case {
    const char* name;
    std::vector<GradientStop> stops;
    std::string function;
  } cases[] = {
      {"0 to 1", {{0, 0, 0, 0, 0}, {1, 100, 0, 0, 33.3333333}},
       "<< /C0 [ 0 0 0 0 ] /C1 [ 1 0 0 0.333333 ] /Domain [ 0 1 ] /FunctionType 2 /N 1 >>"},
      {"0.2 to 0.8", {{0.2, 0, 0, 0, 0}, {0.8, 0, 0, 0, 100}},
       "<< /Bounds [ 0.2 0.8 ] /Domain [ 0 1 ] /Encode [ 0 1 0 1 0 1 ] /FunctionType 3 /Functions [ "
       "<< /C0 [ 0 0 0 0 ] /C1 [ 0 0 0 0 ] /Domain [ 0 1 ] /FunctionType 2 /N 1 >> "
       "<< /C0 [ 0 0 0 0 ] /C1 [ 0 0 0 1 ] /Domain [ 0 1 ] /FunctionType 2 /N 1 >> "
       "<< /C0 [ 0 0 0 1 ] /C1 [ 0 0 0 1 ] /Domain [ 0 1 ] /FunctionType 2 /N 1 >> ] >>"},
      {"all at 0", {{0, 0, 0, 0, 10}, {0, 0, 0, 0, 20}},
       "<< /C0 [ 0 0 0 0.2 ] /C1 [ 0 0 0 0.2 ] /Domain [ 0 1 ] /FunctionType 2 /N 1 >>"},
      {"bounds rounded", {{0, 0, 0, 0, 0}, {0.1234561, 0, 0, 0, 0}, {0.1234564, 0, 0, 0, 0}, {1, 0, 0, 0, 0}},
       "<< /Bounds [ 0.123456 0.123456 ] /Domain [ 0 1 ] /Encode [ 0 1 0 1 0 1 ] /FunctionType 3 /Functions [ "
       "<< /C0 [ 0 0 0 0 ] /C1 [ 0 0 0 0 ] /Domain [ 0 1 ] /FunctionType 2 /N 1 >> "
       "<< /C0 [ 0 0 0 0 ] /C1 [ 0 0 0 0 ] /Domain [ 0 1 ] /FunctionType 2 /N 1 >> "
       "<< /C0 [ 0 0 0 0 ] /C1 [ 0 0 0 0 ] /Domain [ 0 1 ] /FunctionType 2 /N 1 >> ] >>"},
  };
  for (const auto& c : cases) {
    QPDF pdf;
    pdf.emptyPDF();
    auto f = designer::designer_gradient_function(pdf, c.stops);
    EXPECT_TRUE(f.isIndirect()) << c.name;
    EXPECT_EQ(f.unparseResolved(), c.function) << c.name;
  }
}

designer::Gradient gradient_of(const char* type, double fx, double fy, double tx, double ty) {
  return {type, fx, fy, tx, ty, {{0, 0, 0, 0, 0}, {1, 0, 100, 0, 0}}, std::nullopt};
}

// Inflated mesh data of a type 4 shading.
std::string mesh_data(QPDFObjectHandle mesh) {
  auto buffer = mesh.getStreamData(qpdf_dl_all);
  return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

uint32_t be32(const std::string& d, size_t at) {
  return (uint32_t(uint8_t(d[at])) << 24) | (uint32_t(uint8_t(d[at + 1])) << 16) | (uint32_t(uint8_t(d[at + 2])) << 8) |
         uint8_t(d[at + 3]);
}
uint16_t be16(const std::string& d, size_t at) { return uint16_t((uint8_t(d[at]) << 8) | uint8_t(d[at + 1])); }

TEST(DesignerShading, AxialRadialAndTheAngleMesh) {
  QPDF pdf;
  pdf.emptyPDF();
  auto axial = designer::designer_shading(pdf, gradient_of("linear", 0, 0, 2, 0), {});
  EXPECT_EQ(axial.getKey("/ShadingType").getIntValue(), 2);
  EXPECT_EQ(axial.getKey("/Coords").unparse(), "[ 0 0 2 0 ]");
  EXPECT_EQ(axial.getKey("/Extend").unparse(), "[ true true ]");
  EXPECT_TRUE(axial.getKey("/Function").isIndirect());
  auto radial = designer::designer_shading(pdf, gradient_of("radial", 0, 0, 2, 0), {});
  EXPECT_EQ(radial.getKey("/Coords").unparse(), "[ 0 0 0 0 0 2 ]");
  EXPECT_EQ(radial.getKey("/ShadingType").getIntValue(), 3);
  const size_t objects = pdf.getAllObjects().size();
  for (const char* type : {"linear", "radial"}) {
    try {
      designer::designer_shading(pdf, gradient_of(type, 1, 1, 1, 1), {});
      ADD_FAILURE() << type;
    } catch (const designer::DesignerGradientError& e) {
      EXPECT_STREQ(e.what(), "from and to at one point");
    }
  }
  EXPECT_EQ(pdf.getAllObjects().size(), objects);  // nothing added by a refused gradient

  // Angle: from = to starts along +x; the box (-1, -1, 1, 1) sets the reach.
  auto mesh = designer::designer_shading(pdf, gradient_of("angle", 0, 0, 0, 0), {-1, -1, 1, 1});
  EXPECT_EQ(mesh.getDict().getKey("/ShadingType").getIntValue(), 4);
  EXPECT_EQ(mesh.getDict().getKey("/Filter").getName(), "/FlateDecode");
  const double reach = 1.01 * std::sqrt(2.0) + 0.01;
  auto decode = mesh.getDict().getKey("/Decode");
  EXPECT_NEAR(decode.getArrayItem(0).getNumericValue(), -reach, 1e-9);
  EXPECT_NEAR(decode.getArrayItem(1).getNumericValue(), reach, 1e-9);
  EXPECT_EQ(decode.getArrayNItems(), 12);
  const std::string data = mesh_data(mesh);
  ASSERT_EQ(data.size(), 36720u);
  // Wedge 0's first rim vertex: +x at the reach, ink at 0; wedge 719's second rim vertex: the same
  // point, ink at 1 (magenta 65535).
  EXPECT_EQ(be32(data, 17 + 1), 4294967295u);
  EXPECT_EQ(be32(data, 17 + 5), 2147483648u);
  EXPECT_EQ(be16(data, 17 + 11), 0);
  const size_t last = 36720 - 17;
  EXPECT_EQ(be32(data, last + 1), 4294967295u);
  EXPECT_EQ(be16(data, last + 11), 65535);
  // A box that is the centre alone: the reach is 0.01.
  auto dot = designer::designer_angle_mesh(pdf, gradient_of("angle", 3, 4, 5, 4), {3, 4, 3, 4});
  EXPECT_NEAR(dot.getDict().getKey("/Decode").getArrayItem(1).getNumericValue(), 3.01, 1e-9);
  // A matrix scaling by 2: the box is measured in the gradient's own (halved) space.
  auto scaled = gradient_of("angle", 0, 0, 1, 0);
  scaled.matrix = designer::Matrix{2, 0, 0, 2, 0, 0};
  auto big = designer::designer_shading(pdf, scaled, {-2, -2, 2, 2});
  EXPECT_NEAR(big.getDict().getKey("/Decode").getArrayItem(1).getNumericValue(), reach, 1e-9);
}

// A 1 x 1 inch page whose square item (0.1 to 0.9 in) is filled with the gradient; the page's pixels.
preview::Bitmap painted(const designer::Gradient& g) {
  QPDF pdf;
  pdf.emptyPDF();
  auto shadings = QPDFObjectHandle::newDictionary();
  designer::VectorItem item{"M 0.1 0.1 L 0.9 0.1 L 0.9 0.9 L 0.1 0.9 Z", "", designer::GradientFill{0, g.matrix}, std::nullopt};
  auto shade = [&](const designer::GradientFill&, const Box& box) {
    shadings.replaceKey("/Sh0", designer::designer_shading(pdf, g, box));
    return std::string("Sh0");
  };
  auto [text, box] = *designer::designer_item_ops(item, shade);
  auto resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/Shading", shadings);
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 72 72] >>");
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "72 0 0 -72 0 72 cm\n" + text));
  pdf.addPage(pdf.makeIndirectObject(page), false);
  return preview::open_raster_document_from_memory(pdf::write_pdf_to_memory(pdf))->render(0, 1.0, preview::RenderMode::Print);
}

TEST(DesignerShading, EachKindPaintsItsColoursInsideTheClip) {
  const auto green = [](const preview::Bitmap& b, int x, int y) { return int(b.row(y)[x * b.channels + 1]); };
  // Linear from white at x 0.1 to magenta at x 0.9: green falls from left to right.
  auto linear = painted(gradient_of("linear", 0.1, 0.5, 0.9, 0.5));
  EXPECT_GT(green(linear, 10, 36), 200);
  EXPECT_LT(green(linear, 62, 36), 80);
  EXPECT_EQ(green(linear, 2, 36), 255);  // outside the clip
  // Radial about the centre: white in the middle, magenta at the corners.
  auto radial = painted(gradient_of("radial", 0.5, 0.5, 0.9, 0.5));
  EXPECT_GT(green(radial, 36, 36), 200);
  EXPECT_LT(green(radial, 63, 63), 80);
  // Angle starting along +x from the centre: white just below the start line (the start of the
  // turn, y down), magenta just above it (the end of the turn).
  auto angle = painted(gradient_of("angle", 0.5, 0.5, 0.9, 0.5));
  EXPECT_GT(green(angle, 60, 38), 200);
  EXPECT_LT(green(angle, 60, 33), 80);
}

}  // namespace
}  // namespace tollmark::test
