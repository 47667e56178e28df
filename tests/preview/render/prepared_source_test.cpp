// Checks which source the rasteriser gets for a page preview: the PDF's own path and page number,
// or an in-memory PDF holding that one page. Both tests call prepared_preview_source and tell the
// outcomes apart by whether pdf_bytes is set. For direct pages, a bitmap drawn from the file is
// compared with one drawn from a freshly made copy. For the others, the tests check that a copy
// was chosen and that its page number is 0.
#define POINTERHOLDER_TRANSITION 4
// The prepared source of a page preview: which pages the rasteriser reads from the file itself,
// and that those draw exactly what their one-page copy draws.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "preview/rasteriser.hpp"
#include "preview/render/prepared_source.hpp"
#include "preview/render/upright_page.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::preview {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// The scale is the wanted height over the page's own height: a page 100 units high drawn at 50
// gets a scale of 0.5.
Bitmap draw(const PreparedSource& source, double height) {
  auto doc = source.pdf_bytes ? open_raster_document_from_memory(*source.pdf_bytes)
                              : open_raster_document(source.render_path);
  const int page = source.render_page;
  return doc->render(page, height / doc->page_height(page), RenderMode::View);
}

// Leaves render_page at its default, which has to name the only page of the copy, whatever page
// number was asked for.
Bitmap draw_copy(const fs::path& pdf, int page, double height) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processFile(pdf.c_str());
  PreparedSource copy;
  copy.pdf_bytes = single_page_bytes(q, page);
  return draw(copy, height);
}

TEST(PreparedSource, PagesReadFromTheFileDrawWhatTheirOnePageCopyDraws) {
  // The row with page 2 shows that the page number is handed on; with page 0 alone, a source that
  // always said 0 would pass.
  struct Case {
    const char* file;
    int page;
  } cases[] = {{"annotated_pdf.pdf", 0},       {"cmyk-image.pdf", 0},     {"google-doc-document.pdf", 0},
               {"grayscale-image.pdf", 0},     {"inline-image.pdf", 0},   {"imagemagick-CCITTFaxDecode.pdf", 0},
               {"minimal-document.pdf", 0},    {"pdflatex-4-pages.pdf", 2}, {"pdflatex-image.pdf", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path pdf = fs::path(TOLLMARK_CORPUS_DIR) / c.file;
    // A layer name to hide does not matter in a document without layers.
    for (const std::set<std::string>& hide : {std::set<std::string>{}, std::set<std::string>{"White"}}) {
      auto source = prepared_preview_source(pdf, c.page, hide, HIDE_MODE_OCG);
      ASSERT_FALSE(source.pdf_bytes);
      EXPECT_EQ(source.render_path, pdf);
      EXPECT_EQ(source.render_page, c.page);
      const Bitmap direct = draw(source, 120);
      const Bitmap copy = draw_copy(pdf, c.page, 120);
      EXPECT_EQ(direct.width, copy.width);
      EXPECT_EQ(direct.height, copy.height);
      // Compared inside EXPECT_TRUE so that a mismatch does not try to print the pixel buffers.
      EXPECT_TRUE(direct.pixels == copy.pixels);
    }
  }
}

TEST(PreparedSource, TurnedPagesHiddenInksAndPlatesGoThroughTheCopy) {
  test::TempDir dir;
  test::PageDef plain;
  plain.media = test::Rect{0, 0, 200, 100};
  plain.content = test::fill_rect_gray(10, 10, 50, 50, 0.2);
  test::PageDef turned = plain;
  turned.rotate = 90;
  test::DocDef inherited;
  inherited.pages = {plain};
  // Here the rotation is set on the page's parent, so looking at the page's own entries alone
  // would take this page for an unturned one.
  inherited.parent_rotate = 270;
  test::build_pdf(inherited, dir / "inherited.pdf");
  test::DocDef layered;
  layered.pages = {plain};
  layered.layers = {test::LayerDef{"Artwork", false}};
  layered.pages[0].layers = {0};
  test::build_pdf(layered, dir / "layered.pdf");
  // The initialiser itself writes plain.pdf and turned.pdf, so they exist before the loop starts
  // and the other rows can name them by path.
  struct Case {
    fs::path pdf;
    std::set<std::string> hide;
    std::string mode;
    bool direct;
  } cases[] = {
      {test::one_page_pdf(dir / "plain.pdf", plain), {}, HIDE_MODE_INK, true},
      {dir / "plain.pdf", {"Cyan"}, HIDE_MODE_INK, false},
      {dir / "plain.pdf", {"Cyan"}, "separation", false},
      {test::one_page_pdf(dir / "turned.pdf", turned), {}, HIDE_MODE_OCG, false},
      {dir / "inherited.pdf", {}, HIDE_MODE_OCG, false},
      {dir / "layered.pdf", {}, HIDE_MODE_OCG, true},
      {dir / "layered.pdf", {"Artwork"}, HIDE_MODE_OCG, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pdf.filename().string() + " " + c.mode + " " + std::to_string(c.hide.size()));
    auto source = prepared_preview_source(c.pdf, 0, c.hide, c.mode);
    EXPECT_EQ(!source.pdf_bytes, c.direct);
    if (!c.direct) {
      EXPECT_EQ(source.render_page, 0);
    }
  }
  // The turned page comes upright: wider than tall, as drawn.
  auto turned_source = prepared_preview_source(dir / "turned.pdf", 0, {}, HIDE_MODE_OCG);
  // The page is 200 by 100 before its quarter turn. Upright at height 50 it is about 100 wide;
  // still turned, it would be about 25 wide and fail the check below.
  const Bitmap upright = draw(turned_source, 50);
  EXPECT_GT(upright.width, upright.height);
}

}  // namespace
}  // namespace tollmark::preview
