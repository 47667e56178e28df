// Checks how an artboard's layout is drawn into a one-page PDF: the exact content text, the
// refusal of malformed entries, and the colours of JPEG elements. The fixture makes an artboard
// through the server and puts source files straight into its folder; the tests pass
// build_composite a JSON list naming them and read the PDF back. Placement is compared as text,
// while the JPEG tests inspect the embedded image with qpdf and then read rendered pixels. The
// macro has to stand before the qpdf headers, which read it.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <vips/vips8>

#include "artboard_fixture.hpp"
#include "pdf/memory_open.hpp"
#include "prep/artboard/composite.hpp"
#include "prep/pdf_pages.hpp"
#include "preview/render/image_codec.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;
namespace {

// Element centres are in points from the artboard's top left, while PDF counts y from the bottom:
// on the 4 x 4 in board of content(), 288 pt high, cy 100 becomes 188.
class Composite : public ArtboardTest {
 protected:
  // The base SetUp goes first, since new_artboard posts to the App. A PDF image fills a unit
  // square, so the PNG's 4 x 2 px do not enter the expected matrices.
  void SetUp() override {
    ArtboardTest::SetUp();
    board_ = new_artboard();
    dir_ = board_dir(board_);
    write_png_rgba(app().files(), solid(4, 2, {200, 0, 0, 255}), dir_ / "el_r.png");
  }
  // The angle is left out at zero, so the unturned cases also cover an entry without angle_deg.
  Json entry(const std::string& id, double cx, double cy, double w, double h, double angle = 0) {
    Json e = {{"elem_id", id}, {"cx_pts", cx}, {"cy_pts", cy}, {"w_pts", w}, {"h_pts", h}};
    if (angle != 0) e["angle_deg"] = angle;
    return e;
  }
  std::string content(const Json& elements, std::optional<PrintableBand> band = std::nullopt) {
    build_composite(app(), board_, 4, 4, elements, dir_ / "c.pdf", band);
    return test::page_content_text(dir_ / "c.pdf");
  }
  std::string board_;
  fs::path dir_;
};

TEST_F(Composite, ContentTextAndPlacementMatrices) {
  // Both boxes measure 612 x 792 and only the second starts away from the origin, so the two cases
  // share a scale and differ in offset alone.
  test::write_file(dir_ / "el_p.pdf", pdf_bytes({0, 0, 612, 792}, test::fill_rect_gray(0, 0, 10, 10)));
  test::write_file(dir_ / "el_cropped.pdf", pdf_bytes({100, 50, 712, 842}, test::fill_rect_gray(100, 50, 10, 10)));
  struct Case {
    const char* name;
    Json elements;
    std::optional<PrintableBand> band;
    std::string text;
  };
  // The text is compared whole, so the sign of the zero counts: the second number is -72 at a
  // quarter turn and a negative zero at none.
  const std::string m0 = "72.000000 -0.000000 0.000000 36.000000 ";
  // Plain: 144 - 36 = 108 and 288 - 100 - 18 = 170. The cropped box starts at x 100 and is scaled
  // by 72 / 612, so x becomes 108 - 11.764706 = 96.235294. What hangs over a side is drawn again
  // 288 pt away: -26 gives 262, and a 400 pt element from -56 to 344 gets copies at 232 and -344.
  // An id without a file is skipped but uses up its number, hence TMEl2. A band 0.0005 pt short of
  // the full height sets no clip, and zero width is drawn as 0.01 about the same centre.
  const Case cases[] = {
      {"plain", Json::array({entry("r", 144, 100, 72, 36)}), {}, "q " + m0 + "108.000000 170.000000 cm /TMEl0 Do Q"},
      {"quarter turn", Json::array({entry("r", 144, 100, 72, 36, 90)}), {},
       "q 0.000000 -72.000000 36.000000 0.000000 126.000000 224.000000 cm /TMEl0 Do Q"},
      {"thirty degrees", Json::array({entry("r", 144, 100, 72, 36, 30)}), {},
       "q 62.353829 -36.000000 18.000000 31.176915 103.823085 190.411543 cm /TMEl0 Do Q"},
      {"pdf source", Json::array({entry("p", 144, 100, 72, 36)}), {},
       "q 0.117647 -0.000000 0.000000 0.045455 108.000000 170.000000 cm /TMEl0 Do Q"},
      {"cropped source box moved by its corner", Json::array({entry("cropped", 144, 100, 72, 36)}), {},
       "q 0.117647 -0.000000 0.000000 0.045455 96.235294 167.727273 cm /TMEl0 Do Q"},
      {"wraps right", Json::array({entry("r", 10, 100, 72, 36)}), {},
       "q " + m0 + "-26.000000 170.000000 cm /TMEl0 Do Q q " + m0 + "262.000000 170.000000 cm /TMEl0 Do Q"},
      {"touching the edge is not repeated", Json::array({entry("r", 36, 100, 72, 36)}), {},
       "q " + m0 + "0.000000 170.000000 cm /TMEl0 Do Q"},
      {"wider than the artboard", Json::array({entry("r", 144, 100, 400, 36)}), {},
       "q 400.000000 -0.000000 0.000000 36.000000 -56.000000 170.000000 cm /TMEl0 Do Q "
       "q 400.000000 -0.000000 0.000000 36.000000 232.000000 170.000000 cm /TMEl0 Do Q "
       "q 400.000000 -0.000000 0.000000 36.000000 -344.000000 170.000000 cm /TMEl0 Do Q"},
      {"band clip", Json::array({entry("r", 144, 100, 72, 36)}), PrintableBand{36, 252},
       "q 0 36.000000 288.000000 216.000000 re W n " + m0 + "108.000000 170.000000 cm /TMEl0 Do Q"},
      {"band near the full height", Json::array({entry("r", 144, 100, 72, 36)}), PrintableBand{0, 287.9995},
       "q " + m0 + "108.000000 170.000000 cm /TMEl0 Do Q"},
      {"skipped keeps numbers", Json::array({entry("r", 144, 100, 72, 36), entry("gone", 1, 1, 1, 1), entry("r", 144, 100, 72, 36)}),
       {}, "q " + m0 + "108.000000 170.000000 cm /TMEl0 Do Q q " + m0 + "108.000000 170.000000 cm /TMEl2 Do Q"},
      {"nothing", Json::array(), {}, "q Q"},
      {"zero width", Json::array({entry("r", 144, 100, 0, 36)}), {},
       "q 0.010000 -0.000000 0.000000 36.000000 143.995000 170.000000 cm /TMEl0 Do Q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(content(c.elements, c.band), c.text);
  }
}

// Covers a missing height, a number as id, text as a coordinate and a null angle; a null is
// refused although a missing angle is accepted.
TEST_F(Composite, WronglyTypedEntriesAreRefusedAndLeaveTheFormerFile) {
  content(Json::array({entry("r", 144, 100, 72, 36)}));
  const std::string before = test::read_text(dir_ / "c.pdf");
  for (Json bad : {Json{{"elem_id", "r"}, {"cx_pts", 1}, {"cy_pts", 1}, {"w_pts", 1}},
                   Json{{"elem_id", 5}, {"cx_pts", 1}, {"cy_pts", 1}, {"w_pts", 1}, {"h_pts", 1}},
                   Json{{"elem_id", "r"}, {"cx_pts", "x"}, {"cy_pts", 1}, {"w_pts", 1}, {"h_pts", 1}},
                   Json{{"elem_id", "r"}, {"cx_pts", 1}, {"cy_pts", 1}, {"w_pts", 1}, {"h_pts", 1}, {"angle_deg", nullptr}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(build_composite(app(), board_, 4, 4, Json::array({bad}), dir_ / "c.pdf"), core::HttpError);
  }
  // Compared after all four refusals: a bad entry has to be refused before the output is replaced,
  // or it would cost the user the last good PDF.
  EXPECT_EQ(test::read_text(dir_ / "c.pdf"), before);
}

TEST_F(Composite, AGreyJpegElementStaysGrey) {
  if (!app().rasteriser_available) GTEST_SKIP() << "no rasteriser";
  // A grey JPEG written by the image library, drawn over the whole page and rendered.
  preview::Image grey(40, 40, 1, 60);
  test::write_file(dir_ / "el_g.jpg", preview::encode_jpeg(grey, 95));
  build_composite(app(), board_, 1, 1, Json::array({entry("g", 36, 36, 72, 72)}), dir_ / "g.pdf");
  {
    auto pdf = pdf::open_pdf_in_memory(*platform::local_file_system(), dir_ / "g.pdf");
    auto xo = QPDFPageObjectHelper(pdf->getAllPages().front()).getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/TMEl0");
    EXPECT_EQ(xo.getDict().getKey("/ColorSpace").getName(), "/DeviceGray");
    // Declared before the document, so the lock is still held when the document is destroyed.
    std::lock_guard lock(app().render_lock);
    auto doc = preview::open_raster_document(dir_ / "g.pdf");
    auto bmp = doc->render(0, 1.0, preview::RenderMode::View);
    EXPECT_NEAR(bmp.pixels[(36 * bmp.width + 36) * bmp.channels], 60, 4);
  }
}

TEST_F(Composite, ACmykJpegElementKeepsItsInksAndItsInvertedSamples) {
  if (!app().rasteriser_available) GTEST_SKIP() << "no rasteriser";
  // A CMYK JPEG from the image library: the left half full magenta and yellow (red), the right half
  // no ink (white). Such files carry an Adobe marker and store their samples inverted.
  ASSERT_EQ(VIPS_INIT("composite-test"), 0);
  std::vector<uint8_t> cmyk(16 * 8 * 4, 0);
  // Samples lie as C, M, Y, K for each pixel, so offsets 1 and 2 are magenta and yellow.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) cmyk[(y * 16 + x) * 4 + 1] = cmyk[(y * 16 + x) * 4 + 2] = 255;
  void* buf = nullptr;
  size_t len = 0;
  // The raw bytes carry no colour meaning, so the copy tags them as CMYK before saving.
  // new_from_memory refers to the vector without copying it, so the vector must outlive the save.
  vips::VImage::new_from_memory(cmyk.data(), cmyk.size(), 16, 8, 4, VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK))
      .write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("Q", 95));
  const std::string jpeg(static_cast<const char*>(buf), len);
  g_free(buf);
  ASSERT_NE(jpeg.find("\xFF\xEE"), std::string::npos) << "the fixture has no Adobe marker";
  test::write_file(dir_ / "el_c.jpg", jpeg);

  build_composite(app(), board_, 2, 1, Json::array({entry("c", 72, 36, 144, 72)}), dir_ / "c.pdf");
  {
    auto pdf = pdf::open_pdf_in_memory(*platform::local_file_system(), dir_ / "c.pdf");
    auto xo = QPDFPageObjectHelper(pdf->getAllPages().front()).getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/TMEl0");
    EXPECT_EQ(xo.getDict().getKey("/ColorSpace").getName(), "/DeviceCMYK");
    // Each "1 0" pair reads a stored 0 as full ink and 255 as none, which undoes the inversion
    // without recoding the JPEG.
    EXPECT_EQ(xo.getDict().getKey("/Decode").unparse(), "[ 1 0 1 0 1 0 1 0 ]");
    EXPECT_EQ(xo.getDict().getKey("/Width").getIntValue(), 16);
    EXPECT_EQ(xo.getDict().getKey("/Height").getIntValue(), 8);
    EXPECT_EQ(xo.getRawStreamData()->getSize(), jpeg.size()) << "the JPEG is passed through";
  }
  std::lock_guard lock(app().render_lock);
  auto doc = preview::open_raster_document(dir_ / "c.pdf");
  auto bmp = doc->render(0, 1.0, preview::RenderMode::View);
  ASSERT_GE(bmp.channels, 3);
  const auto at = [&](int x, int y) { return &bmp.pixels[(static_cast<size_t>(y) * bmp.width + x) * bmp.channels]; };
  // The image covers the 144 pt page, so the colours meet at x = 72; 36 and 108 are the middles of
  // the halves, clear of JPEG blur at the join.
  const uint8_t* red = at(36, 36);
  EXPECT_GT(red[0], 180);
  EXPECT_LT(red[1], 100);
  EXPECT_LT(red[2], 100);
  // Without the inverted decode this half would be read as full ink and come out dark.
  const uint8_t* white = at(108, 36);
  for (int c = 0; c < 3; ++c) EXPECT_GT(white[c], 235) << "channel " << c;
}

}  // namespace
}  // namespace tollmark::prep
