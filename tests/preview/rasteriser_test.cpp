#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstring>
#include <iostream>

#include "preview/rasteriser.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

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
  auto doc = open_raster_document_from_memory(*test::read_file(path));
  EXPECT_EQ(doc->page_count(), 1);
  const Bitmap b = doc->render(0, 0.5, RenderMode::Print);
  EXPECT_EQ(b.width, 306);
  EXPECT_THROW(doc->render(3, 1.0, RenderMode::View), RasterError);
  EXPECT_THROW(open_raster_document(dir / "missing.pdf"), RasterError);
  EXPECT_THROW(open_raster_document_from_memory("not a pdf"), RasterError);
}

// Vector fills, a soft-masked colour image and a form: drawings a region reproduces pixel for
// pixel. With `slant`, a long slanted edge as well.
std::filesystem::path busy_page(const std::filesystem::path& path, bool slant) {
  test::PageDef def;
  def.media = test::Rect{0, 0, 300, 200};
  test::ImageDef img;
  img.resource = "/Im0";
  img.width_px = 97;
  img.height_px = 61;
  img.components = 3;
  img.soft_mask = true;
  def.image = img;
  def.forms.push_back(test::FormDef{"/Fm0", test::fill_rect_gray(150, 20, 90, 70, 0.3), {0, 0, 300, 200}});
  def.content = test::fill_rect_gray(10.3, 10.7, 120.2, 80.9, 0.1) + test::draw_image("/Im0", 33.3, 90.1, 201.7, 97.2) +
                "/Fm0 Do\n";
  if (slant) def.content += "q 0.2 0.6 0.9 rg 5 195 m 295 5 l 290 195 l f Q\n";
  return test::one_page_pdf(path, def);
}

// Largest difference of one colour value between a region render and the same pixels of the
// whole-page render, over a table of regions and scales.
int largest_region_difference(RasterDocument& doc) {
  int largest = 0;
  for (double scale : {1.0, 1.37, 3.9}) {
    const Bitmap whole = doc.render(0, scale, RenderMode::View);
    const PixelRect page = doc.page_pixels(0, scale);
    EXPECT_EQ(page.x1, whole.width);
    EXPECT_EQ(page.y1, whole.height);
    const std::vector<PixelRect> regions = {
        {0, 0, whole.width, whole.height},
        {17, 23, 140, 101},
        {whole.width / 2, whole.height / 3, whole.width / 2 + 1, whole.height / 3 + 1},
        {whole.width - 40, whole.height - 30, whole.width + 50, whole.height + 50},  // over the edge: clipped
    };
    for (const auto& r : regions) {
      RenderRequest req;
      req.scale = scale;
      req.region = r;
      const Bitmap part = doc.render(0, req);
      const int w = std::min(r.x1, whole.width) - r.x0, h = std::min(r.y1, whole.height) - r.y0;
      EXPECT_EQ(part.width, w);
      EXPECT_EQ(part.height, h);
      if (part.width != w || part.height != h) return 255;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
          largest = std::max(largest, std::abs(int(part.row(y)[x]) - int(whole.row(r.y0 + y)[r.x0 * 3 + x])));
    }
    RenderRequest off;
    off.scale = scale;
    off.region = PixelRect{whole.width + 5, 0, whole.width + 50, 10};
    const Bitmap none = doc.render(0, off);
    EXPECT_EQ(none.width * none.height, 0);
  }
  return largest;
}

TEST(Rasteriser, RegionIsThatPartOfTheWholePage) {
  test::TempDir dir;
  auto doc = open_raster_document(busy_page(dir / "busy.pdf", false));
  EXPECT_EQ(largest_region_difference(*doc), 0);
  // The library's edge rasteriser starts a slanted edge that crosses the region's border at the
  // border: its anti-aliased edge pixels may differ by a few levels, never more.
  auto slanted = open_raster_document(busy_page(dir / "slanted.pdf", true));
  EXPECT_LE(largest_region_difference(*slanted), 16);
}

TEST(Rasteriser, RgbaIsTransparentOffTheArtWithStraightAlpha) {
  test::TempDir dir;
  test::PageDef def;
  def.media = test::Rect{0, 0, 100, 100};
  // Opaque black on the left half; red at half opacity in the top right quarter.
  def.content = test::fill_rect_gray(0, 0, 50, 100, 0.0) + "q /GS0 gs 1 0 0 rg 50 50 50 50 re f Q\n";
  const auto path = test::one_page_pdf(dir / "p.pdf", def);
  {
    QPDF pdf;
    pdf.processFile(path.string().c_str());
    QPDFObjectHandle page = pdf.getAllPages()[0];
    page.getKey("/Resources").replaceKey("/ExtGState", QPDFObjectHandle::parse("<< /GS0 << /ca 0.5 >> >>"));
    const std::string w_file = (dir / "q.pdf").string();  // the writer keeps the pointer until it is done
    QPDFWriter w(pdf, w_file.c_str());

    w.write();
  }
  auto doc = open_raster_document(dir / "q.pdf");
  RenderRequest req;
  req.transparent_ground = RgbColour{10, 20, 30};
  const Bitmap b = doc->render(0, req);
  ASSERT_EQ(b.channels, 4);
  ASSERT_EQ(b.width, 100);
  auto px = [&](int x, int y) { return b.row(y) + static_cast<size_t>(x) * 4; };
  const uint8_t* off = px(75, 75);  // bottom right: nothing painted
  EXPECT_EQ((std::vector<int>{off[0], off[1], off[2], off[3]}), (std::vector<int>{10, 20, 30, 0}));
  const uint8_t* on = px(25, 50);
  EXPECT_EQ((std::vector<int>{on[0], on[1], on[2], on[3]}), (std::vector<int>{0, 0, 0, 255}));
  const uint8_t* half = px(75, 25);  // straight alpha: full red at about half coverage
  EXPECT_GE(half[0], 250);
  EXPECT_LE(half[1], 5);
  EXPECT_NEAR(half[3], 128, 3);

  // A region of an RGBA render matches the whole RGBA render too.
  req.region = PixelRect{40, 20, 90, 60};
  const Bitmap part = doc->render(0, req);
  ASSERT_EQ(part.channels, 4);
  for (int y = 0; y < part.height; ++y)
    ASSERT_EQ(std::memcmp(part.row(y), b.row(20 + y) + 40 * 4, static_cast<size_t>(part.width) * 4), 0) << y;
}

TEST(Rasteriser, ViewFollowsTheDefaultLayerConfiguration) {
  test::TempDir dir;
  test::DocDef doc;
  doc.layers = {test::LayerDef{"Hidden", true, false}, test::LayerDef{"Shown", false, false},
                test::LayerDef{"NotPrinted", false, true}};
  test::PageDef p;
  p.media = test::Rect{0, 0, 90, 30};
  p.layers = {0, 1, 2};
  p.content = test::in_layer(0, test::fill_rect_gray(0, 0, 30, 30)) + test::in_layer(1, test::fill_rect_gray(30, 0, 30, 30)) +
              test::in_layer(2, test::fill_rect_gray(60, 0, 30, 30));
  doc.pages.push_back(p);
  test::build_pdf(doc, dir / "layers.pdf");
  auto r = open_raster_document(dir / "layers.pdf");
  const Bitmap view = r->render(0, 1.0, RenderMode::View);
  EXPECT_EQ(view.row(15)[15 * 3], 255) << "a layer off by default is not drawn";
  EXPECT_EQ(view.row(15)[45 * 3], 0);
  EXPECT_EQ(view.row(15)[75 * 3], 0);
  const Bitmap print = r->render(0, 1.0, RenderMode::Print);
  EXPECT_EQ(print.row(15)[75 * 3], 255) << "a layer hidden in print";
}

TEST(Rasteriser, SpotsShowTheirAlternatesInEverySpace) {
  test::TempDir dir;
  test::PageDef p;
  p.media = test::Rect{0, 0, 120, 30};
  p.spots = {test::SpotDef{"/CS0", "Rgb", {1, 0, 0}}, test::SpotDef{"/CS1", "Cmyk", {}, "DeviceCMYK", {0, 0, 0, 1}},
             test::SpotDef{"/CS2", "Gray", {}, "DeviceGray", {0}}};
  p.content = test::fill_rect_spot("/CS0", 0, 0, 30, 30) + test::fill_rect_spot("/CS1", 30, 0, 30, 30) +
              test::fill_rect_spot("/CS2", 60, 0, 30, 30) + test::fill_rect_gray(90, 0, 30, 30, 0.5) +
              test::fill_rect_spot("/CS1", 90, 0, 30, 30, 0.0);
  auto doc = open_raster_document(test::one_page_pdf(dir / "spots.pdf", p));
  const Bitmap b = doc->render(0, 1.0, RenderMode::View);
  const uint8_t* red = b.row(15) + 15 * 3;
  EXPECT_EQ((std::vector<int>{red[0], red[1], red[2]}), (std::vector<int>{255, 0, 0}));
  EXPECT_LE(b.row(15)[45 * 3], 40);
  EXPECT_LE(b.row(15)[75 * 3], 5);
  EXPECT_EQ(b.row(15)[105 * 3], 255) << "a zero tint of a CMYK alternate paints its white";
}

// Alpha of a pixel of an RGBA bitmap.
int alpha_at(const Bitmap& b, int x, int y) { return b.row(y)[static_cast<size_t>(x) * 4 + 3]; }

TEST(Rasteriser, MatrixRenderTurnsAClippedPageAndPaintsOverTheBitmap) {
  test::TempDir dir;
  test::PageDef def;
  def.media = test::Rect{0, 0, 100, 50};
  def.content = test::fill_rect_gray(0, 25, 20, 25, 0.0);  // the top-left corner as shown, 20 x 25 pt
  auto doc = open_raster_document(test::one_page_pdf(dir / "p.pdf", def));

  // Turned a quarter clockwise, x at 0.5 px a point and y at 1 px a point: the page (100 x 50 pt
  // shown) lands on 25 x 100 pixels, its top-left corner at the bitmap's top-right corner.
  RenderRequest req;
  req.transparent_ground = RgbColour{0, 0, 0};
  req.matrix = AffineMatrix{0, 1, -0.5, 0, 25, 0};
  Bitmap b;
  b.width = 40;
  b.height = 120;
  doc->render_into(0, req, b);
  ASSERT_EQ(b.channels, 4);
  ASSERT_EQ(b.pixels.size(), 40u * 120 * 4);
  EXPECT_EQ(alpha_at(b, 20, 10), 255);  // the corner: x 12.5..25, y 0..20
  EXPECT_EQ(alpha_at(b, 5, 10), 0);
  EXPECT_EQ(alpha_at(b, 20, 30), 0);
  EXPECT_EQ(alpha_at(b, 30, 10), 0);  // beyond the page

  // A second copy one page-width lower paints into the same bitmap; the first stays.
  req.paint_over = true;
  req.matrix = AffineMatrix{0, 1, -0.5, 0, 25, 100};
  doc->render_into(0, req, b);
  EXPECT_EQ(alpha_at(b, 20, 10), 255);
  EXPECT_EQ(alpha_at(b, 20, 110), 255);
  EXPECT_EQ(alpha_at(b, 20, 30), 0);

  // A clip leaves every pixel outside it as it was.
  Bitmap c;
  c.width = 40;
  c.height = 120;
  req.paint_over = false;
  req.matrix = AffineMatrix{0, 1, -0.5, 0, 25, 0};
  req.clip = PixelRect{0, 0, 40, 5};
  doc->render_into(0, req, c);
  EXPECT_EQ(alpha_at(c, 20, 2), 255);
  EXPECT_EQ(alpha_at(c, 20, 10), 0);

  // The bitmap to paint over must match its size; an oversized bitmap is refused.
  req.paint_over = true;
  Bitmap wrong;
  wrong.width = 4;
  wrong.height = 4;
  EXPECT_THROW(doc->render_into(0, req, wrong), RasterError);
  Bitmap huge;
  huge.width = 40000;
  huge.height = 40000;
  req.paint_over = false;
  EXPECT_THROW(doc->render_into(0, req, huge), RasterError);
}

TEST(Rasteriser, ContentsOnlyLeavesAnnotationsOut) {
  test::TempDir dir;
  test::PageDef def;
  def.media = test::Rect{0, 0, 100, 100};
  def.content = test::fill_rect_gray(0, 0, 10, 10, 0.0);
  const auto plain = test::one_page_pdf(dir / "p.pdf", def);
  {
    QPDF pdf;
    pdf.processFile(plain.string().c_str());
    QPDFObjectHandle page = pdf.getAllPages()[0];
    QPDFObjectHandle ap = pdf.newStream("0 g 0 0 40 40 re f");
    ap.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    ap.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    ap.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 40 40]"));
    QPDFObjectHandle annot = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Square /Rect [50 50 90 90] /F 4 >>"));
    annot.replaceKey("/AP", QPDFObjectHandle::newDictionary());
    annot.getKey("/AP").replaceKey("/N", ap);
    page.replaceKey("/Annots", QPDFObjectHandle::newArray({annot}));
    const std::string out = (dir / "a.pdf").string();
    QPDFWriter w(pdf, out.c_str());
    w.write();
  }
  auto doc = open_raster_document(dir / "a.pdf");
  RenderRequest req;
  req.transparent_ground = RgbColour{};
  const Bitmap all = doc->render(0, req);
  EXPECT_EQ(alpha_at(all, 70, 30), 255) << "the annotation is drawn by default";
  req.contents_only = true;
  const Bitmap contents = doc->render(0, req);
  EXPECT_EQ(alpha_at(contents, 70, 30), 0);
  EXPECT_EQ(alpha_at(contents, 5, 95), 255);
  req.matrix = AffineMatrix{};
  Bitmap m;
  m.width = 100;
  m.height = 100;
  doc->render_into(0, req, m);
  EXPECT_EQ(alpha_at(m, 70, 30), 0);
  EXPECT_EQ(alpha_at(m, 5, 95), 255);
}

TEST(Rasteriser, AvailabilityIsSetAtStartAndCanBeCleared) {
  test::TestApp t;
  t.start();
  EXPECT_TRUE(t.app().rasteriser_available.load());
  t.app().rasteriser_available = false;
  EXPECT_FALSE(t.app().rasteriser_available.load());
}

}  // namespace
}  // namespace tollmark::preview
