// Builds small PDFs in memory, lets the spot layer functions add separation images and optional
// content groups to them, and compares the resulting objects with exact expected text. The
// functions change the document they are given, so the tests read the results back through the
// page's /Resources and the catalog's /OCProperties. Groups are told apart by object number where
// names could coincide. The macro has to stand before the qpdf headers, because they read it while
// being included.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <zlib.h>

#include "prep/spot_layers.hpp"

namespace tollmark::prep {
namespace {

// Returns the decoded data; the image test reads the raw data instead, since it checks the
// compressed bytes themselves.
std::string stream_text(QPDFObjectHandle s) {
  auto buf = s.getStreamData();
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// Keeps the array's order, so comparing the result checks the sequence as well as the names.
std::vector<std::string> names_of(QPDFObjectHandle arr) {
  std::vector<std::string> out;
  for (auto& g : arr.getArrayAsVector()) out.push_back(g.getKey("/Name").getUTF8Value());
  return out;
}

// A one-page document made in memory; the page has an empty /Resources.
struct Doc {
  QPDF pdf;
  QPDFObjectHandle page;
  // The page handle is fetched again from the document after adding, so later edits through it
  // reach the page that the document holds.
  Doc() {
    pdf.emptyPDF();
    auto p = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>");
    pdf.addPage(pdf.makeIndirectObject(p), false);
    page = pdf.getAllPages().at(0);
  }
  // The group is only created, not listed: a test has to put it into /OCGs itself. Setting the
  // name as a Unicode string avoids escaping it in the parsed text.
  QPDFObjectHandle add_group(const std::string& name) {
    auto g = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG >>"));
    g.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(name));
    return g;
  }
  // Looked up anew on each call, so it also sees a dictionary that was created after the last
  // call. Without the key the result is a null object.
  QPDFObjectHandle props() { return pdf.getRoot().getKey("/OCProperties"); }
};

TEST(SpotLayers, WhitePlateOnALetterPageHasTheExactObjects) {
  Doc d;
  GrayImage mask(3, 2);
  mask.px = {0, 10, 255, 1, 2, 3};
  auto s = lab_add_separation_image(d.pdf, d.page, mask, "/CS_Spot1", "/Spot 1", "/ZOZivoV", {0, 0, 612, 792}, "white");
  // The matrix scales the unit square of the image to the placement: width 612, height 792, lower
  // left corner at 0, 0. The marked content pair ties the drawing to the white layer.
  EXPECT_EQ(stream_text(s), "/OC /OC_White BDC\nq /GS_OP gs 612.0000 0 0 792.0000 0.0000 0.0000 cm /ZOZivoV Do Q\nEMC");
  auto res = d.page.getKey("/Resources");
  // qpdf writes dictionary keys in sorted order, and "#20" is the escaped space in the name, so
  // the expected text must follow both forms.
  const char* cs = "[ /Separation /Spot#201 /DeviceCMYK << /C0 [ 0 0 0 0 ] /C1 [ 1 0 0 0 ] /Domain [ 0 1 ] "
                   "/FunctionType 2 /N 1 >> ]";
  EXPECT_EQ(res.getKey("/ColorSpace").getKey("/CS_Spot1").unparse(), cs);
  auto img = res.getKey("/XObject").getKey("/ZOZivoV");
  ASSERT_TRUE(img.isStream());
  EXPECT_EQ(img.getDict().getKey("/ColorSpace").unparse(), cs);
  EXPECT_EQ(img.getDict().getKey("/Width").getIntValue(), 3);
  EXPECT_EQ(img.getDict().getKey("/Height").getIntValue(), 2);
  EXPECT_EQ(img.getDict().getKey("/BitsPerComponent").getIntValue(), 8);
  EXPECT_EQ(img.getDict().getKey("/Filter").unparse(), "/FlateDecode");
  // Without /Decode a sample of 0 means no ink and 255 full ink, so the mask goes in without being
  // inverted. An extra key here could change how the plate prints.
  for (const char* k : {"/Decode", "/DecodeParms", "/SMask", "/Interpolate"}) EXPECT_FALSE(img.getDict().hasKey(k));
  auto raw = img.getRawStreamData();
  // The same compression of the same six samples has to give identical bytes, so a changed level
  // or an added row filter shows up here.
  std::string expect = zlib_compress6(mask.px.data(), mask.px.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()), expect);
  EXPECT_EQ(res.getKey("/ExtGState").getKey("/GS_OP").unparse(), "<< /OP true /OPM 1 /Type /ExtGState /op true >>");
  auto group = res.getKey("/Properties").getKey("/OC_White");
  EXPECT_EQ(group.getKey("/Name").getUTF8Value(), "White");
  EXPECT_EQ(group.getKey("/Usage").unparse(), "<< /Print << /PrintState /ON >> /View << /ViewState /ON >> >>");
  auto props = d.props();
  EXPECT_EQ(props.getKey("/D").getKey("/BaseState").unparse(), "/ON");
  // The list may stay empty because the base state already turns the group on.
  EXPECT_EQ(props.getKey("/D").getKey("/ON").getArrayNItems(), 0);
  EXPECT_EQ(names_of(props.getKey("/OCGs")), std::vector<std::string>{"White"});
}

TEST(SpotLayers, DrawingTextWithoutLayerAndNumbersInFixedPoint) {
  Doc d;
  GrayImage one(1, 1, 255);
  // No layer role is passed, so the drawing has no marked content around it and the document gains
  // no group. The placement reads x, y, width, height.
  auto s = lab_add_separation_image(d.pdf, d.page, one, "/CS_Spot2", "/Spot 2", "/TMAutoV", {10, -0.5, 612, 792.25});
  EXPECT_EQ(stream_text(s), "q /GS_OP gs 612.0000 0 0 792.2500 10.0000 -0.5000 cm /TMAutoV Do Q");
  EXPECT_FALSE(d.page.getKey("/Resources").hasKey("/Properties"));
  EXPECT_FALSE(d.pdf.getRoot().hasKey("/OCProperties"));
  // Without a role the full tint maps to no process colour at all, while a role picks its own
  // preview colour.
  EXPECT_EQ(lab_make_spot_tint_fn(d.pdf).getKey("/C1").unparse(), "[ 0 0 0 0 ]");
  EXPECT_EQ(lab_make_spot_tint_fn(d.pdf, "primer").getKey("/C1").unparse(), "[ 0 0 1 0 ]");
  // A tiny negative number rounds to zero and must lose its sign, or the stream would hold
  // "-0.0000".
  EXPECT_EQ(fixed4(-0.00001), "0.0000");
  // An unknown role gives no value instead of an exception.
  EXPECT_FALSE(lab_register_page_ocg(d.pdf, d.page, "gold").has_value());
}

TEST(SpotLayers, ExistingEntriesAreReusedOrReplacedAsTheyShould) {
  Doc d;
  auto res = d.page.getKey("/Resources");
  // The page already has a graphics state under the name that the function uses, with other
  // settings.
  res.replaceKey("/ExtGState", QPDFObjectHandle::parse("<< /GS_OP << /OP false /CA 0.5 >> >>"));
  GrayImage a(1, 1, 1), b(2, 2, 2);
  lab_add_separation_image(d.pdf, d.page, a, "/CS_Spot1", "/Spot 1", "/ZOZivoV", {}, "white");
  auto first_group = res.getKey("/Properties").getKey("/OC_White");
  // The second call under the same names replaces the image, so the width becomes 2, but keeps the
  // existing graphics state and the existing group.
  lab_add_separation_image(d.pdf, d.page, b, "/CS_Spot1", "/Spot 1", "/ZOZivoV", {}, "white");
  EXPECT_EQ(res.getKey("/XObject").getKey("/ZOZivoV").getDict().getKey("/Width").getIntValue(), 2);
  EXPECT_EQ(res.getKey("/ExtGState").getKey("/GS_OP").unparse(), "<< /CA 0.5 /OP false >>");
  EXPECT_EQ(d.props().getKey("/OCGs").getArrayNItems(), 1);
  EXPECT_EQ(res.getKey("/Properties").getKey("/OC_White").getObjGen(), first_group.getObjGen());
}

TEST(SpotLayers, GroupsAreKeptInPanelOrderAndOnOffListsRebuiltByName) {
  Doc d;
  auto mine = d.add_group("Artwork");
  auto white_own = d.add_group("White");
  auto varnish = d.add_group("Varnish");
  auto props = QPDFObjectHandle::newDictionary();
  auto ocgs = QPDFObjectHandle::newArray();
  for (auto g : {mine, white_own, varnish}) ocgs.appendItem(g);
  props.replaceKey("/OCGs", ocgs);
  // The nested /Order with a label is replaced by a flat list once the groups are sorted.
  auto dd = QPDFObjectHandle::parse("<< /BaseState /OFF /Order [ (label) [ ] ] >>");
  auto on = QPDFObjectHandle::newArray();
  on.appendItem(mine);
  dd.replaceKey("/ON", on);
  auto off = QPDFObjectHandle::newArray();
  off.appendItem(varnish);
  dd.replaceKey("/OFF", off);
  props.replaceKey("/D", dd);
  d.pdf.getRoot().replaceKey("/OCProperties", props);

  // The document's own White is reused, unsorted.
  EXPECT_EQ(lab_get_or_create_spot_ocg(d.pdf, "white").getObjGen(), white_own.getObjGen());
  EXPECT_EQ(names_of(d.props().getKey("/OCGs")), (std::vector<std::string>{"Artwork", "White", "Varnish"}));
  // Clear is made (Varnish is not taken for it) and everything is sorted.
  auto clear = lab_get_or_create_spot_ocg(d.pdf, "varnish");
  // The role "varnish" belongs to the layer named "Clear", so a group that happens to be called
  // "Varnish" stays a separate object.
  EXPECT_NE(clear.getObjGen(), varnish.getObjGen());
  lab_get_or_create_spot_ocg(d.pdf, "primer");
  // This handle is used again after the later sync, so the sync has to edit this dictionary in
  // place; with a new one the last check would read an old list.
  auto D = d.props().getKey("/D");
  const std::vector<std::string> order{"Primer", "Clear", "Varnish", "White", "Artwork"};
  EXPECT_EQ(names_of(d.props().getKey("/OCGs")), order);
  EXPECT_EQ(names_of(D.getKey("/Order")), order);
  EXPECT_EQ(names_of(D.getKey("/ON")), std::vector<std::string>{"Artwork"});
  EXPECT_EQ(names_of(D.getKey("/OFF")), std::vector<std::string>{"Varnish"});
  EXPECT_EQ(D.getKey("/BaseState").unparse(), "/OFF");

  // Equal pairs keep their order.
  auto twin = d.add_group("Artwork");
  d.props().getKey("/OCGs").appendItem(twin);
  lab_sync_spot_ocg_order(d.pdf);
  auto all = d.props().getKey("/OCGs").getArrayAsVector();
  // Primer, Clear, Varnish and White take places 0 to 3, so the two Artwork groups are at 4 and 5
  // in the order in which they were listed.
  EXPECT_EQ(all.at(4).getObjGen(), mine.getObjGen());
  EXPECT_EQ(all.at(5).getObjGen(), twin.getObjGen());
  // /ON rebuilt by name lists both Artwork groups.
  EXPECT_EQ(names_of(D.getKey("/ON")), (std::vector<std::string>{"Artwork", "Artwork"}));
}

TEST(SpotLayers, MalformedPropertiesAndPagesWithoutResourcesFail) {
  Doc d;
  // The dictionary exists but has no /D. It is refused with an exception, not completed.
  d.pdf.getRoot().replaceKey("/OCProperties", QPDFObjectHandle::parse("<< /OCGs [ ] >>"));
  EXPECT_THROW(lab_get_or_create_spot_ocg(d.pdf, "white"), std::exception);
  Doc e;
  e.page.removeKey("/Resources");
  EXPECT_THROW(lab_ensure_overprint_gstate(e.pdf, e.page), std::exception);
}

}  // namespace
}  // namespace tollmark::prep
