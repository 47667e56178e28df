// Checks the tiny alignment dots added to a page in three steps: the heights chosen for the upper
// and lower pair, the drawing operators that place them on a turned or unturned page, and the way
// they are joined to the page's contents and resources. Pages are parsed from literal PDF
// dictionaries, so no files are needed. The macro has to come before the qpdf headers, which read
// it to decide how their old PointerHolder type is offered.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "rip/submit/alignment_dots.hpp"
#include "rip/submit/pdf_geometry.hpp"

namespace tollmark::rip {
namespace {

// The stream is compared as text, so the order of the dots and the four decimals count as much as
// the positions.
struct DotCase {
  const char* name;
  const char* page;
  double top, bottom;
  const char* stream;
  bool protected_;
};

// In the plain case the right dots start at 612 - 3 - 0.3 = 608.7 and the lower pair hangs below
// its edge, at 100 - 0.3 = 99.7. Turned by 90, heights run along user x: 500 becomes 612 - 500 -
// 0.3 = 111.7. Turned by 180, 700 becomes 792 - 700 - 0.3 = 91.7.
TEST(PdfprepDots, Positions) {
  const DotCase cases[] = {
      {"plain", "<< /MediaBox [0 0 612 792] >>", 700.0, 100.0,
       "q /CS_Spot2 cs 1 scn 3.0000 700.0000 0.3000 0.3000 re f 608.7000 700.0000 0.3000 0.3000 re f "
       "3.0000 99.7000 0.3000 0.3000 re f 608.7000 99.7000 0.3000 0.3000 re f Q",
       false},
      {"too close", "<< /MediaBox [0 0 612 792] >>", 300.5, 300.0,
       "q /CS_Spot2 cs 1 scn 3.0000 301.1000 0.3000 0.3000 re f 608.7000 301.1000 0.3000 0.3000 re f "
       "3.0000 299.1000 0.3000 0.3000 re f 608.7000 299.1000 0.3000 0.3000 re f Q",
       true},
      {"rotated 90", "<< /MediaBox [0 0 612 792] /Rotate 90 >>", 500.0, 100.0,
       "q /CS_Spot2 cs 1 scn 111.7000 3.0000 0.3000 0.3000 re f 111.7000 788.7000 0.3000 0.3000 re f "
       "512.0000 3.0000 0.3000 0.3000 re f 512.0000 788.7000 0.3000 0.3000 re f Q",
       false},
      {"rotated 180", "<< /MediaBox [0 0 612 792] /Rotate 180 >>", 700.0, 100.0,
       "q /CS_Spot2 cs 1 scn 608.7000 91.7000 0.3000 0.3000 re f 3.0000 91.7000 0.3000 0.3000 re f "
       "608.7000 692.0000 0.3000 0.3000 re f 3.0000 692.0000 0.3000 0.3000 re f Q",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = QPDFObjectHandle::parse(c.page);
    // The height is that of the page as shown, 612 for the page turned by 90, because the heights
    // are measured on the shown page before they are mapped back.
    const DotHeights h = dot_heights(c.top, c.bottom, visible_size(page).height);
    EXPECT_EQ(h.overlap_protected, c.protected_);
    EXPECT_EQ(alignment_dot_stream(page, h), c.stream);
  }
}

// Pairs that come too close or cross are set one point either side of their midpoint: 100 and
// 699.7 have the midpoint 399.85, which gives 400.85 and 398.85. Heights are also kept on the
// page, so the top never exceeds the page height less the 0.3 dot; on the tiny page that leaves
// 1.7 and 0, less than two points apart.
TEST(PdfprepDots, HeightsNearEdges) {
  struct Case {
    const char* name;
    double top, bottom, page_h, want_top, want_bottom;
    bool protected_;
  };
  const Case cases[] = {
      {"at the top edge", 792.0, 790.5, 792, 791.7, 789.95, true},
      {"top below bottom", 100.0, 700.0, 792, 400.85, 398.85, true},
      {"bottom at zero", 700.0, 0.0, 792, 700.0, 0.0, false},
      {"top at page top", 792.0, 100.0, 792, 791.7, 99.7, false},
      {"tiny page", 2.0, 0.0, 2.0, 1.7, 0.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DotHeights h = dot_heights(c.top, c.bottom, c.page_h);
    EXPECT_NEAR(h.top, c.want_top, 1e-9);
    EXPECT_NEAR(h.bottom, c.want_bottom, 1e-9);
    EXPECT_EQ(h.overlap_protected, c.protected_);
  }
}

TEST(PdfprepDots, ContentsAndResources) {
  QPDF pdf;
  pdf.emptyPDF();
  struct Case {
    const char* name;
    int streams;  // -1: no /Contents
    size_t want;
  };
  // Existing content gains three streams: an opening q, a closing Q and the dots. One stream so
  // becomes four and three become six, while an empty page needs no wrapping and gets the dots
  // alone.
  const Case cases[] = {{"no contents", -1, 1}, {"one stream", 1, 4}, {"array of three", 3, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    if (c.streams == 1) page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "0 g"));
    if (c.streams > 1) {
      auto arr = QPDFObjectHandle::newArray();
      for (int i = 0; i < c.streams; ++i) arr.appendItem(QPDFObjectHandle::newStream(&pdf, "0 g"));
      page.replaceKey("/Contents", arr);
    }
    inject_alignment_dots(pdf, page, 700, 100);
    auto contents = page.getKey("/Contents");
    if (c.want == 1) {
      ASSERT_TRUE(contents.isStream());
    } else {
      ASSERT_TRUE(contents.isArray());
      ASSERT_EQ(static_cast<size_t>(contents.getArrayNItems()), c.want);
      auto first = contents.getArrayItem(0).getStreamData();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->getBuffer()), first->getSize()), "q\n");
      // The closing Q stands just before the last stream, so colours or transforms set by the page
      // are undone before the dots are drawn. The line breaks keep the operators apart from the
      // content next to them.
      auto close = contents.getArrayItem(static_cast<int>(c.want) - 2).getStreamData();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(close->getBuffer()), close->getSize()), "\nQ\n");
    }
    // The page had no resources of its own: it gets exactly the dots' colour space.
    auto res = page.getKey("/Resources");
    ASSERT_TRUE(res.isDictionary());
    EXPECT_EQ(res.getKeys().size(), 1u);
    EXPECT_TRUE(has_alignment_color_space(page));
    // Both ends of the tint are white, so the dots look white at any tint value in a viewer that
    // uses the RGB alternate. In a PDF name #20 is a space.
    EXPECT_EQ(res.getKey("/ColorSpace").getKey("/CS_Spot2").unparse(),
              "[ /Separation /Spot#202 /DeviceRGB << /C0 [ 1.0 1.0 1.0 ] /C1 [ 1.0 1.0 1.0 ] /Domain [ 0 1 ] "
              "/FunctionType 2 /N 1 /Range [ 0.0 1.0 0.0 1.0 0.0 1.0 ] >> ]");
  }
}

// A space already stored under the dots' name may have another definition, here a grey alternate,
// so it is overwritten; its neighbours in the dictionary must survive. Item 2 of a Separation
// array is the alternate space.
TEST(PdfprepDots, ExistingSpaceIsReplaced) {
  QPDF pdf;
  pdf.emptyPDF();
  auto page = QPDFObjectHandle::parse(
      "<< /MediaBox [0 0 612 792] /Resources << /ColorSpace << /CS_Spot2 [/Separation /Spot#202 /DeviceGray "
      "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>] /Other /DeviceRGB >> >> >>");
  inject_alignment_dots(pdf, page, 700, 100);
  auto cs = page.getKey("/Resources").getKey("/ColorSpace");
  EXPECT_EQ(cs.getKey("/CS_Spot2").getArrayItem(2).getName(), "/DeviceRGB");
  EXPECT_TRUE(cs.hasKey("/Other"));
}

}  // namespace
}  // namespace tollmark::rip
