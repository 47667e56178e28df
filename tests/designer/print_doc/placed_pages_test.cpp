// Placed PDF pages as forms: turns and boxes to the unit-square matrix, the refusals, and a turned
// page drawn into a layer box and rendered.
#include <gtest/gtest.h>

#include "designer/print_doc/geometry.hpp"
#include "designer/print_doc/pdf_number.hpp"
#include "designer/print_doc/placed_pages.hpp"
#include "designer/print_doc/print_error.hpp"
#include "pdf/qpdf_io.hpp"
#include "preview/rasteriser.hpp"

namespace tollmark::test {
namespace {

using designer::Matrix;

// A placed file of one page with the given extra page entries; the page paints a black square in
// its top-left corner as a viewer shows it unturned (x 0..100, y 692..792 of a 612 x 792 page).
std::string placed_file(const std::string& entries) {
  QPDF src;
  src.emptyPDF();
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> " + entries + " >>");
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&src, "0 0 0 1 k 0 692 100 100 re f"));
  src.addPage(src.makeIndirectObject(page), false);
  return pdf::write_pdf_to_memory(src);
}

// The placed file opened, beside an empty output document.
struct Placed {
  explicit Placed(const std::string& entries) : bytes(placed_file(entries)) {
    src.processMemoryFile("placed", bytes.data(), bytes.size());
    out.emptyPDF();
  }
  std::string bytes;
  QPDF src, out;
};

TEST(DesignerPdfForm, MapsTheUprightPageOntoTheUnitSquare) {
  struct Case {
    std::string entries;
    Matrix to_unit;
    const char* bbox;
  } cases[] = {
      {"", {1 / 612.0, 0, 0, 1 / 792.0, 0, 0}, "[ 0 0 612 792 ]"},
      {"/Rotate 90", {0, -1 / 612.0, 1 / 792.0, 0, 0, 1}, "[ 0 0 612 792 ]"},
      {"/Rotate 450", {0, -1 / 612.0, 1 / 792.0, 0, 0, 1}, "[ 0 0 612 792 ]"},
      {"/Rotate 180", {-1 / 612.0, 0, 0, -1 / 792.0, 1, 1}, "[ 0 0 612 792 ]"},
      {"/Rotate 270", {0, 1 / 612.0, -1 / 792.0, 0, 1, 0}, "[ 0 0 612 792 ]"},
      {"/Rotate -90", {0, 1 / 612.0, -1 / 792.0, 0, 1, 0}, "[ 0 0 612 792 ]"},
      {"/CropBox [36 36 576 756]", {1 / 540.0, 0, 0, 1 / 720.0, -1 / 15.0, -1 / 20.0}, "[ 36 36 576 756 ]"},
      {"/CropBox [576 756 36 36]", {1 / 540.0, 0, 0, 1 / 720.0, -1 / 15.0, -1 / 20.0}, "[ 36 36 576 756 ]"},
      {"/CropBox []", {1 / 612.0, 0, 0, 1 / 792.0, 0, 0}, "[ 0 0 612 792 ]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    Placed p(c.entries);
    QPDF& src = p.src;
    QPDF& out = p.out;
    auto [form, to_unit] = designer::designer_pdf_form(out, src, 1, "layers[4]");
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(to_unit[i], c.to_unit[i], 1e-12) << i;
    EXPECT_EQ(form.getOwningQPDF(), &out);
    EXPECT_FALSE(form.getDict().hasKey("/Matrix"));
    EXPECT_EQ(form.getDict().getKey("/BBox").unparse(), c.bbox);
  }
}

TEST(DesignerPdfForm, RefusesMissingPagesOddTurnsAndBoxesWithoutArea) {
  struct Case {
    std::string entries;
    long long page;
    const char* why;
  } cases[] = {
      {"", 0, "no such page in the file"},
      {"", 2, "no such page in the file"},
      {"/Rotate 45", 1, "a page turned by a multiple of 90 degrees"},
      {"/Rotate /Ninety", 1, "a page turned by a multiple of 90 degrees"},
      {"/CropBox [0 0 0 792]", 1, "a page without a usable box"},
      {"/CropBox [0 0 (a) 792]", 1, "a page without a usable box"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    Placed p(c.entries);
    QPDF& src = p.src;
    QPDF& out = p.out;
    const size_t before = out.getAllObjects().size();
    try {
      designer::designer_pdf_form(out, src, c.page, "layers[4]");
      ADD_FAILURE() << "accepted";
    } catch (const designer::DesignerPrintError& e) {
      EXPECT_EQ(e.field(), "layers[4].page");
      EXPECT_EQ(e.why(), c.why);
    }
    EXPECT_EQ(out.getAllObjects().size(), before);
  }
}

TEST(DesignerPdfForm, ATurnedPageStandsUprightInItsLayerBox) {
  // The page turned by 90: as a viewer shows it, the black square sits at its top-right corner.
  Placed p("/Rotate 90");
  QPDF& src = p.src;
  QPDF& out = p.out;
  auto [form, to_unit] = designer::designer_pdf_form(out, src, 1, "layers[0]");
  // A 2 x 1 inch page; the layer box fills it (792 x 612 upright is wider than tall).
  auto [box_m, bounds] = designer::designer_box_matrix({0, 0, 2, 1.5454545});
  auto resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
  resources.getKey("/XObject").replaceKey("/P0", form);
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 144 111.27] >>");
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(
                                   &out, "72 0 0 -72 0 111.27 cm q " +
                                             designer::designer_cm(designer::designer_concat(box_m, to_unit)) +
                                             " /P0 Do Q"));
  out.addPage(out.makeIndirectObject(page), false);
  auto bmp = preview::open_raster_document_from_memory(pdf::write_pdf_to_memory(out))
                 ->render(0, 1.0, preview::RenderMode::Print);
  const auto grey = [&](int x, int y) { return int(bmp.row(y)[x * bmp.channels]); };
  EXPECT_LT(grey(140, 3), 60);   // top right: the square
  EXPECT_EQ(grey(3, 3), 255);     // top left
  EXPECT_EQ(grey(140, 100), 255);  // bottom right
}

}  // namespace
}  // namespace tollmark::test
