/*
 * Builds small PDFs in memory, runs hide_inks on a page and checks the rewritten content, the
 * image dictionaries or the rendered result. The tests share one set of colour spaces, so what
 * happens to an operator depends on whether /W, /V or /N is current for fill or stroke. hide_inks
 * edits the document in place, so results are read back from the same TestDoc afterwards. The
 * counters it returns are checked beside the output, to show which kind of edit was made and how
 * often.
 */
#include <gtest/gtest.h>

#include "preview/spot_inks/content.hpp"
#include "preview/spot_inks/visible_inks.hpp"
#include "spot_fixture.hpp"

namespace tollmark::preview::spot_inks {
namespace {

using test::separation;
using test::TestDoc;

using test::dict;

// /W paints White (hidden in these tests), /V paints Varnish (kept), /N a DeviceN of White and Cyan.
QPDFObjectHandle resources(TestDoc& doc) {
  // The objects belong to the document passed in, so each TestDoc needs its own call. In /N White
  // comes first and Cyan second; the tint operands and /Decode pairs expected below rely on that
  // order.
  auto cs = dict();
  cs.replaceKey("/W", doc.obj(separation("White", "1 0 0")));
  cs.replaceKey("/V", doc.obj(separation("Varnish", "0 0 1")));
  cs.replaceKey("/N", doc.devicen_space({"White", "Cyan"}));
  auto res = dict();
  res.replaceKey("/ColorSpace", cs);
  return res;
}

QPDFObjectHandle page0(TestDoc& doc) { return doc.pdf().getAllPages().at(0); }
std::string page_text(TestDoc& doc) { return content_bytes(page0(doc)); }

// The painting operator is replaced and never just dropped, because a path has to be ended by some
// operator; n ends it without paint.
TEST(HideInks, PaintReplacements) {
  struct Case {
    const char* fill;
    const char* stroke;
    const char* op;
    const char* want;  // the painting line after the rewrite
  };
  // With the fill hidden, B keeps its stroke as S, and b, which also closes the path, becomes s.
  // With the stroke hidden, b can become plain f, since filling closes open subpaths anyway, while
  // b* must become f* to keep the even-odd rule. A hidden colour the operator doesn't use changes
  // nothing: W, V, S stays S.
  const Case cases[] = {
      {"W", "V", "f", "n"},   {"W", "V", "f*", "n"},  {"W", "V", "B", "S"},  {"W", "V", "B*", "S"},
      {"W", "V", "b", "s"},   {"W", "V", "b*", "s"},  {"W", "V", "S", "S"},  {"V", "W", "B", "f"},
      {"V", "W", "B*", "f*"}, {"V", "W", "b", "f"},   {"V", "W", "b*", "f*"}, {"V", "W", "S", "n"},
      {"V", "W", "s", "n"},   {"V", "W", "f", "f"},   {"W", "W", "B", "n"},  {"V", "V", "B", "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fill) + " " + c.stroke + " " + c.op);
    TestDoc doc;
    const std::string head = std::string("/") + c.fill + " cs\n/" + c.stroke + " CS\n0 0 10 10 re\n";
    doc.add_page(head + c.op, resources(doc));
    auto stats = hide_inks(doc.pdf(), 0, {"White"});
    if (std::string(c.op) == c.want) {
      EXPECT_EQ(page_text(doc), head + c.op);  // not rewritten at all
      EXPECT_EQ(stats["path_paint_suppressed"], 0);
    } else {
      // A rewritten stream ends each line with a line feed, the last one too; the untouched stream
      // above keeps its original end.
      EXPECT_EQ(page_text(doc), head + c.want + "\n");
      EXPECT_EQ(stats["path_paint_suppressed"], 1);
    }
  }
}

// Text is hidden by switching the render mode around the show operator, so the string is still
// shown and the text position still advances.
TEST(HideInks, TextRenderModes) {
  struct Case {
    const char* setup;
    int mode;
    const char* want;  // replacement lines; empty: unchanged
  };
  // Mode 0 fills, so a hidden fill needs mode 3, which paints nothing. Mode 6 fills, strokes and
  // clips; without its stroke it is 4, which keeps the clip. Modes 3 and 7 paint nothing to begin
  // with, and mode 0 never uses the hidden stroke colour in the last case.
  const Case cases[] = {
      {"/W cs /V CS", 0, "3 Tr\n(x) Tj\n0 Tr\n"},
      {"/V cs /W CS", 6, "4 Tr\n(x) Tj\n6 Tr\n"},
      {"/W cs /V CS", 2, "1 Tr\n(x) Tj\n2 Tr\n"},
      {"/W cs /W CS", 3, ""},
      {"/W cs /W CS", 7, ""},
      {"/V cs /W CS", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setup) + " mode " + std::to_string(c.mode));
    TestDoc doc;
    const std::string head = std::string(c.setup) + "\nBT\n" + std::to_string(c.mode) + " Tr\n";
    doc.add_page(head + "(x) Tj\nET", resources(doc));
    auto stats = hide_inks(doc.pdf(), 0, {"White"});
    if (std::string(c.want).empty()) {
      EXPECT_EQ(stats["text_suppressed"], 0);
    } else {
      EXPECT_EQ(stats["text_suppressed"], 1);
      // The original Tr line stays in front, and the mode is set back after the Tj so that later
      // text is not affected.
      EXPECT_NE(page_text(doc).find(std::string("Tr\n") + c.want + "ET"), std::string::npos) << page_text(doc);
    }
  }
}

TEST(HideInks, DeviceNComponentsAreZeroed) {
  TestDoc doc;
  // In the first fill Cyan still has 0.5, so only White's tint goes to 0. In the second Cyan is 0,
  // nothing would be left to paint, and the fill itself becomes n while its scn stays as written.
  doc.add_page("/N cs\n1 0.5 scn\n0 0 10 10 re\nf\n1 0 scn\n0 0 10 10 re\nf\n/N cs\n0 0 5 5 re\nf", resources(doc));
  auto stats = hide_inks(doc.pdf(), 0, {"White"});
  EXPECT_EQ(page_text(doc),
            "/N cs\n0 0.5 scn\n0 0 10 10 re\nf\n1 0 scn\n0 0 10 10 re\nn\n/N cs\n0 0 5 5 re\nf\n");
  EXPECT_EQ(stats["devn_components_zeroed"], 1);
  EXPECT_EQ(stats["path_paint_suppressed"], 1);
}

TEST(HideInks, ImagesAreTakenOutOrZeroed) {
  TestDoc doc;
  auto res = resources(doc);
  auto image = [&](QPDFObjectHandle cs, const std::string& extra) {
    // Eight bytes are 2 x 2 pixels of two 8-bit components.
    auto img = doc.stream(std::string(2 * 4, '\xff'),
                          "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 " + extra + " >>");
    img.getDict().replaceKey("/ColorSpace", cs);
    return img;
  };
  auto cs = res.getKey("/ColorSpace");
  auto devn = image(cs.getKey("/N"), "");
  auto devn_decoded = image(doc.devicen_space({"White", "Cyan"}), "/Decode [1 0 1 0]");
  auto sep = image(cs.getKey("/W"), "");
  auto xo = dict();
  xo.replaceKey("/Im0", devn);
  xo.replaceKey("/Im1", devn_decoded);
  xo.replaceKey("/Im2", sep);
  xo.replaceKey("/Im3", devn);  // the same image under a second name
  res.replaceKey("/XObject", xo);
  doc.add_page("/Im0 Do /Im1 Do /Im2 Do /Im3 Do", res);
  auto stats = hide_inks(doc.pdf(), 0, {"White"});
  // Without a /Decode the default is [0 1 0 1]. White's pair becomes 0 0, which maps any sample to
  // no ink, so the image data need not be touched; Cyan's pair stays, inverted or not.
  EXPECT_EQ(devn.getDict().getKey("/Decode").unparse(), "[ 0.0 0.0 0.0 1.0 ]");
  EXPECT_EQ(devn_decoded.getDict().getKey("/Decode").unparse(), "[ 0.0 0.0 1.0 0.0 ]");
  // Two and not three: /Im3 names the same object as /Im0, which is counted once.
  EXPECT_EQ(stats["image_components_zeroed"], 2);
  EXPECT_EQ(stats["image_neutralised"], 1);
  // An image holding nothing but the hidden ink gives way to a form with an empty box, so the Do
  // in the content still finds its name. It is looked up through the page, as the name now leads
  // to another object.
  auto now = page0(doc).getKey("/Resources").getKey("/XObject").getKey("/Im2");
  EXPECT_EQ(now.getDict().getKey("/Subtype").getName(), "/Form");
  EXPECT_EQ(now.getDict().getKey("/BBox").unparse(), "[ 0 0 0 0 ]");
  // Hiding the kept ink of the other image switches off its own pair only.
  TestDoc doc2;
  auto res2 = resources(doc2);
  auto img2 = doc2.stream(std::string(8, '\xff'),
                          "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /Decode [1 0 1 0] >>");
  img2.getDict().replaceKey("/ColorSpace", res2.getKey("/ColorSpace").getKey("/N"));
  auto xo2 = dict();
  xo2.replaceKey("/Im0", img2);
  res2.replaceKey("/XObject", xo2);
  doc2.add_page("/Im0 Do", res2);
  hide_inks(doc2.pdf(), 0, {"Cyan"});
  EXPECT_EQ(img2.getDict().getKey("/Decode").unparse(), "[ 1.0 0.0 0.0 0.0 ]");
}

TEST(HideInks, NothingToDoLeavesTheDocumentAlone) {
  struct Case {
    int page;
    std::vector<std::string> inks;
  };
  // No inks, a page before the first, a page past the only one, and an ink the page does not use.
  const Case cases[] = {{0, {}}, {-1, {"White"}}, {1, {"White"}}, {0, {"Primer"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    TestDoc doc;
    doc.add_page("/W cs 0 0 10 10 re f", resources(doc));
    // Comparing saved bytes catches a change anywhere in the document, and the object number shows
    // that /Contents was not swapped for a new stream.
    auto before = doc.save();
    auto contents = page0(doc).getKey("/Contents").getObjGen();
    auto stats = hide_inks(doc.pdf(), c.page, c.inks);
    // Primer is a valid request on a valid page, so its counters are left unchecked.
    if (c.inks != std::vector<std::string>{"Primer"}) {
      EXPECT_TRUE(stats.empty());
    }
    EXPECT_EQ(page0(doc).getKey("/Contents").getObjGen(), contents);
    EXPECT_EQ(doc.save(), before);
  }
}

// Colour, path and paint operator sit in three streams, so the f can only be judged if state
// carries over from one to the next.
TEST(HideInks, MultipleContentStreamsBecomeOne) {
  TestDoc doc;
  auto page = doc.add_page("/W cs", resources(doc));
  auto arr = QPDFObjectHandle::newArray();
  arr.appendItem(page.getKey("/Contents"));
  arr.appendItem(doc.stream("0 0 10 10 re"));
  arr.appendItem(doc.stream("f"));
  page.replaceKey("/Contents", arr);
  hide_inks(doc.pdf(), 0, {"White"});
  ASSERT_TRUE(page.getKey("/Contents").isStream());
  EXPECT_EQ(page_text(doc), "/W cs\n0 0 10 10 re\nn\n");
}

// Rendered, the hidden ink paints nothing and the rest paints as before, forms and shadings included.
TEST(HideInks, RenderedPageLosesOnlyTheHiddenInk) {
  // Builds the page with or without White. The version without it is the expected result, so its
  // /N fill has tint 0 for White and the same 0.5 Cyan.
  auto build = [](bool with_white) {
    TestDoc doc;
    auto res = resources(doc);
    auto form_res = resources(doc);
    auto xo = dict();
    xo.replaceKey("/F0", doc.form(std::string(with_white ? "/W cs 0 100 50 50 re f " : "") + "/V cs 60 100 50 50 re f",
                                  form_res));
    res.replaceKey("/XObject", xo);
    auto sh = dict();
    sh.replaceKey("/Sh0", QPDFObjectHandle::parse("<< /ShadingType 2 /ColorSpace " + separation("White", "1 0 0") +
                                                  " /Coords [0 0 200 0] /Function << /FunctionType 2 /Domain [0 1] "
                                                  "/C0 [0] /C1 [1] /N 1 >> >>"));
    res.replaceKey("/Shading", sh);
    std::string content = "q 0 g 0 0 40 40 re f Q /F0 Do /V cs 100 0 40 40 re f ";
    if (with_white) content += "/W cs 50 0 40 40 re f q 150 150 40 40 re W n /Sh0 sh Q /N cs 0.5 0.5 scn 0 50 40 40 re f";
    else content += "/N cs 0 0.5 scn 0 50 40 40 re f";
    doc.add_page(content, res);
    return doc.save();
  };
  TestDoc doc(build(true));
  hide_inks(doc.pdf(), 0, {"White"});
  EXPECT_EQ(test::render_page(doc.save()), test::render_page(build(false)));
  // Guards the comparison above: if White made no visible difference, that would pass with nothing
  // hidden.
  EXPECT_NE(test::render_page(build(true)), test::render_page(build(false)));
}

}  // namespace
}  // namespace tollmark::preview::spot_inks
