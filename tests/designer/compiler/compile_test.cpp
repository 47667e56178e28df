// The print PDF read back with QPDF (content lines, backdrop, wrap copies, MediaBox, states, the
// information dictionary, images shared between layers, placed pages) and rendered with MuPDF.
#include "compile_fixture.hpp"

#include <set>

#include "designer/print_doc/print_check.hpp"
#include "designer/print_doc/print_json.hpp"
#include "preview/rasteriser.hpp"

namespace tollmark::test {
namespace {

// A fragment to paste into an item, without braces; inks are in percent.
const std::string BLACK = R"("fill":{"c":0,"m":0,"y":0,"k":100})";

// A layer with one path filled in black. `extra` goes after the items and has to begin with a
// comma, like the one of `print_doc`.
std::string vector_layer(const std::string& id, const std::string& d, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","kind":"vector","items":[{"d":")" + d + R"(",)" + BLACK + "}]" + extra + "}";
}

TEST_F(CompileTest, EmptyDocumentAndTheInformationDictionary) {
  ReadBack r(compile(print_doc("[]", "{}", R"(,"name":"")"), false));
  // The matrix turns the document's inches from the top left into PDF points from the bottom left:
  // x becomes 72x and y becomes 360 - 72y, where 360 is the page height of 5 x 72. Everything on
  // the page is drawn inside it.
  EXPECT_EQ(r.content(), "q 72 0 0 -72 0 360 cm\nQ");
  // The four resource maps are present even when empty, so they can be looked up without testing
  // for them first.
  for (const char* map : {"/XObject", "/ExtGState", "/ColorSpace", "/Properties"}) {
    auto m = r.page.getKey("/Resources").getKey(map);
    ASSERT_TRUE(m.isDictionary()) << map;
    EXPECT_TRUE(m.getKeys().empty()) << map;
  }
  EXPECT_FALSE(r.page.hasKey("/Group"));
  EXPECT_FALSE(r.pdf.getRoot().hasKey("/OCProperties"));
  auto info = r.pdf.getTrailer().getKey("/Info");
  EXPECT_EQ(info.getKey("/Creator").getUTF8Value(), "Quarvel Designer");
  // The document's name is an empty string here, which leaves the title out instead of writing an
  // empty one.
  EXPECT_FALSE(info.hasKey("/Title"));

  ReadBack named(compile(print_doc("[]", "{}", R"(,"name":"Mug wrap")", 10.000001, 2.5), false));
  EXPECT_EQ(named.pdf.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Mug wrap");
  auto media = named.page.getKey("/MediaBox");
  EXPECT_DOUBLE_EQ(media.getArrayItem(2).getNumericValue(), 720.0001);  // 720.000072 to 4 decimals
  EXPECT_DOUBLE_EQ(media.getArrayItem(3).getNumericValue(), 180);
}

// The wrap seam draws art once per page width it reaches into: a drawing from the seam
// DESIGNER_MAX_ART_REPEATS page widths wide is drawn exactly that many times and checked in; one
// page width more is refused at the drawing's field before anything is drawn.
TEST_F(CompileTest, ArtDrawnOnceBeyondTheRepeatBoundIsRefusedAtItsField) {
  // A page this narrow lets art reach a great many page widths while its own size stays small.
  const double page = 1.0 / 128;  // exact in binary, as every width below
  const auto widths = [&](int64_t copies) { return static_cast<double>(copies) * page; };
  const auto path_doc = [&](double wide) {
    std::ostringstream d;
    // Seventeen digits bring back the very same double when the text is parsed. A width rounded up
    // by the least amount would reach into one more page width and change the count.
    d.precision(17);
    d << "M 0 0 L " << wide << " 1";
    return print_doc("[" + vector_layer("v", d.str()) + "]", "{}", "", page);
  };
  const auto raster_doc = [&](double wide) {
    return print_doc(R"([{"id":"r","kind":"raster","layer":"t","pixels":[1,1],)" + box_fields(0, 0, wide, 1) + "}]", "{}",
                     "", page);
  };
  const std::string limit = std::to_string(designer::DESIGNER_MAX_ART_REPEATS);
  const struct {
    std::function<std::string(double)> doc;
    std::string field;
  } cases[] = {{path_doc, "layers[0].items[0].d"}, {raster_doc, "layers[0].width_in"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // The check is called by itself because the raster layer has no stored tile to compile from.
    EXPECT_NO_THROW(designer::designer_print_check(
        designer::parse_print_json(c.doc(widths(designer::DESIGNER_MAX_ART_REPEATS)))));
    // Compiled without assets, the raster layer would otherwise be refused for having no document
    // to read. Getting the repeat message instead shows that the bound is tested earlier.
    EXPECT_EQ(fault(c.doc(widths(designer::DESIGNER_MAX_ART_REPEATS + 1)), false),
              c.field + ": art drawn more than " + limit + " times");
  }
}

// The largest document, every layer across the seam (so drawn twice), is checked in; a layer that
// reaches into one page width more takes the whole document past the bound. A layer inside the page
// counts once: the copies counted are the copies drawn.
TEST_F(CompileTest, TheLargestDocumentAcrossTheSeamIsCheckedIn) {
  const auto doc = [](const std::string& last) {
    std::string layers = "[";
    // Fills all places but one; the last layer is the caller's, to tip the total one way or the
    // other. Each filler spans x -1 to 1 on a page 10 wide and is drawn twice, at offsets 0 and
    // 10.
    for (size_t i = 0; i + 1 < designer::DESIGNER_MAX_LAYERS; ++i)
      layers += vector_layer("v" + std::to_string(i), "M-1 1 L1 1 L1 2 Z") + ",";
    return print_doc(layers + vector_layer("last", last) + "]");
  };
  for (const char* fits : {"M-1 1 L1 1 L1 2 Z", "M2 1 L3 1 L3 2 Z"})
    EXPECT_NO_THROW(designer::designer_print_check(designer::parse_print_json(doc(fits)))) << fits;
  // Art from -1 to 11 reaches into three page widths, one copy more than a layer across the seam.
  // Two copies for every layer still fit and one more does not, so the bound on the sum is exactly
  // twice the number of layers. The fault names the layer at which the sum goes over.
  EXPECT_EQ(fault(doc("M-1 1 L11 1 L11 2 Z"), false),
            "layers[" + std::to_string(designer::DESIGNER_MAX_LAYERS - 1) + "].items: art drawn more than " +
                std::to_string(designer::DESIGNER_MAX_ART_REPEATS) + " times in all");
}

TEST_F(CompileTest, LayersAreDrawnAtEveryWrapOffset) {
  // `offsets` are the x shifts expected in the content, in drawing order. The art spans x 9 to 11
  // on a page 10 wide. With seam 0.5 it lies at 9.5 to 11.5 and needs a second copy at -0.5 to
  // 1.5, hence "-9.5" and "0.5". With seam 1 it lies at 10 to 12, which merely touches the edge,
  // so the copy at 0 to 2 is the one drawn. A seam of -12 acts like -2.
  struct Case {
    double seam;
    std::vector<std::string> offsets;
  };
  const Case cases[] = {
      {0, {"-10", "0"}}, {-2, {"-2"}}, {1, {"-9"}}, {0.5, {"-9.5", "0.5"}}, {-12, {"-2"}},
  };
  for (const Case& c : cases) {
    std::ostringstream extra;
    extra << R"(,"seam_offset_in":)" << c.seam;
    ReadBack r(compile(print_doc("[" + vector_layer("a", "M9 1L11 1L11 2Z") + "]", "{}", extra.str()), false));
    std::string want = "q 72 0 0 -72 0 360 cm\n";
    // Each copy is another use of the one form /L0 under a shifted matrix, so repeats add a line
    // of content and not another drawing.
    for (const auto& dx : c.offsets) want += "q 1 0 0 1 " + dx + " 0 cm /L0 Do Q\n";
    EXPECT_EQ(r.content(), want + "Q") << "seam " << c.seam;
  }
  // Shown nowhere (no width, on the seam): the form stays, no line is drawn.
  ReadBack off(compile(print_doc("[" + vector_layer("a", "M10 1L10 2Z") + "]"), false));
  EXPECT_EQ(off.content(), "q 72 0 0 -72 0 360 cm\nQ");
  EXPECT_TRUE(off.resource("/XObject", "/L0").isStream());
}

TEST_F(CompileTest, StatesGroupsAndSkippedLayers) {
  // The first layer draws nothing but keeps its index. The names below therefore start at /L1 and
  // /GS1: forms and states are numbered by position in the document, not by what gets drawn.
  const std::string layers = std::string("[") + R"({"id":"none","kind":"vector","items":[{"d":"M0 0L1 1Z"}]},)" +
                             vector_layer("op", "M1 1L2 1L2 2Z", R"(,"overprint":true)") + "," +
                             vector_layer("half", "M3 1L4 1L4 2Z", R"(,"opacity":0.5)") + "," +
                             vector_layer("mul", "M5 1L6 1L6 2Z", R"(,"blend":"multiply")") + "]";
  ReadBack r(compile(print_doc(layers), false));
  EXPECT_TRUE(r.resource("/XObject", "/L0").isNull()) << "an item without fill or stroke draws nothing";
  auto op = r.resource("/ExtGState", "/GS1");
  // Overprint is set for strokes (OP) and fills (op) alike. It is not transparency, so the layer's
  // form gets no group.
  EXPECT_EQ(op.unparse(), "<< /OP true /OPM 1 /Type /ExtGState /op true >>");
  EXPECT_FALSE(r.resource("/XObject", "/L1").getDict().hasKey("/Group"));
  auto half = r.resource("/ExtGState", "/GS2");
  EXPECT_EQ(half.getKey("/BM").getName(), "/Normal");
  // Opacity is given for strokes (CA) and fills (ca) alike. The form is a group, so the layer is
  // faded as one piece and overlapping items inside it do not show through each other.
  EXPECT_DOUBLE_EQ(half.getKey("/CA").getNumericValue(), 0.5);
  EXPECT_DOUBLE_EQ(half.getKey("/ca").getNumericValue(), 0.5);
  EXPECT_EQ(r.resource("/XObject", "/L2").getDict().getKey("/Group").unparse(),
            "<< /CS /DeviceCMYK /I false /K false /S /Transparency >>");
  EXPECT_EQ(r.resource("/ExtGState", "/GS3").getKey("/BM").getName(), "/Multiply");
  // Layers with opacity or a blend mode give the page its own group, so that blending is done in
  // CMYK.
  EXPECT_EQ(r.page.getKey("/Group").unparse(), "<< /CS /DeviceCMYK /S /Transparency >>");
  // The second line is the backdrop: a rectangle of zero ink over the whole page of 10 x 5 inches.
  // It has to come before the layers, as later drawing covers earlier drawing, and it gives the
  // blend modes something to work on.
  EXPECT_EQ(r.content(),
            "q 72 0 0 -72 0 360 cm\n0 0 0 0 k 0 0 10 5 re f\n"
            "q /GS1 gs 1 0 0 1 0 0 cm /L1 Do Q\nq /GS2 gs 1 0 0 1 0 0 cm /L2 Do Q\nq /GS3 gs 1 0 0 1 0 0 cm /L3 Do Q\nQ");

  // Overprint alone: no group, no backdrop.
  ReadBack plain(compile(print_doc("[" + vector_layer("op", "M1 1L2 1L2 2Z", R"(,"overprint":true)") + "]"), false));
  EXPECT_FALSE(plain.page.hasKey("/Group"));
  EXPECT_EQ(plain.content().find(" re f"), std::string::npos);
}

TEST_F(CompileTest, FaultsNameTheirField) {
  const std::string raster = R"({"id":"r","kind":"raster","layer":"t","pixels":[4,4],)" + box_fields(1, 1, 1, 1) + "}";
  const std::string pdf = R"({"id":"p","kind":"pdf","place":"0123456789abcdef0123456789abcdef","page":1,)" +
                          box_fields(1, 1, 1, 1) + "}";
  EXPECT_EQ(fault(print_doc("[" + raster + "]"), false), "layers[0].kind: a document to read it from");
  // The vector layer in front moves the fault to index 1, so a message with a fixed index would
  // not pass. Nothing has been stored under the id yet.
  EXPECT_EQ(fault(print_doc("[" + vector_layer("a", "M0 0L1 1Z") + "," + pdf + "]")),
            "layers[1].place: no such placed PDF in the document");
  write_file(dir.path() / "broken.pdf", "%PDF-1.4 not really");
  // Now the id exists but its file is no real PDF, which gives a different reason at the same
  // field.
  placed("0123456789abcdef0123456789abcdef", dir.path() / "broken.pdf");
  EXPECT_EQ(fault(print_doc("[" + pdf + "]")), "layers[0].place: the placed PDF does not open");
  const std::string gradient =
      R"({"id":"g","kind":"vector","items":[{"d":"M0 0L1 1L0 1Z","fill":{"gradient":{"type":"linear","from":[1,1],"to":[1,1],"stops":[{"at":0,"c":0,"m":0,"y":0,"k":0},{"at":1,"c":0,"m":0,"y":0,"k":100}]}}}]})";
  // A linear gradient between two equal points has no direction, so it is refused and not drawn as
  // some arbitrary colour.
  EXPECT_EQ(fault(print_doc("[" + gradient + "]"), false), "layers[0].items[0].fill.gradient: from and to at one point");
  const std::string plate_layer = R"({"id":"pl","layer":"t","pixels":[4,4],)" + box_fields(1, 1, 1, 1) + "}";
  // Plate layers live in a list of their own and are named by it; the document has no ordinary
  // layers at all here.
  EXPECT_EQ(fault(print_doc("[]", R"({"white":[{"from":"pl","tint":100}]})", R"(,"plate_layers":[)" + plate_layer + "]"),
                  false),
            "plate_layers[0].layer: a document to read it from");
}

TEST_F(CompileTest, GradientShadingsAreNumberedPerLayer) {
  // Gradient items differ by path alone; the gradient itself is identical each time, yet every use
  // still gets a shading of its own name.
  auto gradient_item = [](const std::string& d) {
    return R"({"d":")" + d +
           R"(","fill":{"gradient":{"type":"linear","from":[1,1],"to":[2,1],"stops":[{"at":0,"c":0,"m":0,"y":0,"k":0},{"at":1,"c":0,"m":0,"y":0,"k":100}]}}})";
  };
  // The plain fill between the two gradients shows that shadings are counted and not items: the
  // second gradient is /Sh1 although it is the third item.
  const std::string two = R"({"id":"a","kind":"vector","items":[)" + gradient_item("M1 1L2 1L2 2Z") + "," +
                          R"({"d":"M3 1L4 1L4 2Z",)" + BLACK + "}," + gradient_item("M5 1L6 1L6 2Z") + "]}";
  const std::string one = R"({"id":"b","kind":"vector","items":[)" + gradient_item("M7 1L8 1L8 2Z") + "]}";
  ReadBack r(compile(print_doc("[" + two + "," + one + "]"), false));
  auto shadings = [&](const char* form) {
    return r.resource("/XObject", form).getDict().getKey("/Resources").getKey("/Shading").getKeys();
  };
  EXPECT_EQ(shadings("/L0"), (std::set<std::string>{"/Sh0", "/Sh1"}));
  // Numbering starts again at /Sh0, which is possible because every form carries its own resources
  // and the names do not meet.
  EXPECT_EQ(shadings("/L1"), (std::set<std::string>{"/Sh0"}));
  const std::string first = ReadBack::data_of(r.resource("/XObject", "/L0"));
  EXPECT_LT(first.find("/Sh0 sh"), first.find("/Sh1 sh"));
  EXPECT_NE(ReadBack::data_of(r.resource("/XObject", "/L1")).find("/Sh0 sh"), std::string::npos);
  // A layer of plain fills has no shading map.
  ReadBack plain(compile(print_doc("[" + vector_layer("c", "M1 1L2 1L2 2Z") + "]"), false));
  EXPECT_FALSE(plain.resource("/XObject", "/L0").getDict().getKey("/Resources").hasKey("/Shading"));
}

TEST_F(CompileTest, RasterLayersShareTheirImages) {
  // Alpha is 255 in columns 0 to 3 and 128 in the rest, so this layer needs a soft mask even under
  // a mask that is 255 throughout.
  tile_layer("t", 8, 8, {0, 0, 0, 255}, [](int x, int) { return x < 4 ? 255 : 128; });
  mask_layer("m1", 8, 8, [](int, int) { return 255; });
  mask_layer("m2", 8, 8, [](int x, int) { return x < 2 ? 0 : 255; });
  auto raster = [](const std::string& id, const std::string& mask, double x) {
    return R"({"id":")" + id + R"(","kind":"raster","layer":"t",)" + (mask.empty() ? "" : R"("mask":")" + mask + "\",") +
           R"("pixels":[8,8],)" + box_fields(x, 1, 1, 1) + "}";
  };
  // One pair of pixel layer and mask: one image (and its soft-mask image), used by both layers.
  ReadBack same(compile(print_doc("[" + raster("a", "m1", 1) + "," + raster("b", "m1", 3) + "]")));
  // Two layers use the image, yet there are two image objects and not four: the CMYK pixels and
  // their soft mask.
  EXPECT_EQ(same.images(), 2);
  // An image fills the unit square with its top at y = 1, while the page's y runs downwards here.
  // The height is therefore negative and the origin sits at the bottom of the box, y = 1 + 1 = 2.
  EXPECT_EQ(ReadBack::data_of(same.resource("/XObject", "/L0")), "q 1 0 0 -1 1 2 cm /Im Do Q");
  // Equal object numbers mean one and the same object, not two with equal contents.
  EXPECT_EQ(same.resource("/XObject", "/L0").getDict().getKey("/Resources").getKey("/XObject").getKey("/Im").getObjGen(),
            same.resource("/XObject", "/L1").getDict().getKey("/Resources").getKey("/XObject").getKey("/Im").getObjGen());

  // Two masks over one pixel layer: one CMYK image without a soft mask, each use its own /SM.
  // With the tile's own alpha 255 in the left half, and mask m1 all 255, a fully opaque use
  // has no /SM.
  tile_layer("o", 8, 8, {0, 0, 0, 255}, [](int, int) { return 255; });
  // Layer "o" is opaque throughout, so whatever transparency a use has comes from its mask alone:
  // none with "m1" or without a mask, the two left columns with "m2".
  auto opaque = [](const std::string& id, const std::string& mask) {
    return R"({"id":")" + id + R"(","kind":"raster","layer":"o",)" + (mask.empty() ? "" : R"("mask":")" + mask + "\",") +
           R"("pixels":[8,8],)" + box_fields(1, 1, 1, 1) + "}";
  };
  ReadBack shared(compile(print_doc("[" + opaque("a", "m1") + "," + opaque("b", "m2") + "," + opaque("c", "") + "]")));
  auto form = [&](const char* name) { return shared.resource("/XObject", name); };
  EXPECT_EQ(ReadBack::data_of(form("/L0")), "q 1 0 0 -1 1 2 cm /Im Do Q");
  // The mask is set as a graphics state before the image is drawn, so it belongs to this use and
  // not to the shared image.
  EXPECT_EQ(ReadBack::data_of(form("/L1")), "q 1 0 0 -1 1 2 cm /SM gs /Im Do Q");
  EXPECT_EQ(ReadBack::data_of(form("/L2")), "q 1 0 0 -1 1 2 cm /Im Do Q");
  auto im = form("/L1").getDict().getKey("/Resources").getKey("/XObject").getKey("/Im");
  // A soft mask on the image itself would apply to every layer that draws it, including the two
  // that are opaque.
  EXPECT_FALSE(im.getDict().hasKey("/SMask"));
  EXPECT_EQ(im.getObjGen(), form("/L0").getDict().getKey("/Resources").getKey("/XObject").getKey("/Im").getObjGen());
}

TEST_F(CompileTest, PlacedPagesAreDrawnTurnedIntoTheirBox) {
  PageDef def;
  // Stored 200 x 100 and turned by 90 degrees, the page shows as 100 x 200. That is the 1:2 shape
  // of the 2 x 4 inch box, so it fills the box without distortion.
  def.media = Rect{0, 0, 200, 100};
  def.rotate = 90;
  def.content = fill_rect_gray(0, 0, 100, 100, 0.0);  // the left half as stored: the top half as shown
  placed("0123456789abcdef0123456789abcdef", one_page_pdf(dir.path() / "turned.pdf", def));
  const std::string layer = R"({"id":"p","kind":"pdf","place":"0123456789abcdef0123456789abcdef","page":1,)" +
                            box_fields(1, 1, 2, 4) + "}";
  const std::string bytes = compile(print_doc("[" + layer + "]"));
  ReadBack r(bytes);
  EXPECT_TRUE(r.resource("/XObject", "/L0").getDict().getKey("/Resources").getKey("/XObject").getKey("/Pg").isStream());
  // Cuts the layer's text just before its page number and finishes it again with page 2, keeping
  // the placed id; the file has a single page.
  EXPECT_EQ(fault(print_doc("[" + layer.substr(0, layer.find("\"page\":1")) + R"("page":2,)" + box_fields(1, 1, 2, 4) + "}]")),
            "layers[0].page: no such page in the file");

  // Rendered: the page shows upright in the box (x 1..3 in, y 1..5 in), its top half black.
  auto doc = preview::open_raster_document_from_memory(bytes);
  // The scale is pixels per point, so the page of 10 inches comes out 100 pixels wide and a sample
  // position is inches times ten.
  const preview::Bitmap b = doc->render(0, 10.0 / 72, preview::RenderMode::Print);  // 10 px an inch
  ASSERT_EQ(b.width, 100);
  // Takes the first of a pixel's three bytes, which is enough to tell black from white.
  auto grey = [&](int x, int y) { return b.row(y)[static_cast<size_t>(x) * 3]; };
  // The samples lie at (2, 2), (2, 4) and (0.5, 2) inches: the box's upper half, its lower half
  // and the paper to its left. An unturned page would be black on its left side, so the second
  // sample would be dark; art outside the box would darken the third.
  EXPECT_LT(grey(20, 20), 40);
  EXPECT_GT(grey(20, 40), 200);
  EXPECT_GT(grey(5, 20), 200);
}

}  // namespace
}  // namespace tollmark::test
