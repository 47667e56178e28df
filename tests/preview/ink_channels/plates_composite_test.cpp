// Checks the ink-channel building blocks by calling them directly, with no server running. A small
// PDF is split into one document per plate, rendered and turned into plates, so plate_documents
// and plate_from_render are exercised as a chain. Compositing and the seam picture get flat
// synthetic images instead, which keeps the expected colours easy to trace. The macro is defined
// ahead of the qpdf headers because they read it while being included.
#define POINTERHOLDER_TRANSITION 4
// Ink names and page weights, plate documents read back by rendering, press compositing and the
// seam picture's geometry.
#include <gtest/gtest.h>

#include <fstream>

#include <qpdf/QPDF.hh>

#include "preview/ink_channels/composite.hpp"
#include "preview/ink_channels/ink_channels.hpp"
#include "preview/ink_channels/plates.hpp"
#include "preview/ink_channels/seam.hpp"
#include "preview/spot_inks/spot_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::preview::ink_channels {
namespace {

using spot_inks::Space;
using spot_inks::Verdict;
using spot_inks::test::TestDoc;
using spot_inks::test::separation;

// Matching ignores case and spaces, so "spot 1" and "SPOT01" meet, while an underscore or a tab
// stays and makes a plain spot ink. The table also fixes precedence: white wins over gloss and
// CMYK, and clear wins over primer. "Spot 10" must not be taken for "Spot 1".
TEST(InkNames, ClassificationRulesInOrder) {
  struct Case {
    const char* name;
    const char* label;
    const char* type;
  } cases[] = {
      {"Spot 1", "White", "white"},     {"SPOT01", "White", "white"},     {"spot 1", "White", "white"},
      {"Spot_1", "Spot_1", "spot"},     {"Spot 10", "Spot 10", "spot"},   {"White Gloss", "White", "white"},
      {"Primer Clear", "Clear", "varnish"}, {"C M Y K", "CMYK", "cmyk"}, {"CMYK White", "White", "white"},
      {"", "", "spot"},                 {"Spot 2", "Clear", "varnish"},   {"Varnish", "Clear", "varnish"},
      {"primer", "Primer", "primer"},   {"spot03", "Primer", "primer"},   {"Pantone 286", "Pantone 286", "spot"},
      {"Spot\t1", "Spot\t1", "spot"},
  };
  for (const auto& c : cases) {
    const auto r = classify_spot_name(c.name);
    EXPECT_EQ(r.raw, c.name);
    EXPECT_EQ(r.label, c.label) << c.name;
    EXPECT_EQ(r.type, c.type) << c.name;
  }
}

// The sum uses the declared /Length values, not the data: the one-byte stream declared as 20
// counts 20 and a stream without /Length counts 0, so 10 + 20 + 0 = 30. Missing /Contents is 0
// bytes, but an array item that is no stream throws.
TEST(InkNames, PageContentBytesSumsStoredLengths) {
  TestDoc d;
  auto page = d.add_page("", QPDFObjectHandle::newNull());
  page.removeKey("/Contents");
  EXPECT_EQ(page_content_bytes(page), 0);
  auto arr = QPDFObjectHandle::newArray();
  arr.appendItem(d.stream("0123456789", "<< /Length 10 >>"));
  arr.appendItem(d.stream("x", "<< /Length 20 >>"));
  auto no_length = d.stream("y");
  no_length.getDict().removeKey("/Length");
  arr.appendItem(no_length);
  page.replaceKey("/Contents", arr);
  EXPECT_EQ(page_content_bytes(page), 30);
  page.replaceKey("/Contents", QPDFObjectHandle::parse("[5]"));
  EXPECT_THROW(page_content_bytes(page), std::exception);
}

// A verdict is keep, hide, or zero with the indices of the components to blank. For DeviceN (Cyan,
// White) index 0 is blanked and White still paints. An indexed space takes the verdict of its base
// space.
TEST(PlateVerdict, JudgesEverySpaceKind) {
  TestDoc d;
  PlateWalker w(d.pdf(), {"Other"}, true);
  auto sep = [](const char* n) { return Space::make("sep", {n}); };
  auto devn = [](std::vector<std::string> n) {
    // The count is taken before n is moved from; the order in which call arguments are evaluated
    // is unspecified, so n.size() beside std::move(n) could read an emptied vector.
    const int k = static_cast<int>(n.size());
    return Space::make("devn", std::move(n), nullptr, k);
  };
  // A White tint of 0.0 leaves nothing to show once Cyan is blanked, so the whole paint is hidden.
  // At 0.7, or with the tints unknown, just Cyan is blanked.
  const std::vector<double> cyan_white_on{0.4, 0.7}, cyan_white_off{0.4, 0.0};
  struct Case {
    const char* what;
    spot_inks::SpacePtr sp;
    const std::vector<double>* values;
    Verdict want;
  } cases[] = {
      {"no space", nullptr, nullptr, Verdict::keep()},
      {"device", spot_inks::device_space("DeviceRGB"), nullptr, Verdict::hide()},
      {"other", Space::make("other"), nullptr, Verdict::hide()},
      {"process separation", sep("Cyan"), nullptr, Verdict::hide()},
      {"hidden separation", sep("Other"), nullptr, Verdict::hide()},
      {"own separation", sep("White"), nullptr, Verdict::keep()},
      {"All", sep("All"), nullptr, Verdict::keep()},
      {"indexed over device", Space::make("indexed", {}, spot_inks::device_space("DeviceRGB")), nullptr, Verdict::hide()},
      {"indexed over own ink", Space::make("indexed", {}, sep("White")), nullptr, Verdict::keep()},
      {"indexed over hidden ink", Space::make("indexed", {}, sep("Other")), nullptr, Verdict::hide()},
      {"devn cyan+white", devn({"Cyan", "White"}), nullptr, Verdict::zero({0})},
      {"devn cyan+white set", devn({"Cyan", "White"}), &cyan_white_on, Verdict::zero({0})},
      {"devn white at 0", devn({"Cyan", "White"}), &cyan_white_off, Verdict::hide()},
      {"devn two own inks", devn({"White", "White 2"}), nullptr, Verdict::keep()},
      {"devn process hidden none", devn({"Cyan", "Other", "None"}), nullptr, Verdict::hide()},
      {"devn with All", devn({"Magenta", "All"}), nullptr, Verdict::zero({0})},
  };
  for (const auto& c : cases) EXPECT_EQ(w.verdict(c.sp, c.values), c.want) << c.what;
}

// A 200 x 200 page: White ink on the left third, another spot ink in the middle, DeviceRGB blue on
// the right, and DeviceN (Cyan, White) at (0.4, 0.7) along the top.
std::string plate_page() {
  TestDoc d;
  auto res = QPDFObjectHandle::parse("<< /ColorSpace << >> >>");
  auto cs = res.getKey("/ColorSpace");
  cs.replaceKey("/W", QPDFObjectHandle::parse(separation("White", "1 0 0")));
  cs.replaceKey("/O", QPDFObjectHandle::parse(separation("Other", "0 1 0")));
  cs.replaceKey("/N", d.devicen_space({"Cyan", "White"}));
  d.add_page(
      "/W cs 1 scn 0 0 60 150 re f /O cs 1 scn 70 0 60 150 re f 0 0 1 rg 140 0 60 150 re f "
      "/N cs 0.4 0.7 scn 0 160 200 40 re f",
      res);
  auto page0 = d.pdf().getAllPages()[0];
  // The rotation gives the plate documents something to drop; the pixel lookups in the rendering
  // test assume an upright page.
  page0.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
  return d.save();
}

TEST(PlateDocuments, CmykAndWhitePlatesReadBackByRendering) {
  test::TempDir dir;
  const auto path = dir.path() / "page.pdf";
  {
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // plate_documents reads it.
    std::ofstream(path, std::ios::binary) << plate_page();
  }
  // The page has no ink called Other2, so the "unknown" channel yields no document and two remain,
  // cmyk first.
  const auto docs = plate_documents(path, 0, {"Other", "White"}, {{"white", {"White"}}, {"unknown", {"Other2"}}});
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].name, "cmyk");
  EXPECT_TRUE(docs[0].transparent);
  EXPECT_EQ(docs[1].name, "white");
  EXPECT_FALSE(docs[1].transparent);
  for (const auto& doc : docs) {
    QPDF q;
    // qpdf reads from this buffer without copying it, so doc.pdf_bytes has to outlive q.
    q.processMemoryFile("plate", doc.pdf_bytes.data(), doc.pdf_bytes.size());
    ASSERT_EQ(q.getAllPages().size(), 1u);
    auto only = q.getAllPages()[0];
    EXPECT_FALSE(only.hasKey("/Rotate"));
  }
  auto render = [](const PlateDocument& doc) {
    auto r = open_raster_document_from_memory(doc.pdf_bytes);
    RenderRequest req;
    req.scale = 0.5;
    if (doc.transparent) req.transparent_ground = RgbColour{255, 255, 255};
    return plate_from_render(doc.name, r->render(0, req));
  };
  const Image cmyk = render(docs[0]), white = render(docs[1]);
  ASSERT_EQ(cmyk.channels, 4);
  ASSERT_EQ(white.channels, 1);
  // At scale 0.5 one pixel spans two points: (30, 120) is row 60, column 15, which starts at byte
  // 60 of that row with four channels.
  auto rgba = [&](int x, int y) { return cmyk.row(y / 2) + (x / 2) * 4; };  // page points, y from the top
  auto cover = [&](int x, int y) { return white.row(y / 2)[x / 2]; };
  // Left third: white ink is hidden in the cmyk document and full coverage on the white plate.
  EXPECT_EQ(rgba(30, 120)[3], 0);
  EXPECT_GE(cover(30, 120), 250);
  // The other spot ink and device blue paint in the cmyk document and not on the white plate.
  EXPECT_GT(rgba(100, 120)[3], 250);
  EXPECT_GT(rgba(100, 120)[1], 200);
  EXPECT_GT(rgba(170, 120)[2], 200);
  EXPECT_LE(cover(100, 120), 2);
  EXPECT_LE(cover(170, 120), 2);
  // DeviceN (Cyan 0.4, White 0.7): only the white component shows on the plate, as its tint.
  EXPECT_NEAR(cover(100, 20), 178, 6);
}

// The cmyk document is produced even when no channel is asked for.
TEST(PlateDocuments, PageWithoutChannelInksGivesOnlyCmyk) {
  test::TempDir dir;
  const auto path = dir.path() / "page.pdf";
  std::ofstream(path, std::ios::binary) << plate_page();
  const auto docs = plate_documents(path, 0, {"Other", "White"}, {});
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].name, "cmyk");
}

// White paper becomes coverage 0 and black becomes 255; mid grey gives 255 - 128 = 127. The
// four-channel cmyk plate passes through byte for byte.
TEST(PlateFromRender, MasksAreInvertedLuma) {
  Bitmap b;
  b.width = 3, b.height = 1, b.channels = 3;
  b.pixels = {255, 255, 255, 0, 0, 0, 128, 128, 128};
  const Image m = plate_from_render("white", b);
  EXPECT_EQ(m.pixels, (std::vector<uint8_t>{0, 255, 127}));
  b.channels = 4;
  b.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(plate_from_render("cmyk", b).pixels, b.pixels);
}

// The length of px is the channel count, and the modulo repeats px for every interleaved pixel.
Image flat(int w, int h, std::vector<uint8_t> px) {
  Image img(w, h, static_cast<int>(px.size()));
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = px[i % px.size()];
  return img;
}

// White ink is nearly opaque: substrates 28 and 255 end at 235 and 246. Process colour multiplies
// what lies beneath, so 160 over white ink at 235 gives 160 x 235 / 255 = 147. Half black has
// alpha 128, hence 255 x (1 - 128 / 255) = 127.
TEST(Composite, SubstratesInksAndHiding) {
  const Image empty_cmyk = flat(4, 4, {0, 0, 0, 0});
  const Image full = flat(4, 4, {255});
  struct Case {
    const char* what;
    Plates plates;
    const char* substrate;
    std::set<std::string> hide;
    std::array<uint8_t, 3> want;
  } cases[] = {
      {"empty on black", {{"cmyk", empty_cmyk}}, "black", {}, {28, 28, 28}},
      {"white ink on black", {{"cmyk", empty_cmyk}, {"white", full}}, "black", {}, {235, 235, 232}},
      {"white ink on white", {{"cmyk", empty_cmyk}, {"white", full}}, "white", {}, {246, 246, 244}},
      {"varnish over 28", {{"cmyk", empty_cmyk}, {"varnish", full}}, "black", {}, {78, 78, 78}},
      {"process over white ink on black", {{"cmyk", flat(4, 4, {0, 160, 230, 255})}, {"white", full}}, "black", {}, {0, 147, 209}},
      {"half black on white", {{"cmyk", flat(4, 4, {0, 0, 0, 128})}}, "white", {}, {127, 127, 127}},
      {"cmyk hidden", {{"cmyk", flat(4, 4, {0, 0, 0, 255})}, {"white", full}}, "black", {"cmyk"}, {235, 235, 232}},
      {"white hidden", {{"cmyk", flat(4, 4, {0, 0, 0, 128})}, {"white", full}}, "white", {"white", "primer"}, {127, 127, 127}},
      {"primer never drawn", {{"cmyk", empty_cmyk}, {"primer", full}}, "#FF8000", {}, {255, 128, 0}},
  };
  for (const auto& c : cases) {
    const Image out = composite(c.plates, c.substrate, c.hide);
    ASSERT_EQ(out.channels, 3);
    // Offsets 15 to 17 are the sixth pixel: column 1 of row 1 in a picture four pixels wide.
    EXPECT_EQ((std::array<uint8_t, 3>{out.pixels[15], out.pixels[16], out.pixels[17]}), c.want) << c.what;
  }
  // The cmyk plate is required, even if it is empty, since it sets the size of the result.
  EXPECT_THROW(composite({{"white", full}}), std::invalid_argument);
  // A mask one pixel narrower is resized to the cmyk plate.
  const Image narrow = composite({{"cmyk", flat(5, 4, {0, 0, 0, 0})}, {"white", full}}, "black");
  EXPECT_EQ(narrow.width, 5);
  EXPECT_EQ(narrow.height, 4);
}

// Swapped corners are put in order and the trim box is cut to the crop box. A trim box that misses
// the crop box is replaced by the whole crop box, while a page without height throws.
TEST(Seam, TrimBoxRules) {
  struct Case {
    Box crop, trim;
    Box want;
  } cases[] = {
      {{0, 0, 600, 800}, {50, 50, 550, 750}, {50, 50, 550, 750}},
      {{600, 800, 0, 0}, {550, 750, 50, 50}, {50, 50, 550, 750}},  // corners swapped
      {{0, 0, 600, 800}, {-10, 100, 700, 900}, {0, 100, 600, 800}},  // clipped
      {{0, 0, 600, 800}, {700, 0, 800, 800}, {0, 0, 600, 800}},      // misses the crop box
  };
  for (const auto& c : cases) EXPECT_EQ(seam_trim_box(c.crop, c.trim).second, c.want);
  EXPECT_THROW(seam_trim_box({0, 0, 600, 0}, {0, 0, 600, 0}), PageSizeError);
}

// The right strip comes first on the canvas and the left strip after it: columns 0 to 19 hold 10,
// columns 20 to 49 hold 200. Marks add one band above the strips and one below.
TEST(Seam, CanvasGeometryPerMarks) {
  const Image right = flat(20, 1200, {10, 10, 10}), left = flat(30, 1200, {200, 200, 200});
  const Image bare = seam_canvas(right, left, 1200, "0");
  EXPECT_EQ(bare.width, 50);
  EXPECT_EQ(bare.height, 1200);
  EXPECT_EQ(bare.row(0)[0], 10);
  EXPECT_EQ(bare.row(0)[20 * 3], 200);
  const Image ticks = seam_canvas(right, left, 1200, "ticks");
  EXPECT_EQ(ticks.height, 1248);  // bands of 24
  EXPECT_EQ(ticks.row(0)[20 * 3], 43);   // the top triangle's base at the join
  EXPECT_EQ(ticks.row(0)[5 * 3], 238);   // no label
  EXPECT_EQ(ticks.row(24)[0], 10);
  const Image labelled = seam_canvas(right, left, 1200, "1");
  bool ink = false;
  // Looking for any pixel in the mark colour keeps the check independent of the label's exact
  // shape.
  for (int y = 2; y < 22; ++y)
    for (int x = 6; x < 12; ++x) ink = ink || labelled.row(y)[x * 3] == 43;
  EXPECT_TRUE(ink);
  // The band height follows the height argument, not the strips: 300 gives two bands of 14 around
  // strips that are still 1200 rows high.
  EXPECT_EQ(seam_canvas(right, left, 300, "1").height, 1200 + 28);
}

}  // namespace
}  // namespace tollmark::preview::ink_channels
