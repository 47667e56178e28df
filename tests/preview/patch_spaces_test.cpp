// Checks how spot colour spaces are rewritten for a preview: chosen inks become shades of gray,
// and spaces naming the ink None become plain white. The first tests pass parsed spaces straight
// to recolour and blank_none_space, where a null result means the space stays as it is. The last
// one builds a resource dictionary for patch_spaces, which changes objects in place, so the
// outcome is read through handles the test already holds. The macro must stand before the qpdf
// headers, which read it.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "preview/patch_spaces.hpp"

namespace tollmark::preview {
namespace {

// Ink names match with or without the leading slash. Even the set of all inks refuses None, so
// recolour leaves those spaces alone and blank_none_space handles them.
TEST(PatchSpaces, InkSets) {
  const AllInks all;
  EXPECT_TRUE(all.contains("/White"));
  EXPECT_TRUE(all.contains("Cyan"));
  EXPECT_TRUE(all.contains("All"));
  EXPECT_TRUE(all.contains("//Spot 2"));
  EXPECT_FALSE(all.contains("/None"));
  EXPECT_FALSE(all.contains("None"));
  const NamedInks named({"White"});
  EXPECT_TRUE(named.contains("/White"));
  EXPECT_FALSE(named.contains("/Varnish"));
}

TEST(PatchSpaces, RecolourTable) {
  QPDF pdf;
  pdf.emptyPDF();
  const AllInks all;
  struct Case {
    const char* name;
    const char* space;
    const char* want;  // nullptr: left as it is
  };
  // The new function falls from 1 at tint 0 to 0 at tint 1, so with N 1 a tint of 0.25 gives gray
  // 0.75. Indexed and Pattern keep their wrapper and get a new base: the lookup <00ff> stays, and
  // its two entries come out white and black. The comparison is on exact text, and qpdf writes
  // dictionary keys sorted, hence /C0 first.
  const Case cases[] = {
      {"separation", "[/Separation /White /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 1 1] /N 1 >>]",
       "[ /Separation /White /DeviceGray << /C0 [ 1.0 ] /C1 [ 0.0 ] /Domain [ 0 1 ] /FunctionType 2 /N 1 >> ]"},
      {"separation none", "[/Separation /None /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]",
       nullptr},
      {"device rgb", "/DeviceRGB", nullptr},
      {"indexed over separation",
       "[/Indexed [/Separation /Varnish /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] /N 1 >>] 1 <00ff>]",
       "[ /Indexed [ /Separation /Varnish /DeviceGray << /C0 [ 1.0 ] /C1 [ 0.0 ] /Domain [ 0 1 ] /FunctionType 2 /N 1 "
       ">> ] 1 <00ff> ]"},
      {"indexed over rgb", "[/Indexed /DeviceRGB 1 <000000ffffff>]", nullptr},
      {"pattern over separation",
       "[/Pattern [/Separation /White /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] /N 1 >>]]",
       "[ /Pattern [ /Separation /White /DeviceGray << /C0 [ 1.0 ] /C1 [ 0.0 ] /Domain [ 0 1 ] /FunctionType 2 /N 1 "
       ">> ] ]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = recolour(pdf, QPDFObjectHandle::parse(c.space), all);
    if (!c.want)
      EXPECT_TRUE(out.isNull());
    else
      EXPECT_EQ(out.unparse(), c.want);
  }
}

TEST(PatchSpaces, DeviceNUsesFirstInkOfTheSet) {
  QPDF pdf;
  pdf.emptyPDF();
  const NamedInks inks({"White"});
  // White is the second of three names, so the function has to pick the middle input. The
  // attributes dictionary must survive as item 4.
  auto out = recolour(pdf,
                      QPDFObjectHandle::parse("[/DeviceN [/Cyan /White /Varnish] /DeviceCMYK /Identity << /Subtype /NChannel >>]"),
                      inks);
  ASSERT_TRUE(out.isArray());
  EXPECT_EQ(out.getArrayItem(0).getName(), "/DeviceN");
  EXPECT_EQ(out.getArrayItem(2).getName(), "/DeviceGray");
  EXPECT_TRUE(out.getArrayItem(4).isDictionary());
  auto fn = out.getArrayItem(3);
  ASSERT_TRUE(fn.isStream());
  EXPECT_EQ(fn.getDict().getKey("/FunctionType").getIntValue(), 4);
  // A lower and an upper bound for each of the three inks: 3 x 2 = 6.
  EXPECT_EQ(fn.getDict().getKey("/Domain").getArrayNItems(), 6);
  // With c 0.2, w 0.7 and v 0.5 the program copies 0.7, turns it into 0.3, and leaves only that
  // 0.3 on the stack.
  auto data = fn.getStreamData();
  // Inputs c w v on the stack: "1 index" is w; the result is rolled below and the inputs popped.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
            "{ 1 index 1 exch sub 4 1 roll pop pop pop }");
  EXPECT_TRUE(recolour(pdf, QPDFObjectHandle::parse("[/DeviceN [/Cyan] /DeviceCMYK /Identity]"), inks).isNull());
}

TEST(PatchSpaces, NoneSpacesPaintNothing) {
  auto none = blank_none_space(
      QPDFObjectHandle::parse("[/Separation /None /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [0 0 0] /N 1 >>]"));
  // Equal ends make every tint white. The alternate changes from RGB to gray, so each end shrinks
  // from three numbers to one.
  EXPECT_EQ(none.unparse(),
            "[ /Separation /None /DeviceGray << /C0 [ 1.0 ] /C1 [ 1.0 ] /Domain [ 0 1 ] /FunctionType 2 /N 1 >> ]");
  auto indexed = blank_none_space(QPDFObjectHandle::parse(
      "[/Indexed [/Separation /None /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0] /N 1 >>] 1 <00ff>]"));
  ASSERT_TRUE(indexed.isArray());
  EXPECT_EQ(indexed.getArrayItem(1).getArrayItem(3).getKey("/C1").unparse(), "[ 1.0 ]");
  EXPECT_TRUE(blank_none_space(QPDFObjectHandle::parse("[/Separation /White /DeviceGray 0]")).isNull());
  EXPECT_TRUE(blank_none_space(QPDFObjectHandle::parse("/DeviceGray")).isNull());
}

TEST(PatchSpaces, WalksShadingsPatternsAndXObjects) {
  QPDF pdf;
  pdf.emptyPDF();
  const char* sep = "[/Separation /White /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 1 1] /N 1 >>]";
  auto image = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, "x"));
  image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::parse(sep));
  auto inner_form = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, ""));
  inner_form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  inner_form.getDict().replaceKey("/Resources",
                                  QPDFObjectHandle::parse(std::string("<< /ColorSpace << /A ") + sep + " >> >>"));
  auto form = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, ""));
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  auto form_res = QPDFObjectHandle::newDictionary();
  auto xo = QPDFObjectHandle::newDictionary();
  xo.replaceKey("/Inner", inner_form);
  form_res.replaceKey("/XObject", xo);
  form.getDict().replaceKey("/Resources", form_res);

  auto res = QPDFObjectHandle::parse(std::string("<< /ColorSpace << /CS0 ") + sep + " >> /Shading << /Sh0 << /ShadingType 2 /ColorSpace " +
                                     sep + " >> >> /Pattern << /P0 << /PatternType 2 /Shading << /ColorSpace " + sep +
                                     " >> >> >> >>");
  // Streams must be indirect objects and cannot be written in the parsed text, so they are added
  // here. The inner form is reachable only through the resources of /Fm0, which makes the walk
  // recurse.
  auto xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Im0", image);
  xobjects.replaceKey("/Fm0", form);
  res.replaceKey("/XObject", xobjects);

  SeenObjects seen;
  patch_spaces(pdf, res, AllInks(), seen);
  auto alt = [](QPDFObjectHandle cs) { return cs.getArrayItem(2).getName(); };
  EXPECT_EQ(alt(res.getKey("/ColorSpace").getKey("/CS0")), "/DeviceGray");
  EXPECT_EQ(alt(res.getKey("/Shading").getKey("/Sh0").getKey("/ColorSpace")), "/DeviceGray");
  EXPECT_EQ(alt(res.getKey("/Pattern").getKey("/P0").getKey("/Shading").getKey("/ColorSpace")), "/DeviceGray");
  EXPECT_EQ(alt(image.getDict().getKey("/ColorSpace")), "/DeviceGray");
  EXPECT_EQ(alt(inner_form.getDict().getKey("/Resources").getKey("/ColorSpace").getKey("/A")), "/DeviceGray");
  // The image and the two forms are the indirect objects met; the parsed dictionaries are direct
  // and are not counted.
  EXPECT_EQ(seen.size(), 3u);

  // Depth limit and non-dictionaries return at once.
  auto deep = QPDFObjectHandle::parse(std::string("<< /ColorSpace << /CS0 ") + sep + " >> >>");
  // This dictionary is new and holds nothing already in seen, so the depth alone explains why
  // /DeviceRGB stays.
  patch_spaces(pdf, deep, AllInks(), seen, PATCH_MAX_DEPTH + 1);
  EXPECT_EQ(alt(deep.getKey("/ColorSpace").getKey("/CS0")), "/DeviceRGB");
  patch_spaces(pdf, QPDFObjectHandle::newNull(), AllInks(), seen);
}

}  // namespace
}  // namespace tollmark::preview
