// The print-document reader and check: tables of documents to the field and reason of their first
// fault, and hostile values (numbers beyond range, deep nesting, huge pixel sizes).
#include <gtest/gtest.h>

#include "designer/print_doc/print_check.hpp"
#include "designer/print_doc/print_json.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace tollmark::test {
namespace {

using designer::DesignerPrintError;
using designer::PrintValue;

// Cases drop the closing brace with substr and append a member before a new one. A repeated key
// takes its last value, so an appended "pixels" replaces [10,20] while the rest of the layer stays
// valid.
const std::string RASTER =
    R"({"id":"r1","kind":"raster","layer":"t1","pixels":[10,20],"x_in":0,"y_in":0,"width_in":1,"height_in":1})";
// The place id is 32 hexadecimal digits in lower case; a case below swaps in capitals and is
// refused.
const std::string PDF_LAYER =
    R"({"id":"p1","kind":"pdf","place":"0123456789abcdef0123456789abcdef","page":1,"x_in":0,"y_in":0,"width_in":1,"height_in":1})";
// A valid item with a fill and no stroke. Its inks are written as integers, since a fill percent
// spelled 0.0 is refused.
const std::string ITEM = R"({"d":"M0 0L1 1Z","fill":{"c":0,"m":0,"y":0,"k":100}})";

// The argument extra goes after the plates and must begin with a comma. It can add a member or
// override one written earlier, such as "width_in", because the reader keeps the last value of a
// repeated key.
std::string doc(const std::string& layers = "[]", const std::string& plates = "{}", const std::string& extra = "") {
  return R"({"format":"quarvel-designer-print","version":3,"width_in":10,"height_in":5,"layers":)" + layers +
         R"(,"plates":)" + plates + extra + "}";
}
// Takes the items without their brackets, joined by commas, so an empty string gives an empty
// list. The id is the same v1 each time.
std::string vector_layer(const std::string& items, const std::string& extra = "") {
  return R"({"id":"v1","kind":"vector","items":[)" + items + "]" + extra + "}";
}
// Fields must begin with a comma. A "d" among them replaces the default path.
std::string item_with(const std::string& fields) { return R"({"d":"M0 0L1 1Z")" + fields + "}"; }
// Builds a valid two-stop linear gradient and puts fields inside the gradient object, where they
// may replace "type", "from" or "stops". The two braces added here close the gradient and the
// fill; item_with closes the item.
std::string gradient(const std::string& fields) {
  return item_with(R"(,"fill":{"gradient":{"type":"linear","from":[0,0],"to":[1,0],"stops":[{"at":0,"c":0,"m":0,"y":0,"k":0},{"at":1,"c":0,"m":0,"y":0,"k":100}])" +
                   fields + "}}");
}

// The two parts of a refusal, copied out so that they outlive the caught exception.
struct Fault {
  std::string field, why;
};
// Gives no value when the document passes. Only DesignerPrintError turns into a Fault; an
// exception of another type leaves the function, so a case text that is not readable JSON does not
// count as an ordinary refusal.
std::optional<Fault> fault_of(const std::string& text) {
  try {
    designer::designer_print_check(designer::parse_print_json(text));
    return std::nullopt;
  } catch (const DesignerPrintError& e) {
    return Fault{e.field(), e.why()};
  }
}

// Most values here sit exactly on a limit, so a bound made stricter by mistake, such as "below"
// for "at most", fails this test. Its partner below takes values just past many of the same
// limits.
TEST(DesignerPrintCheck, AcceptsDocumentsThatKeepTheContract) {
  // Uses the largest pixel side, 65536, the lowest x and the widest box, with a full turn and a
  // mask. It is listed under plate_layers, and the varnish plate refers to it by its id.
  const std::string plate_layer =
      R"({"id":"pl","layer":"t2","mask":"m","pixels":[65536,1],"x_in":-200,"y_in":0,"width_in":200,"height_in":1,"angle_deg":360})";
  // The second document has two layers with the id v1 and still passes, while a plate layer that
  // repeats a layer's id is refused below. Version 2.0 passes as well, although a page number must
  // be spelled as an integer. The gradient matrix with 0.0001 on its diagonal has the determinant
  // 1e-8 and counts as invertible; 0.00001, with 1e-10, does not.
  const std::string cases[] = {
      doc(),
      doc("[" + vector_layer(ITEM) + "," + vector_layer(ITEM, R"(,"overprint":true,"blend":"colorDodge","opacity":0)") + "]"),
      doc("[" + RASTER + "," + PDF_LAYER + "]", R"({"white":[{"from":"r1","tint":100,"choke_in":1},{"d":"M0 0","tint":1}]})"),
      doc("[" + RASTER + "]", R"({"varnish":[{"from":"pl","tint":5}]})", ",\"plate_layers\":[" + plate_layer + "]"),
      doc("[" + vector_layer(gradient(R"(,"matrix":[0.0001,0,0,0.0001,0,0])")) + "]"),
      doc("[" + vector_layer(item_with(R"(,"fill":null,"stroke":{"ink":{"c":0,"m":0,"y":0,"k":1},"width_pt":1000,"miter_limit":100,"dash_pt":[]})")) + "]"),
      doc("[]", "{}", R"(,"version":2.0,"name":")" + std::string(200, 'x') + R"(","seam_offset_in":-100)"),
      // Points at the coordinate bound, a stroke reaching past it, relative moves coming back.
      doc("[" + vector_layer(item_with(R"(,"d":"M -1000 -1000 L 1000 1000 m -2000 0 l 2000 -2000","stroke":{"ink":{"c":0,"m":0,"y":0,"k":1},"width_pt":1000,"miter_limit":100})")) + "]"),
      doc("[" + vector_layer(item_with(R"(,"d":"M 0 0 l 999 0 l -999 0 l 999 0")")) + "]", R"({"primer":[{"d":"M 1000 0 L -1000 1","tint":1}]})"),
      // 200 characters above U+FFFF: 800 bytes, 200 code points.
      doc("[]", "{}", R"(,"name":")" + [] { std::string s; for (int i = 0; i < 200; ++i) s += "\xF0\x9F\x98\x80"; return s; }() + "\""),
  };
  for (const auto& text : cases) {
    const auto f = fault_of(text);
    // The streamed text is evaluated only when the expectation fails, and then f holds a fault, so
    // reading its members is valid.
    EXPECT_FALSE(f) << text << "\n -> " << f->field << ": " << f->why;
  }
}

// Several documents hold two faults and so fix the order of the checks. Unknown names come before
// missing ones and are taken in byte order: "a" is reported before an earlier "z", and "Zeta"
// before "alpha". A missing "items" wins over a malformed id, a bad layer kind over an unknown
// member, and a stop's ink over its position. Changing the order in the checker changes which
// fault a user is told about.
TEST(DesignerPrintCheck, RefusesTheFirstFaultAtItsFieldPath) {
  // Path prefixes of the first layer and, below, of its first item. Indexes in a field path count
  // from zero.
  const std::string V = "layers[0]";
  const std::string I = "layers[0].items[0]";
  // The copy limits follow from art width divided by page width. On a page 0.00004 wide, an item
  // 0.5 wide needs 12500 copies and passes, but two items spanning 0 to 2 need 50000, so the
  // second one is named. Two layers 0.6 wide need 15000 each, and the 30000 together are refused
  // at the later layer's items. The same sum runs on from layers into plates, which is why the
  // last case ends at plates.white.
  struct Case {
    // A whole document. The raster of 65536 by 65536 passes each side's limit, but its 4294967296
    // pixels are exactly 2 to the 32nd, which would wrap to 0 in 32-bit arithmetic and slip under
    // the pixel budget.
    std::string text;
    // The field is empty when the document itself is not an object. Otherwise it is the dotted
    // path, with list positions in brackets.
    std::string field, why;
  } cases[] = {
      {"[]", "", "not an object"},
      {"null", "", "not an object"},
      {R"({"Zeta":1,"alpha":2})", "Zeta", "not in the contract"},
      {R"({"version":3})", "format", "missing"},
      {doc("[]", "{}", R"(,"format":"x")"), "format", "quarvel-designer-print"},
      {doc("[]", "{}", R"(,"version":true)"), "version", "1, 2 or 3"},
      {doc("[]", "{}", R"(,"version":"2")"), "version", "1, 2 or 3"},
      {doc("[]", "{}", R"(,"version":4)"), "version", "1, 2 or 3"},
      {doc("[]", "{}", R"(,"name":")" + std::string(201, 'x') + "\""), "name", "text up to 200 characters"},
      {doc("[]", "{}", R"(,"name":null)"), "name", "text up to 200 characters"},
      {doc("[]", "{}", R"(,"part_id":")" + std::string(129, 'x') + "\""), "part_id", "text up to 128 characters"},
      {doc("[]", "{}", R"(,"width_in":0)"), "width_in", "above 0, at most 100"},
      {doc("[]", "{}", R"(,"height_in":100.5)"), "height_in", "above 0, at most 100"},
      {doc("[]", "{}", R"(,"width_in":1e999)"), "width_in", "above 0, at most 100"},
      {doc("[]", "{}", R"(,"width_in":NaN)"), "width_in", "above 0, at most 100"},
      {doc("[]", "{}", R"(,"seam_offset_in":-100.5)"), "seam_offset_in", "-100 to 100"},
      {doc("{}"), "layers", "a list"},
      {doc("[5]"), V, "not an object"},
      {doc(R"([{"id":"a","zz":1}])"), V + ".kind", "vector, raster or pdf"},
      {doc(R"([{"id":"a","kind":"vector","overprint":1}])"), V + ".overprint", "true or false"},
      {doc(R"([{"id":"a b","kind":"vector"}])"), V + ".items", "missing"},
      {doc(R"([{"id":")" + std::string(65, 'a') + R"(","kind":"vector","items":[]}])"), V + ".id", "a short token"},
      {doc(R"([{"id":"a\n","kind":"vector","items":[]}])"), V + ".id", "a short token"},
      {doc(R"([{"id":"a","kind":"vector","items":[],"blend":"Multiply"}])"), V + ".blend", "one of the 16 blend modes"},
      {doc(R"([{"id":"a","kind":"vector","items":[],"blend":null}])"), V + ".blend", "one of the 16 blend modes"},
      {doc(R"([{"id":"a","kind":"vector","items":[],"opacity":1.5}])"), V + ".opacity", "0 to 1"},
      {doc(R"([{"id":"a","kind":"vector","items":{}}])"), V + ".items", "a list"},
      // Raster layers: pixels, the pixel budget, tile ids and the box.
      {doc("[" + RASTER.substr(0, RASTER.size() - 1) + R"(,"pixels":[512,512.0]})" + "]"), V + ".pixels", "[width, height] in whole pixels"},
      {doc("[" + RASTER.substr(0, RASTER.size() - 1) + R"(,"pixels":[0,5]})" + "]"), V + ".pixels", "[width, height] in whole pixels"},
      {doc("[" + RASTER.substr(0, RASTER.size() - 1) + R"(,"pixels":[65537,1]})" + "]"), V + ".pixels", "[width, height] in whole pixels"},
      {doc("[" + RASTER.substr(0, RASTER.size() - 1) + R"(,"pixels":[1,2,3]})" + "]"), V + ".pixels", "[width, height] in whole pixels"},
      {doc("[" + RASTER.substr(0, RASTER.size() - 1) + R"(,"pixels":[65536,65536]})" + "]"), V + ".pixels", "more than 200000000 pixels"},
      {doc("[" + RASTER.substr(0, RASTER.size() - 1) + R"(,"mask":")" + std::string(49, 'm') + "\"}]"), V + ".mask", "a tile layer id"},
      {doc("[" + RASTER.substr(0, RASTER.size() - 1) + R"(,"width_in":0})" + "]"), V + ".width_in", "0 to 200"},
      {doc("[" + RASTER.substr(0, RASTER.size() - 1) + R"(,"angle_deg":null})" + "]"), V + ".angle_deg", "-360 to 360"},
      {doc("[" + RASTER.substr(0, RASTER.size() - 1) + R"(,"x_in":-1e400})" + "]"), V + ".x_in", "-200 to 200"},
      // Pdf layers.
      {doc("[" + PDF_LAYER.substr(0, PDF_LAYER.size() - 1) + R"(,"page":0})" + "]"), V + ".page", "a page number"},
      {doc("[" + PDF_LAYER.substr(0, PDF_LAYER.size() - 1) + R"(,"page":1.0})" + "]"), V + ".page", "a page number"},
      {doc("[" + PDF_LAYER.substr(0, PDF_LAYER.size() - 1) + R"(,"page":true})" + "]"), V + ".page", "a page number"},
      {doc("[" + PDF_LAYER.substr(0, PDF_LAYER.size() - 1) + R"(,"place":"0123456789ABCDEF0123456789abcdef"})" + "]"), V + ".place", "a place id"},
      // Items: paths, fill rules, inks, gradients, strokes.
      {doc("[" + vector_layer(item_with(R"(,"d":"M0 0 A1 1 0 0 0 1 1")")) + "]"), I + ".d", "SVG path data without arcs"},
      {doc("[" + vector_layer(item_with(R"(,"d":"")")) + "]"), I + ".d", "SVG path data without arcs"},
      {doc("[" + vector_layer(item_with(R"(,"fill_rule":"EvenOdd")")) + "]"), I + ".fill_rule", "nonzero or evenodd"},
      {doc("[" + vector_layer(item_with(R"(,"fill":{"c":0.0,"m":0,"y":0,"k":0})")) + "]"), I + ".fill.c", "a whole percent 0 to 100"},
      {doc("[" + vector_layer(item_with(R"(,"fill":{"c":0,"m":0,"y":0,"k":101})")) + "]"), I + ".fill.k", "a whole percent 0 to 100"},
      {doc("[" + vector_layer(item_with(R"(,"fill":"red")")) + "]"), I + ".fill", "not an object"},
      {doc("[" + vector_layer(item_with(R"(,"fill":{"c":0})")) + "]"), I + ".fill.m", "missing"},
      {doc("[" + vector_layer(item_with(R"(,"fill":{"z":0,"a":1})")) + "]"), I + ".fill.a", "not in the contract"},
      {doc("[" + vector_layer(item_with(R"(,"fill":{"gradient":{},"c":5})")) + "]"), I + ".fill.c", "not in the contract"},
      {doc("[" + vector_layer(gradient(R"(,"matrix":[1,2,2,4,0,0])")) + "]"), I + ".fill.gradient.matrix", "[a, b, c, d, e, f], invertible"},
      {doc("[" + vector_layer(gradient(R"(,"matrix":[0.00001,0,0,0.00001,0,0])")) + "]"), I + ".fill.gradient.matrix", "[a, b, c, d, e, f], invertible"},
      {doc("[" + vector_layer(gradient(R"(,"matrix":null)")) + "]"), I + ".fill.gradient.matrix", "[a, b, c, d, e, f], invertible"},
      {doc("[" + vector_layer(gradient(R"(,"from":[0,1001])")) + "]"), I + ".fill.gradient.from", "[x, y] in inches"},
      {doc("[" + vector_layer(gradient(R"(,"type":"conic")")) + "]"), I + ".fill.gradient.type", "linear, radial or angle"},
      {doc("[" + vector_layer(gradient(R"(,"stops":[{"at":0,"c":0,"m":0,"y":0,"k":0}])")) + "]"), I + ".fill.gradient.stops", "2 to 256 stops"},
      {doc("[" + vector_layer(gradient(R"(,"stops":[{"at":0.5,"c":0,"m":0,"y":0,"k":0},{"at":0.4,"c":0,"m":0,"y":0,"k":0}])")) + "]"),
       I + ".fill.gradient.stops[1].at", "never before the stop ahead of it"},
      {doc("[" + vector_layer(gradient(R"(,"stops":[{"at":0.5,"c":0,"m":0,"y":0,"k":0},{"at":0.4,"c":120,"m":0,"y":0,"k":0}])")) + "]"),
       I + ".fill.gradient.stops[1].c", "a percent 0 to 100"},
      {doc("[" + vector_layer(item_with(R"(,"stroke":{"ink":{"c":0},"width_pt":-1})")) + "]"), I + ".stroke.ink.m", "missing"},
      {doc("[" + vector_layer(item_with(R"(,"stroke":{"ink":{"c":0,"m":0,"y":0,"k":0},"width_pt":0})")) + "]"), I + ".stroke.width_pt", "above 0, at most 1000"},
      {doc("[" + vector_layer(item_with(R"(,"stroke":{"ink":{"c":0,"m":0,"y":0,"k":0},"width_pt":1,"cap":"Round"})")) + "]"), I + ".stroke.cap", "butt, round or square"},
      {doc("[" + vector_layer(item_with(R"(,"stroke":{"ink":{"c":0,"m":0,"y":0,"k":0},"width_pt":1,"join":null})")) + "]"), I + ".stroke.join", "miter, round or bevel"},
      {doc("[" + vector_layer(item_with(R"(,"stroke":{"ink":{"c":0,"m":0,"y":0,"k":0},"width_pt":1,"miter_limit":0.5})")) + "]"), I + ".stroke.miter_limit", "1 to 100"},
      {doc("[" + vector_layer(item_with(R"(,"stroke":{"ink":{"c":0,"m":0,"y":0,"k":0},"width_pt":1,"dash_pt":null})")) + "]"), I + ".stroke.dash_pt", "up to 16 lengths, 0 to 10000"},
      // Plate layers and plates.
      {doc("[" + vector_layer(ITEM) + "]", "{}", R"(,"plate_layers":[{"id":"v1","layer":"t","pixels":[1,1],"x_in":0,"y_in":0,"width_in":1,"height_in":1}])"),
       "plate_layers[0].id", "unique across layers and plate_layers"},
      {doc("[]", "{}", R"(,"plate_layers":null)"), "plate_layers", "a list"},
      {doc("[]", "[]"), "plates", "not an object"},
      {doc("[]", R"({"black":[]})"), "plates.black", "not in the contract"},
      {doc("[" + vector_layer(ITEM) + "]", R"({"white":[{"from":"v1","tint":1}]})"), "plates.white[0].from", "the id of a raster, plate or pdf layer"},
      {doc("[" + RASTER + "]", R"({"white":[{"from":"r1","d":"M0 0","tint":1}]})"), "plates.white[0].d", "not in the contract"},
      {doc("[]", R"({"white":["M0 0"]})"), "plates.white[0]", "not an object"},
      {doc("[" + RASTER + "]", R"({"white":[{"from":"r1","tint":50.0}]})"), "plates.white[0].tint", "a whole percent 1 to 100"},
      {doc("[" + RASTER + "]", R"({"white":[{"from":"r1","tint":1,"choke_in":1.5}]})"), "plates.white[0].choke_in", "0 to 1"},
      {doc("[]", R"({"varnish":[{"d":"x","tint":1}],"white":[{"d":"x","tint":1}]})"), "plates.varnish[0].d", "SVG path data without arcs"},
      // Path data converts, its points stay within the coordinate bound (relative moves added up,
      // control points counted) and art reaches across a bounded number of page widths.
      {doc("[" + vector_layer(item_with(R"(,"d":"M 0 0 L 1","fill":{"c":0,"m":0,"y":0,"k":1})")) + "]"), I + ".d", "L needs 2 numbers"},
      {doc("[" + vector_layer(R"({"d":"M 0 0 L 1"})") + "]"), I + ".d", "L needs 2 numbers"},
      {doc("[" + vector_layer(item_with(R"(,"d":"M 99999999999999999990 0 L 99999999999999999991 1 Z")")) + "]"), I + ".d", "points from -1000 to 1000 inches"},
      {doc("[" + vector_layer(item_with(R"(,"d":"M 0 99999999999999999990 L 1 99999999999999999991 Z")")) + "]"), I + ".d", "points from -1000 to 1000 inches"},
      {doc("[" + vector_layer(item_with(R"(,"d":"M 900 0 l 50 1 l 50.001 0")")) + "]"), I + ".d", "points from -1000 to 1000 inches"},
      {doc("[" + vector_layer(item_with(R"(,"d":"M 0 0 C 0 -1000.5 1 1 1 1")")) + "]"), I + ".d", "points from -1000 to 1000 inches"},
      {doc("[" + vector_layer(item_with(R"(,"d":"M 0 0 L 2 1 Z","fill":{"c":0,"m":0,"y":0,"k":1})")) + "]", "{}", R"(,"width_in":0.00001)"), I + ".d",
       "art drawn more than 20000 times"},
      // Two items apart: their union is what the seam copies.
      {doc("[" + vector_layer(item_with(R"(,"d":"M 0 0 L 0.5 1","fill":{"c":0,"m":0,"y":0,"k":1})") + "," + item_with(R"(,"d":"M 1.5 0 L 2 1","fill":{"c":0,"m":0,"y":0,"k":1})")) + "]", "{}",
           R"(,"width_in":0.00004)"),
       V + ".items[1].d", "art drawn more than 20000 times"},
      {doc("[" + RASTER + "]", "{}", R"(,"width_in":0.00001)"), V + ".width_in", "art drawn more than 20000 times"},
      {doc("[]", "{}", R"(,"width_in":0.00001,"plate_layers":[{"id":"pl","layer":"t","pixels":[1,1],"x_in":0,"y_in":0,"width_in":2,"height_in":1}])"),
       "plate_layers[0].width_in", "art drawn more than 20000 times"},
      {doc("[]", R"({"white":[{"d":"M 0 0 L 0.1 1","tint":1},{"d":"M 1999 0 l -1000 0","tint":1}]})"), "plates.white[1].d",
       "points from -1000 to 1000 inches"},
      {doc("[]", R"({"white":[{"d":"M 0 0 L 0.5 1","tint":1},{"d":"M 1.5 0 L 2 1","tint":1}]})", R"(,"width_in":0.00004)"),
       "plates.white[1].d", "art drawn more than 20000 times"},
      // A tiny page and one path half an inch across: some 50000 copies from a few bytes.
      {doc("[]", R"({"white":[{"d":"M 0 0 L 0.5 1 Z","tint":100}]})", R"(,"width_in":0.00001)"), "plates.white[0].d",
       "art drawn more than 20000 times"},
      // Each drawing within the bound, but the document's copies beyond it in all.
      {doc("[" + vector_layer(item_with(R"(,"d":"M 0 0 L 0.6 1","fill":{"c":0,"m":0,"y":0,"k":1})")) + "," + vector_layer(item_with(R"(,"d":"M 0 0 L 0.6 1","fill":{"c":0,"m":0,"y":0,"k":1})")) + "]",
           "{}", R"(,"width_in":0.00004)"),
       "layers[1].items", "art drawn more than 20000 times in all"},
      {doc("[" + vector_layer(item_with(R"(,"d":"M 0 0 L 0.6 1","fill":{"c":0,"m":0,"y":0,"k":1})")) + "]",
           R"({"white":[{"d":"M 0 0 L 0.6 1","tint":1}]})", R"(,"width_in":0.00004)"),
       "plates.white", "art drawn more than 20000 times in all"},
  };
  for (const auto& c : cases) {
    // Some texts carry long names or ids, so the trace is cut to 300 characters.
    SCOPED_TRACE(c.text.substr(0, 300));
    const auto f = fault_of(c.text);
    // An ASSERT, because the next lines read through f. An accepted document therefore ends the
    // test at that case.
    ASSERT_TRUE(f) << "accepted";
    EXPECT_EQ(f->field, c.field);
    EXPECT_EQ(f->why, c.why);
  }
  // With an empty path the separator stays, so the message starts with a colon.
  EXPECT_STREQ(DesignerPrintError("", "not an object").what(), ": not an object");
  EXPECT_STREQ(DesignerPrintError("layers[2].opacity", "0 to 1").what(), "layers[2].opacity: 0 to 1");
}

// The expected text spells the character as its six-character escape, in the field and the message
// alike, so neither holds the raw byte.
TEST(DesignerPrintCheck, AMemberNameWithAControlCharacterIsOneTextInTheMessageAndTheField) {
  // A NUL would end the message while the field kept the whole name.
  for (const char* escaped : {"\\u0000", "\\u001f", "\\u007f"}) {
    // The doubled backslash leaves the escape as plain text here. Put into the JSON, it is decoded
    // by the reader to one control character, and the check has to write it out again in this same
    // form.
    const std::string name = std::string("a") + escaped + "b";
    SCOPED_TRACE(name);
    try {
      designer::designer_print_check(designer::parse_print_json(doc(R"([{"id":"a","kind":"vector","items":[],")" + name + R"(":1}])")));
      ADD_FAILURE() << "accepted";
    } catch (const DesignerPrintError& e) {
      EXPECT_EQ(e.field(), "layers[0]." + name);
      // Building a string from what() stops at the first NUL. If the raw character got into the
      // message, it would come out shorter than the field and this comparison would fail.
      EXPECT_EQ(std::string(e.what()), e.field() + ": not in the contract");
    }
  }
}

// A caller's text is read with its tree counted in the caller's budget: a list of many empty lists,
// cheap to send and dear to hold, is refused once the caller has no room, however few values it
// has against the reader's own bound; with room it is read, and outside a caller's scope nothing
// is counted.
TEST(PrintJsonReader, ACallersTreeIsCountedInItsBudget) {
  // A budget that grants bytes until its room is used up. It keeps taken at or below room, and a
  // refused request leaves taken unchanged.
  struct Budget : util::JsonBudget {
    uint64_t room, taken = 0;
    explicit Budget(uint64_t r) : room(r) {}
    bool take(uint64_t bytes) override {
      // Compares with what is left instead of adding first, since taken + bytes could wrap around
      // for a huge request. The subtraction cannot wrap while taken stays within room.
      if (bytes > room - taken) return false;
      taken += bytes;
      return true;
    }
  };
  // The text comes to 600001 characters: two outer brackets, 200000 pairs and 199999 commas.
  constexpr size_t LISTS = 200000;
  std::string text = "[";
  for (size_t i = 0; i < LISTS; ++i) text += i ? ",[]" : "[]";
  text += "]";
  {
    // Eight mebibytes are 8388608 bytes, about 42 for each inner list, which is too little for the
    // tree.
    Budget small(uint64_t{8} << 20);
    // Declared after its budget and so destroyed before it. The enclosing braces end the scope,
    // which keeps this budget from applying to the later reads.
    util::CallerJsonScope as_the_caller(small);
    EXPECT_THROW(designer::parse_print_json(text), designer::PrintJsonOverBudget);
    EXPECT_LE(small.taken, small.room);
  }
  {
    // One gibibyte leaves over 5000 bytes for each inner list, so the same text is read whole.
    Budget ample(uint64_t{1} << 30);
    util::CallerJsonScope as_the_caller(ample);
    EXPECT_EQ(designer::parse_print_json(text).items.size(), LISTS);
    // A lower bound only: at least one PrintValue per inner list must have been counted, and
    // further bytes are allowed.
    EXPECT_GE(ample.taken, LISTS * sizeof(PrintValue));
  }
  // No scope is active here, so the read succeeds without a budget.
  EXPECT_EQ(designer::parse_print_json(text).items.size(), LISTS);
}

// Whether a number is an integer depends on its spelling, not its value: 50.0 and 5e1 are whole,
// yet not integers. Whether it is usable depends on its size as a double, which is a separate
// question.
TEST(PrintJsonReader, KeepsIntegersApartAndReadsNumbersBeyondRangeAtTheirOwnValue) {
  // Eight members are written but "b" twice, so seven remain. The 40-digit number is about 1.2e39
  // and fits a double, though no 64-bit integer; 400 nines exceed the largest double, as 1e999
  // does. The string holds a two-byte character, a surrogate pair and a lone surrogate.
  const PrintValue v = designer::parse_print_json(
      R"({"b":50,"a":50.0,"e":5e1,"big":1e999,"long":1234567890123456789012345678901234567890,"huge":)" +
      std::string(400, '9') + R"(,"s":"\u00e9\ud83d\ude00\ud800","b":7})");
  // An ASSERT, since members[0] is read next.
  ASSERT_EQ(v.members.size(), 7u);
  EXPECT_EQ(v.members[0].first, "b");  // a repeated key keeps its place and takes the last value
  EXPECT_EQ(v.find("b")->number, 7);
  EXPECT_TRUE(v.find("b")->is_integer());
  EXPECT_FALSE(v.find("a")->is_integer());
  EXPECT_FALSE(v.find("e")->is_integer());
  // The value is read without a parse error, but beyond the range of a double it is not a number
  // the check may use.
  EXPECT_FALSE(designer::designer_is_number(*v.find("big")));
  EXPECT_TRUE(v.find("long")->is_integer());
  EXPECT_TRUE(designer::designer_is_number(*v.find("long")));
  EXPECT_TRUE(v.find("huge")->is_integer());
  EXPECT_FALSE(designer::designer_is_number(*v.find("huge")));
  // The surrogate pair joins into one four-byte character, and the lone surrogate becomes U+FFFD,
  // the bytes EF BF BD, so the text stays valid UTF-8.
  EXPECT_EQ(v.find("s")->text, "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");

  // Nesting exactly at the limit is read, and one level more is refused.
  const std::string deep_ok = std::string(util::JSON_MAX_DEPTH, '[') + std::string(util::JSON_MAX_DEPTH, ']');
  EXPECT_NO_THROW(designer::parse_print_json(deep_ok));
  // The million opening brackets must end in an exception at the depth limit, not in an exhausted
  // stack. The rest cover a trailing comma, a leading zero, a point without digits, invalid UTF-8,
  // text after the value, empty input, a raw tab in a string and an unknown escape.
  for (const std::string& bad : {std::string(util::JSON_MAX_DEPTH + 1, '[') + std::string(util::JSON_MAX_DEPTH + 1, ']'),
                                std::string(1000000, '['), std::string("{\"a\":1,}"), std::string("[01]"),
                                std::string("[1.]"), std::string("\"\xFF\""), std::string("[1] x"), std::string(""),
                                std::string("\"a\tb\""), std::string("[\"\\x\"]")})
    EXPECT_THROW(designer::parse_print_json(bad), designer::PrintJsonError) << bad.substr(0, 40);
}

// Tests the two size limits apart from the content: the length of one path and the number of
// layers.
TEST(DesignerPrintCheck, LongPathDataAndManyLayersAreCheckedWithinTheirLimits) {
  // One M and then spaces, exactly at the length limit. It passes although the M has no numbers,
  // so designer_check_path does not demand that the path converts; the whole check reports that
  // fault.
  std::string d(designer::DESIGNER_MAX_PATH, ' ');
  d[0] = 'M';
  // The value is built by hand, which keeps the JSON reader and the other rules out of this test.
  PrintValue path;
  path.kind = PrintValue::Kind::String;
  path.text = d;
  EXPECT_NO_THROW(designer::designer_check_path(path, "d"));
  // One character over the limit. A digit is allowed in path data, so the length is the reason for
  // the refusal.
  path.text += '1';
  EXPECT_THROW(designer::designer_check_path(path, "d"), DesignerPrintError);

  std::string layers = "[";
  // Every layer is valid by itself with an empty item list, so the fault lies in their number and
  // is reported at the list, not at an element.
  for (int i = 0; i < 10001; ++i) layers += (i ? "," : "") + vector_layer("");
  const auto f = fault_of(doc(layers + "]"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->field, "layers");
}

}  // namespace
}  // namespace tollmark::test

namespace tollmark::test {
namespace {

// The seed must pass the whole check, so a rule made stricter may require the seed to change with
// it. The path starts at the source directory, which makes the test independent of the working
// directory, and value() throws if the file yields no text.
TEST(DesignerPrintCheck, TheFuzzSeedDocumentKeepsTheContract) {
  const std::string text = test::read_file(std::filesystem::path(TOLLMARK_SOURCE_DIR) / "fuzz/seeds/print_doc/doc.json").value();
  EXPECT_NO_THROW(designer::designer_print_check(designer::parse_print_json(text)));
}

}  // namespace
}  // namespace tollmark::test
