#include <gtest/gtest.h>

#include "preview/rasteriser.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace tollmark::preview {
namespace {

TEST(Rasteriser, RendersPageAsShown) {
  test::TempDir dir;
  test::PageDef def;
  def.media = test::Rect{0, 0, 200, 100};
  def.rotate = 90;
  def.content = test::fill_rect_gray(0, 0, 50, 100, 0.0);  // the left quarter, black
  const auto path = test::one_page_pdf(dir / "p.pdf", def);
  auto doc = open_raster_document(path);
  ASSERT_EQ(doc->page_count(), 1);
  EXPECT_DOUBLE_EQ(doc->page_width(0), 100.0);
  EXPECT_DOUBLE_EQ(doc->page_height(0), 200.0);
  const Bitmap b = doc->render(0, 2.0, RenderMode::View);
  EXPECT_EQ(b.width, 200);
  EXPECT_EQ(b.height, 400);
  // Turned clockwise, the left quarter of the page is now its top quarter.
  EXPECT_EQ(b.row(10)[0], 0);
  EXPECT_EQ(b.row(390)[0], 255);
}

TEST(Rasteriser, OpensFromMemoryAndReportsFailures) {
  test::TempDir dir;
  const auto path = test::one_page_pdf(dir / "p.pdf");
  auto doc = open_raster_document_from_memory(*util::read_file(path));
  EXPECT_EQ(doc->page_count(), 1);
  const Bitmap b = doc->render(0, 0.5, RenderMode::Print);
  EXPECT_EQ(b.width, 306);
  EXPECT_THROW(doc->render(3, 1.0, RenderMode::View), RasterError);
  EXPECT_THROW(open_raster_document(dir / "missing.pdf"), RasterError);
  EXPECT_THROW(open_raster_document_from_memory("not a pdf"), RasterError);
}

}  // namespace
}  // namespace tollmark::preview
