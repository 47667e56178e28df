// The report read back from hand-made PDFs: page size, colourants and their groups, overprint of
// spot forms, groups and images.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "designer/compiler/pdf_report.hpp"

namespace tollmark::test {
namespace {

using QH = QPDFObjectHandle;

// A one-page PDF with the given page box and content, and resources added by the test.
struct Pdf {
  QPDF pdf;
  QH page;
  // The resources start as an empty dictionary on the page itself, so resources() finds them
  // without looking at a parent node.
  Pdf(const std::string& media, const std::string& content) {
    pdf.emptyPDF();
    page = QH::parse("<< /Type /Page /MediaBox " + media + " /Resources << >> >>");
    page.replaceKey("/Contents", QH::newStream(&pdf, content));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    // The page is taken back from the document's page list, so what put() changes later is the
    // page that bytes() writes.
    page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
  }
  QH resources() { return page.getKey("/Resources"); }
  // Creates the sub-dictionary on its first use; later calls add to the same one, and a repeated
  // key replaces its value. The handles share the object they refer to, so changing the one from
  // getKey changes the page.
  void put(const std::string& map, const std::string& key, QH value) {
    if (!resources().getKey(map).isDictionary()) resources().replaceKey(map, QH::newDictionary());
    resources().getKey(map).replaceKey(key, value);
  }
  // A spot form painting colourant `spot`, with /GSop as given (or none).
  void spot_form(const std::string& name, const std::string& spot, const std::string& gsop) {
    QH form = QH::newStream(&pdf, "/CS cs 1 scn 0 0 1 1 re f");
    form.getDict().replaceKey("/Type", QH::newName("/XObject"));
    form.getDict().replaceKey("/Subtype", QH::newName("/Form"));
    form.getDict().replaceKey("/BBox", QH::parse("[0 0 1 1]"));
    // `spot` goes in as PDF name syntax, where a space is written #20: "Spot#201" is read back as
    // "Spot 1". At tint 1 the function yields C1, full cyan. /Short is a Separation array without
    // a colourant name; the expected reports have no entry for it, so a reader has to pass over it
    // rather than fail.
    std::string res = "<< /ColorSpace << /CS [/Separation /" + spot + " /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>] /Short [/Separation] >>";
    if (!gsop.empty()) res += " /ExtGState << /GSop " + gsop + " >>";
    form.getDict().replaceKey("/Resources", QH::parse(res + " >>"));
    put("/XObject", name, form);
  }
  void group(const std::string& name, const std::string& dict) { put("/Properties", name, pdf.makeIndirectObject(QH::parse(dict))); }
  // The buffer can be fetched only after write(), and it is copied with its size because a PDF may
  // hold zero bytes.
  std::string bytes() {
    QPDFWriter w(pdf);
    w.setOutputMemory();
    w.write();
    auto b = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
  }
};

const std::string OVERPRINT = "<< /OP true /op true /OPM 1 >>";

TEST(PdfReport, PageSizes) {
  struct Case {
    std::string media, want;
  };
  // Sizes are in inches at 72 points each, to four decimals: 7200.5 / 72 = 100.00694 gives
  // 100.0069. The last box does not start at the origin, so its corners have to be subtracted: 82
  // - 10 = 72 and 164 - 20 = 144 points give 1.0 by 2.0.
  const Case cases[] = {
      {"[0 0 612 792]", "[8.5,11.0]"},
      {"[0 0 7200 3600]", "[100.0,50.0]"},
      {"[0 0 7200.5 72]", "[100.0069,1.0]"},
      {"[10 20 82 164]", "[1.0,2.0]"},
  };
  for (const Case& c : cases) {
    Pdf p(c.media, "");
    const Json r = designer::designer_pdf_report(p.bytes());
    EXPECT_EQ(r["page_in"].dump(), c.want) << c.media;
    EXPECT_EQ(r["spots"].dump(), "{}");
    EXPECT_EQ(r["ocgs"].dump(), "[]");
    // With no spot form there is nothing to break the overprint rule, so the answer is true.
    EXPECT_TRUE(r["spots_overprint"].get<bool>());
    EXPECT_EQ(r["images"], 0);
  }
}

TEST(PdfReport, GroupsOfSpotFormsAndTheirOverprint) {
  Pdf p("[0 0 72 72]",
        "/OC /A BDC /F1 Do EMC\n"         // Spot 1 in A
        "/F2 Do\n"                         // Spot 2 outside any group
        "/OC /N BDC /F3 Do EMC\n"          // Spot 3 in a group without a name
        "/OC /B BDC /F1 Do EMC\n"          // Spot 1 again, now in B
        "/OC /A BDC /Span << >> BDC EMC /F4 Do EMC\n");  // another tag's EMC clears the group
  // A colourant of the page's own resources is reported with a null group, though the content
  // paints nothing with it.
  p.put("/ColorSpace", "/Page", QH::parse("[/Separation /PageOnly /DeviceCMYK << >>]"));
  p.group("/A", "<< /Type /OCG /Name (Alpha) >>");
  p.group("/B", "<< /Type /OCG /Name (Beta) >>");
  p.group("/N", "<< /Type /OCG >>");
  p.spot_form("/F1", "Spot#201", OVERPRINT);
  // The mode as a real number, 1.0, has to count as the integer 1 does.
  p.spot_form("/F2", "Spot#202", "<< /OP true /op true /OPM 1.0 >>");
  p.spot_form("/F3", "Spot#203", OVERPRINT);
  p.spot_form("/F4", "Spot#204", OVERPRINT);
  const Json r = designer::designer_pdf_report(p.bytes());
  // Spot 1 is drawn in A and then in B, and the later group wins. An empty string means a group
  // without a name, null means no group: Spot 4 gets null because the EMC of /Span has already
  // ended A for the report.
  EXPECT_EQ(r["spots"].dump(), R"({"PageOnly":null,"Spot 1":"Beta","Spot 2":null,"Spot 3":"","Spot 4":null})");
  EXPECT_TRUE(r["spots_overprint"].get<bool>());

  struct Case {
    const char* name;
    std::string gsop;
  };
  const Case faults[] = {
      {"no /GSop", ""},
      {"overprint mode 0", "<< /OP true /op true /OPM 0 >>"},
      {"no fill overprint", "<< /OP true /op false /OPM 1 >>"},
      {"no mode", "<< /OP true /op true >>"},
  };
  for (const Case& c : faults) {
    // The sound form comes first and the faulty one second, so a check that stopped at the first
    // form would wrongly give true.
    Pdf q("[0 0 72 72]", "/F1 Do /F2 Do");
    q.spot_form("/F1", "Spot#201", OVERPRINT);
    q.spot_form("/F2", "Spot#202", c.gsop);
    EXPECT_FALSE(designer::designer_pdf_report(q.bytes())["spots_overprint"].get<bool>()) << c.name;
  }
  Pdf bad("[0 0 72 72]", "/F1 Do");
  // A mode that is not a number is an error of the whole report, unlike a missing or wrong number,
  // which only turns spots_overprint false.
  bad.spot_form("/F1", "Spot#201", "<< /OP true /op true /OPM /One >>");
  EXPECT_THROW(designer::designer_pdf_report(bad.bytes()), std::exception);
}

TEST(PdfReport, GroupsImagesAndFaults) {
  Pdf p("[0 0 72 72]", "");
  QH a = p.pdf.makeIndirectObject(QH::parse("<< /Type /OCG /Name (Primer) >>"));
  QH b = p.pdf.makeIndirectObject(QH::parse("<< /Type /OCG /Name (White) >>"));
  p.pdf.getRoot().replaceKey("/OCProperties", QH::parse("<< >>"));
  // The names are expected in the order of this array, though no page content refers to the
  // groups.
  p.pdf.getRoot().getKey("/OCProperties").replaceKey("/OCGs", QH::newArray({a, b}));
  // An image the page never uses still counts.
  QH image = QH::newStream(&p.pdf, std::string(4, '\0'));
  image.getDict().replaceKey("/Subtype", QH::newName("/Image"));
  p.pdf.makeIndirectObject(image);
  // The writer leaves out objects that nothing refers to; this trailer key keeps the image in the
  // written file without any page naming it.
  p.pdf.getTrailer().replaceKey("/Unused", image);
  const Json r = designer::designer_pdf_report(p.bytes());
  EXPECT_EQ(r["ocgs"].dump(), R"(["Primer","White"])");
  EXPECT_EQ(r["images"], 1);

  EXPECT_THROW(designer::designer_pdf_report("not a pdf"), std::exception);
  // The marked content names a property list that the page's resources lack. The report has to
  // throw here, and likewise for the missing form below, instead of returning a partial result.
  Pdf missing("[0 0 72 72]", "/OC /Nowhere BDC EMC");
  EXPECT_THROW(designer::designer_pdf_report(missing.bytes()), std::exception);
  Pdf no_form("[0 0 72 72]", "/F9 Do");
  EXPECT_THROW(designer::designer_pdf_report(no_form.bytes()), std::exception);
}

}  // namespace
}  // namespace tollmark::test
