// Builds small PDFs, runs lab_apply_auto_layers on them in place and reopens them with qpdf to
// inspect the result. White, varnish and primer are appended in that order after the page's own
// content stream, each as a flood over the media box or as a mask image inside an optional content
// group. Masks have 400 pixels per inch, so the tests turn points into pixels with 400/72. The
// macro must stay above the qpdf headers, which read it when they are included.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>


#include "core/app.hpp"
#include "prep/auto_layers.hpp"
#include "prep/content_streams.hpp"
#include "prep/spot_masks.hpp"
#include "preview/rasteriser.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

GrayImage image_of(QPDFObjectHandle page, const char* name) {
  auto x = page.getKey("/Resources").getKey("/XObject").getKey(name);
  GrayImage g(x.getDict().getKey("/Width").getIntValue(), x.getDict().getKey("/Height").getIntValue());
  auto b = x.getStreamData();
  g.px.assign(b->getBuffer(), b->getBuffer() + b->getSize());
  return g;
}

class AutoLayers : public ::testing::Test {
 protected:
  void SetUp() override { app().rasteriser_available = preview::rasteriser_usable(); }
  core::App& app() { return t_.app(); }
  fs::path dir() { return t_.base_dir(); }
  void need_rasteriser() {
    if (!app().rasteriser_available) GTEST_SKIP() << "no rasteriser";
  }
  test::TestApp t_;
};

TEST(AutoLayerSettingsRules, ChokesSpreadsAndThePrimerRule) {
  struct Case {
    AutoLayerSettings s;
    LayerSpreads want;
  };
  auto with = [](auto f) {
    AutoLayerSettings s;
    f(s);
    return s;
  };
  // The first two expected values are white's choke and spread, the fourth is varnish's spread and
  // the last two are primer's choke and spread. Negative input becomes 0 and fractions are cut
  // off: -4 gives 0, 2.9 gives 2. Primer's spread follows a larger varnish spread, so 7 gives 7. A
  // primer choke of 3 set alone comes out as a spread of 3, but next to an explicit spread of 5.5
  // a choke of 1 stays a choke.
  std::vector<Case> cases = {
      {AutoLayerSettings{}, {2, 0, 0, 2, 0, 2}},
      {with([](auto& s) { s.white_choke = -4; s.white_spread = 2.9; }), {0, 2, 0, 2, 0, 2}},
      {with([](auto& s) { s.primer_choke = 3; }), {2, 0, 0, 2, 0, 3}},
      {with([](auto& s) { s.primer_spread = 5.5; s.primer_choke = 1; }), {2, 0, 0, 2, 1, 5}},
      {with([](auto& s) { s.varnish_spread = 7; }), {2, 0, 0, 7, 0, 7}},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(settle_layer_spreads(cases[i].s), cases[i].want) << i;
}

TEST_F(AutoLayers, NothingToDoLeavesTheFileAlone) {
  auto path = test::one_page_pdf(dir() / "a.pdf");
  auto before = test::read_text(path);
  // The time is compared as well, because a rewrite with identical bytes would pass the check on
  // content.
  auto mtime = fs::last_write_time(path);
  lab_apply_auto_layers(app(), path, {});
  EXPECT_EQ(test::read_text(path), before);
  EXPECT_EQ(fs::last_write_time(path), mtime);
}

TEST_F(AutoLayers, WithoutARasteriserEveryLayerIsAFlood) {
  app().rasteriser_available = false;
  test::PageDef page;
  page.media = test::Rect{10, 20, 622, 812};
  page.content = test::fill_rect_gray(50, 50, 100, 100);
  auto path = test::one_page_pdf(dir() / "a.pdf", page);
  AutoLayerSettings s;
  s.white_pct = 100;
  s.varnish_pct = 50;
  s.primer_pct = 25;
  lab_apply_auto_layers(app(), path, s);
  QPDF pdf;
  pdf.processFile(path.string().c_str());
  auto pg = pdf.getAllPages().at(0);
  auto st = test::content_streams(pg);
  ASSERT_EQ(st.size(), 4u);
  // The rectangle takes an origin and a size, not two corners: the box 10 20 622 812 gives 612 x
  // 792 at (10, 20). The tint is the percentage over 100, and the small painted area has no
  // influence.
  EXPECT_EQ(st[1], "q /GS_OP gs /CS_Spot1 cs 1.0000 sc 10.0000 20.0000 612.0000 792.0000 re f Q");
  EXPECT_EQ(st[2], "q /GS_OP gs /CS_Spot2 cs 0.5000 sc 10.0000 20.0000 612.0000 792.0000 re f Q");
  EXPECT_EQ(st[3], "q /GS_OP gs /CS_Spot3 cs 0.2500 sc 10.0000 20.0000 612.0000 792.0000 re f Q");
  EXPECT_FALSE(pdf.getRoot().hasKey("/OCProperties"));
  EXPECT_FALSE(pg.getKey("/Resources").hasKey("/XObject") &&
               pg.getKey("/Resources").getKey("/XObject").hasKey("/ZOZivoV"));
}

TEST_F(AutoLayers, TheModeDecidesWhichLayersAreMasks) {
  need_rasteriser();
  struct Case {
    std::string mode;
    bool varnish_mask, primer_mask;
  };
  // Only the exact words count. "content" masks both layers and "flood" floods both, while an
  // empty or misspelt mode, even one with a trailing space, floods varnish but leaves primer a
  // mask. White is a mask in every row.
  for (const auto& c : std::vector<Case>{{"content", true, true}, {"flood", false, false}, {"", false, true},
                                         {"Content", false, true}, {"flood ", false, true}}) {
    SCOPED_TRACE("mode '" + c.mode + "'");
    test::PageDef page;
    page.media = test::Rect{0, 0, 36, 36};
    page.content = test::fill_rect_gray(0, 0, 18, 36);
    auto path = test::one_page_pdf(dir() / "m.pdf", page);
    AutoLayerSettings s;
    s.white_pct = s.varnish_pct = s.primer_pct = 100;
    s.varnish_mode = c.mode;
    lab_apply_auto_layers(app(), path, s);
    QPDF pdf;
    pdf.processFile(path.string().c_str());
    auto pg = pdf.getAllPages().at(0);
    auto st = test::content_streams(pg);
    ASSERT_EQ(st.size(), 4u);
    EXPECT_EQ(st[1], "/OC /OC_White BDC\nq /GS_OP gs 36.0000 0 0 36.0000 0.0000 0.0000 cm /ZOZivoV Do Q\nEMC");
    EXPECT_EQ(st[2].starts_with("/OC /OC_Clear BDC"), c.varnish_mask) << st[2];
    EXPECT_EQ(st[3].starts_with("/OC /OC_Primer BDC"), c.primer_mask) << st[3];
    auto white = image_of(pg, "/ZOZivoV");
    // 36 pt is half an inch, hence 200 pixels, and the painted half ends at pixel 100.
    EXPECT_EQ(white.width, 200);
    EXPECT_EQ(white.at(20, 100), 255);  // painted half, inside the 2 px choke
    EXPECT_EQ(white.at(180, 100), 0);
  }
}

TEST_F(AutoLayers, InheritedAndSharedResourcesStayFoundAndEachPageDrawsItsOwnMask) {
  need_rasteriser();
  test::DocDef doc;
  doc.parent_media = test::Rect{0, 0, 72, 72};
  test::SpotDef spot;
  spot.resource = "/CS0";
  test::PageDef left, right;
  left.media = right.media = std::nullopt;
  left.spots = right.spots = {spot};
  left.content = test::fill_rect_spot("/CS0", 0, 0, 36, 72);
  right.content = test::fill_rect_spot("/CS0", 36, 0, 36, 72);
  doc.pages = {left, right};
  auto path = dir() / "shared.pdf";
  test::build_pdf(doc, path);
  {  // Move the first page's resources up to the page tree, shared by both pages.
    QPDF pdf;
    pdf.processFile(path.string().c_str());
    auto pages = pdf.getAllPages();
    // One indirect object is inherited by both pages. As every mask goes by the same name, adding
    // it to this shared dictionary would make the second page's mask replace the first's, so each
    // page needs resources of its own that still contain /CS0.
    auto res = pdf.makeIndirectObject(pages[0].getKey("/Resources").shallowCopy());
    // A page's own entry would win over the inherited one, so it has to go.
    for (auto& p : pages) p.removeKey("/Resources");
    pdf.getRoot().getKey("/Pages").replaceKey("/Resources", res);
    const std::string w_file = (dir() / "tmp.pdf").string();  // the writer keeps the pointer until it is done
    QPDFWriter w(pdf, w_file.c_str());

    w.write();
  }
  fs::rename(dir() / "tmp.pdf", path);
  AutoLayerSettings s;
  s.white_pct = 100;
  s.white_choke = 0;
  lab_apply_auto_layers(app(), path, s);

  QPDF pdf;
  pdf.processFile(path.string().c_str());
  auto pages = pdf.getAllPages();
  ASSERT_EQ(pages.size(), 2u);
  for (auto& p : pages) {
    auto cs = p.getKey("/Resources").getKey("/ColorSpace");
    EXPECT_TRUE(cs.hasKey("/CS0"));
    EXPECT_TRUE(cs.hasKey("/CS_Spot1"));
    EXPECT_EQ(test::content_streams(p).back(), "/OC /OC_White BDC\nq /GS_OP gs 72.0000 0 0 72.0000 0.0000 0.0000 cm /ZOZivoV Do Q\nEMC");
  }
  // 72 pt is 400 pixels and the two fills meet at pixel 200, so columns 50 and 350 tell the pages'
  // masks apart.
  auto a = image_of(pages[0], "/ZOZivoV"), b = image_of(pages[1], "/ZOZivoV");
  EXPECT_EQ(a.at(50, 200), 255);
  EXPECT_EQ(a.at(350, 200), 0);
  EXPECT_EQ(b.at(50, 200), 0);
  EXPECT_EQ(b.at(350, 200), 255);
  // One group for both pages.
  EXPECT_EQ(pdf.getRoot().getKey("/OCProperties").getKey("/OCGs").getArrayNItems(), 1);
}

// The mask must cover the whole unturned media box, 144 x 72 pt or 800 x 400 pixels. Rendering the
// page as a viewer shows it would crop 36 pt from the left and swap the sides, and the painted
// square would be lost.
TEST_F(AutoLayers, ThePlateOfACroppedTurnedPageLinesUpWithItsMediaBox) {
  need_rasteriser();
  test::PageDef page;
  page.media = test::Rect{0, 0, 144, 72};
  page.crop = test::Rect{36, 0, 144, 72};
  page.rotate = 90;
  page.content = test::fill_rect_gray(9, 9, 18, 18);  // outside the crop box
  auto path = test::one_page_pdf(dir() / "turned.pdf", page);
  AutoLayerSettings s;
  s.white_pct = 100;
  s.white_choke = 0;
  lab_apply_auto_layers(app(), path, s);
  QPDF pdf;
  pdf.processFile(path.string().c_str());
  auto pg = pdf.getAllPages().at(0);
  EXPECT_EQ(test::content_streams(pg).back(),
            "/OC /OC_White BDC\nq /GS_OP gs 144.0000 0 0 72.0000 0.0000 0.0000 cm /ZOZivoV Do Q\nEMC");
  auto m = image_of(pg, "/ZOZivoV");
  ASSERT_EQ(m.width, 800);
  ASSERT_EQ(m.height, 400);
  // Media point (x, y) lies at pixel (x * 400/72, (72 - y) * 400/72).
  auto at = [&](double x, double y) { return m.at(static_cast<int>(x * 400 / 72), static_cast<int>((72 - y) * 400 / 72)); };
  // The square spans 9 to 27 pt, so its middle (18, 18) maps to pixel (100, 300). The other points
  // lie left of it, above it and inside the crop box, where nothing is painted.
  EXPECT_EQ(at(18, 18), 255);
  EXPECT_EQ(at(5, 18), 0);
  EXPECT_EQ(at(18, 40), 0);
  EXPECT_EQ(at(100, 36), 0);
}

TEST_F(AutoLayers, AFailingPageLeavesTheFileUnchanged) {
  app().rasteriser_available = false;
  test::PageDef page;
  page.content = test::fill_rect_gray(0, 0, 10, 10);
  auto path = test::pages_pdf(dir() / "bad.pdf", 2, page);
  {
    QPDF pdf;
    pdf.processFile(path.string().c_str());
    QPDFObjectHandle p = pdf.getAllPages().at(1);
    // A string stands where a number belongs, on the second page only. The first page is valid, so
    // the error can come after work has begun, and the file on disk must still keep its old bytes.
    p.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 (x) 5]"));
    const std::string w_file = (dir() / "tmp.pdf").string();  // the writer keeps the pointer until it is done
    QPDFWriter w(pdf, w_file.c_str());

    w.write();
  }
  fs::rename(dir() / "tmp.pdf", path);
  auto before = test::read_text(path);
  AutoLayerSettings s;
  s.white_pct = 100;
  EXPECT_THROW(lab_apply_auto_layers(app(), path, s), std::exception);
  EXPECT_EQ(test::read_text(path), before);
  EXPECT_THROW(lab_apply_auto_layers(app(), dir() / "missing.pdf", s), std::exception);
}

}  // namespace
}  // namespace tollmark::prep
