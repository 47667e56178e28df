// Small PDFs and rasters are written to a temporary directory, run through the layer and upload
// code, then reopened with qpdf so that raw content streams, catalog entries and boxes can be
// compared. The expected matrices are exact text, so a change in number formatting fails here as
// surely as a change in geometry.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <fstream>

#include "prep/content_streams.hpp"
#include "prep/layer_masks.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/png.hpp"

namespace tollmark::prep {
namespace {

namespace fs = std::filesystem;

TEST(LayerMasks, OwnPathPutsEveryNonEmptyMaskOnEveryPage) {
  test::TestApp t;
  test::DocDef doc;
  test::PageDef a, b;
  a.content = test::fill_rect_gray(0, 0, 10, 10);
  // This box is 612 by 792 points with its corner off the origin, so the plate keeps the same
  // scale as on the other page but needs 10 and 20 as its translation.
  b.media = test::Rect{10, 20, 622, 812};
  doc.pages = {a, b};
  auto path = t.base_dir() / "art.pdf";
  test::build_pdf(doc, path);

  auto before = test::read_text(path);
  EXPECT_FALSE(engine_apply_auto_layer_masks(t.app(), path, {{"white", GrayImage(4, 4, 0)}}).has_value());
  EXPECT_EQ(test::read_text(path), before);  // nothing with ink: untouched

  // The varnish mask is all zero and must give no layer, which is why a single group is expected
  // below.
  std::map<std::string, GrayImage> masks{{"white", GrayImage(4, 4, 200)}, {"varnish", GrayImage(4, 4, 0)}};
  EXPECT_FALSE(engine_apply_auto_layer_masks(t.app(), path, masks).has_value());
  QPDF pdf;
  pdf.processFile(path.string().c_str());
  auto pages = pdf.getAllPages();
  EXPECT_EQ(test::content_streams(pages[0]).back(),
            "/OC /OC_White BDC\nq /GS_OP gs 612.0000 0 0 792.0000 0.0000 0.0000 cm /ZOZivoV Do Q\nEMC");
  EXPECT_EQ(test::content_streams(pages[1]).back(),
            "/OC /OC_White BDC\nq /GS_OP gs 612.0000 0 0 792.0000 10.0000 20.0000 cm /ZOZivoV Do Q\nEMC");
  EXPECT_EQ(test::content_streams(pages[1]).size(), 1u);  // no content of its own: only the plate
  EXPECT_EQ(pdf.getRoot().getKey("/OCProperties").getKey("/OCGs").getArrayNItems(), 1);

  auto verdict = engine_verify_prepped(t.app(), path);
  EXPECT_TRUE(verdict["passed"].is_null());
  EXPECT_TRUE(verdict["error"].is_string());
}

TEST(LayerMasks, RasterUploadBecomesAFittedCentredPage) {
  test::TestApp t;
  auto png = t.base_dir() / "a.png";
  std::ofstream(png, std::ios::binary) << util::encode_png_rgb(3000, 1500, std::vector<uint8_t>(3000 * 1500 * 3, 50));
  auto out = t.base_dir() / "a.pdf";
  EXPECT_TRUE(lab_image_to_pdf(t.app().files(), png, out, 4, 4));
  QPDF pdf;
  pdf.processFile(out.string().c_str());
  auto page = pdf.getAllPages().at(0);
  // The 2:1 image fills the 288 point width, is 144 high, and (288 - 144) / 2 = 72 centres it.
  EXPECT_EQ(test::content_streams(page).at(0), "q 288.0000 0 0 144.0000 0.0000 72.0000 cm /Im0 Do Q");
  EXPECT_EQ(page.getKey("/MediaBox").getArrayItem(2).getNumericValue(), 288);
}

}  // namespace
}  // namespace tollmark::prep
