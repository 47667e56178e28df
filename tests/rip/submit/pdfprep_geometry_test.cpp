// Checks the geometry helpers that read PDF page boxes and rotation, and the adjustment that
// narrows pages to whole groups of 4 pixels. The PdfprepGeometry tests parse page dictionaries
// from text and need no file. The AdjustPdf tests write a small PDF into a temporary folder, run
// adjust_pdf on it, and compare the returned records and the boxes read back from the output.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "rip/submit/pdf_geometry.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::rip {
namespace {

QPDFObjectHandle page_dict(const std::string& text) { return QPDFObjectHandle::parse(text); }

// Takes the four numbers as stored on the page itself: nothing is inherited and reversed corners
// are not swapped, so a test sees what was really written.
Box read_box(QPDFObjectHandle page, const char* key) {
  auto a = page.getKey(key);
  return {a.getArrayItem(0).getNumericValue(), a.getArrayItem(1).getNumericValue(), a.getArrayItem(2).getNumericValue(),
          a.getArrayItem(3).getNumericValue()};
}

TEST(PdfprepGeometry, VisibleBox) {
  struct Case {
    const char* name;
    const char* page;
    Box want;
  };
  // The visible box is the crop box cut to the media box. A crop that shares no area with the
  // media, even one that touches its edge at x = 612, is ignored. With no media box, or an empty
  // one, the page counts as 612 by 792 points.
  const Case cases[] = {
      {"no crop box", "<< /MediaBox [0 0 612 792] >>", {0, 0, 612, 792}},
      {"crop inside", "<< /MediaBox [0 0 612 792] /CropBox [10 20 300 400] >>", {10, 20, 300, 400}},
      {"crop larger", "<< /MediaBox [0 0 612 792] /CropBox [-10 -10 700 900] >>", {0, 0, 612, 792}},
      {"crop outside", "<< /MediaBox [0 0 612 792] /CropBox [700 0 800 792] >>", {0, 0, 612, 792}},
      {"crop touching", "<< /MediaBox [0 0 612 792] /CropBox [612 0 700 792] >>", {0, 0, 612, 792}},
      {"reversed media", "<< /MediaBox [612 792 0 0] >>", {0, 0, 612, 792}},
      {"no media anywhere", "<< >>", {0, 0, 612, 792}},
      {"empty media", "<< /MediaBox [] >>", {0, 0, 612, 792}},
      {"media from parent", "<< /Parent << /MediaBox [0 0 100 200] >> >>", {0, 0, 100, 200}},
      {"crop from grandparent",
       "<< /MediaBox [0 0 612 792] /Parent << /Parent << /CropBox [5 5 50 50] >> >> >>",
       {5, 5, 50, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(visible_box(page_dict(c.page)), c.want);
  }
  EXPECT_THROW(visible_box(page_dict("<< /MediaBox [0 0 612] >>")), pdf::PdfError);
  EXPECT_THROW(visible_box(page_dict("<< /MediaBox [0 0 612 (x)] >>")), pdf::PdfError);
}

TEST(PdfprepGeometry, InheritanceStopsAfter64Levels) {
  std::string deep = "<< /MediaBox [0 0 10 10] >>";
  // Each pass moves the box one parent further up. After 64 passes it is out of reach; after 63 it
  // sits in the 64th dictionary, counting the page itself, and is still found.
  for (int i = 0; i < 64; ++i) deep = "<< /Parent " + deep + " >>";
  EXPECT_TRUE(inherited(page_dict(deep), "/MediaBox").isNull());
  std::string shallow = "<< /MediaBox [0 0 10 10] >>";
  for (int i = 0; i < 63; ++i) shallow = "<< /Parent " + shallow + " >>";
  EXPECT_FALSE(inherited(page_dict(shallow), "/MediaBox").isNull());
}

TEST(PdfprepGeometry, Rotation) {
  struct Case {
    const char* rotate;
    int want;
  };
  // The angle is brought into 0 to 359 and then lowered to a quarter turn: -90 gives 270, 450
  // gives 90, and 359 gives 270, not 0. A value that is no number counts as 0.
  const Case cases[] = {{"", 0},        {"/Rotate -90", 270}, {"/Rotate 450", 90}, {"/Rotate 45", 0},
                        {"/Rotate 135", 90}, {"/Rotate 359", 270}, {"/Rotate 90.7", 90}, {"/Rotate /Ninety", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotate);
    EXPECT_EQ(page_rotation(page_dict(std::string("<< /MediaBox [0 0 612 792] ") + c.rotate + " >>")), c.want);
  }
}

TEST(PdfprepGeometry, VisibleFrameToUserSpace) {
  const auto r90 = page_dict("<< /MediaBox [0 0 612 792] /Rotate 90 >>");
  EXPECT_EQ(visible_size(r90), (Size{792, 612}));
  // At 90 degrees the shown y runs against the user x axis: x = 612 - 500 = 112, and the shown x
  // of 3 becomes the user y.
  EXPECT_EQ(visible_to_user(r90, 3.0, 500.0), (Point{112.0, 3.0}));
  const auto r180 = page_dict("<< /MediaBox [0 0 612 792] /Rotate 180 >>");
  EXPECT_EQ(visible_to_user(r180, 0, 0), (Point{612.0, 792.0}));
  const auto r270 = page_dict("<< /MediaBox [0 0 612 792] /Rotate 270 >>");
  EXPECT_EQ(visible_to_user(r270, 10, 20), (Point{20.0, 782.0}));
  const auto cropped = page_dict("<< /MediaBox [0 0 612 792] /CropBox [100 100 300 400] >>");
  // Shown coordinates start at the corner of the crop box, so its origin of 100, 100 is added.
  EXPECT_EQ(visible_to_user(cropped, 1, 2), (Point{101.0, 102.0}));
}

TEST(PdfprepGeometry, TrimBoxesRight) {
  auto page = page_dict(
      "<< /MediaBox [0 0 612 792] /TrimBox [10 10 620 780] /BleedBox [620 10 5 780] /ArtBox [700 10 800 780] "
      "/Parent << /CropBox [0 0 700 792] >> >>");
  trim_boxes_right(page, 600);
  EXPECT_EQ(read_box(page, "/TrimBox"), (Box{10, 10, 600, 780}));
  // Stored right edge first: put in order, then trimmed.
  EXPECT_EQ(read_box(page, "/BleedBox"), (Box{5, 10, 600, 780}));
  // This box starts at 700, right of the limit of 600. Its right edge stops at its own left edge,
  // which gives zero width instead of a reversed box.
  EXPECT_EQ(read_box(page, "/ArtBox"), (Box{700, 10, 700, 780}));
  // The inherited crop box is neither copied to the page nor changed on the parent.
  EXPECT_FALSE(page.hasKey("/CropBox"));
  EXPECT_EQ(read_box(page.getKey("/Parent"), "/CropBox"), (Box{0, 0, 700, 792}));
  auto bad = page_dict("<< /TrimBox [1 2 3] >>");
  EXPECT_THROW(trim_boxes_right(bad, 600), pdf::PdfError);
}

class AdjustPdf : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Page handles resolve their objects through the QPDF they came from, so it lives in the fixture
  // and outlasts them.
  QPDF out_;
  QPDFObjectHandle written_page(const std::filesystem::path& p) {
    out_.processFile(p.string().c_str());
    return out_.getAllPages().at(0);
  }
};

TEST_F(AdjustPdf, LetterAt624IsTrimmedByOnePixel) {
  test::PageDef def;
  def.crop = test::Rect{0, 0, 612, 792};
  def.trim = test::Rect{9, 9, 603, 783};
  const auto in = test::one_page_pdf(dir_ / "in.pdf", def);
  const auto records = adjust_pdf(*platform::local_file_system(), in, dir_ / "out.pdf", "624x600");
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.page, 1);
  // 8.5 in at 623.724 dots per inch is 5301.65, so 5301 whole pixels, one more than a multiple of
  // 4. Without that pixel the width is 5300 / 623.724 = 8.497348 in, and a tolerance of 0.00001 in
  // makes it 8.497358. The 0.00264 in lost are 0.067 mm.
  EXPECT_DOUBLE_EQ(r.original_in, 8.5);
  EXPECT_DOUBLE_EQ(r.safe_in, 8.497358);
  EXPECT_DOUBLE_EQ(r.height_in, 11.0);
  EXPECT_DOUBLE_EQ(r.adjustment_mm, 0.067);
  EXPECT_TRUE(r.optimized);
  auto page = written_page(dir_ / "out.pdf");
  const Box media = read_box(page, "/MediaBox");
  EXPECT_NEAR(media.x1, 611.8098, 1e-4);
  EXPECT_EQ(std::floor(media.x1 / 72.0 * 623.724), 5300.0);
  EXPECT_NEAR(read_box(page, "/CropBox").x1, media.x1, 1e-9);
  EXPECT_DOUBLE_EQ(read_box(page, "/TrimBox").x1, 603.0);
  EXPECT_EQ(to_json(r).dump(), R"({"page":1,"original_in":8.5,"safe_in":8.497358,"height_in":11.0,"adjustment_mm":0.067,"optimized":true})");
}

TEST_F(AdjustPdf, WholeGroupsStayUntouchedButAreWritten) {
  test::PageDef def;
  // 5300 pixels are exactly 1325 groups of 4. The extra 0.0001 pt keeps rounding from dropping the
  // width to 5299 pixels.
  def.media = test::Rect{0, 0, 5300 / 623.724 * 72.0 + 0.0001, 792};
  const auto in = test::one_page_pdf(dir_ / "in.pdf", def);
  const auto records = adjust_pdf(*platform::local_file_system(), in, dir_ / "out.pdf", "624x600");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].optimized);
  EXPECT_EQ(records[0].safe_in, records[0].original_in);
  EXPECT_EQ(to_json(records[0])["adjustment_mm"], Json(0));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out.pdf"));
}

TEST_F(AdjustPdf, InheritedAndReversedMediaBoxes) {
  test::DocDef doc;
  test::PageDef inherits;
  inherits.media.reset();
  test::PageDef reversed;
  reversed.media = test::Rect{612, 792, 0, 0};
  doc.pages = {inherits, reversed};
  doc.parent_media = test::Rect{0, 0, 612, 792};
  test::build_pdf(doc, dir_ / "in.pdf");
  const auto records = adjust_pdf(*platform::local_file_system(), dir_ / "in.pdf", dir_ / "out.pdf", "624x600");
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    SCOPED_TRACE(r.page);
    EXPECT_TRUE(r.optimized);
    EXPECT_DOUBLE_EQ(r.safe_in, 8.497358);
  }
  out_.processFile((dir_ / "out.pdf").string().c_str());
  for (auto& page : out_.getAllPages()) {
    const Box media = read_box(page, "/MediaBox");
    EXPECT_EQ(media.x0, 0.0);
    EXPECT_NEAR(media.x1, 611.8098, 1e-4);
  }
}

TEST_F(AdjustPdf, RotatedPageIsTrimmedAlongItsOwnX) {
  test::PageDef def;
  def.rotate = 90;
  const auto in = test::one_page_pdf(dir_ / "in.pdf", def);
  const auto records = adjust_pdf(*platform::local_file_system(), in, dir_ / "out.pdf", "624x600");
  // The page is shown 11 in wide, but its width is still measured along the unturned x axis: 612 /
  // 72 = 8.5.
  EXPECT_DOUBLE_EQ(records.at(0).original_in, 8.5);
  EXPECT_DOUBLE_EQ(records.at(0).height_in, 11.0);
}

TEST_F(AdjustPdf, FailuresWriteNothing) {
  test::write_file(dir_ / "junk.pdf", "%PDF-1.4\nnot really");
  EXPECT_THROW(adjust_pdf(*platform::local_file_system(), dir_ / "junk.pdf", dir_ / "out.pdf", "624x600"), pdf::PdfError);
  const auto in = test::one_page_pdf(dir_ / "in.pdf");
  EXPECT_THROW(adjust_pdf(*platform::local_file_system(), in, dir_ / "out.pdf", "600x600"), std::out_of_range);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.pdf"));
}

}  // namespace
}  // namespace tollmark::rip
