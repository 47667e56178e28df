// Plate rasters (tint, combine, band cut, choke and spread values, scaled and turned layers,
// despeckle at the limit, the seam, the pixel budget, placed PDF coverage in bands), the plate step
// of the compile (placed pages, plate layers) and the report of a compiled design with all three
// plates.
#include "compile_fixture.hpp"

#include <set>

#include "designer/compiler/pdf_report.hpp"
#include "designer/compiler/plate_raster.hpp"
#include "preview/rasteriser.hpp"
#include "support/test_app.hpp"

namespace tollmark::test {
namespace {

using designer::DeviceDpi;
using designer::PlateSource;
using designer::PrintValue;

// A raster layer of w x h pixels over the box, its alpha from `alpha`.
struct Entry {
  PrintValue item, layer;
  std::vector<uint8_t> alpha;
  int w = 0, h = 0;
};

Entry entry(int w, int h, double x, double y, double bw, double bh, const std::string& item_fields,
            const std::function<uint8_t(int, int)>& alpha = [](int, int) { return 255; }, double angle = 0) {
  Entry e;
  e.item = designer::parse_print_json(R"({"from":"r",)" + item_fields + "}");
  e.layer = designer::parse_print_json(R"({"id":"r","kind":"raster","layer":"t","pixels":[)" + std::to_string(w) + "," +
                                       std::to_string(h) + "],\"angle_deg\":" + std::to_string(angle) + "," +
                                       box_fields(x, y, bw, bh) + "}");
  e.w = w;
  e.h = h;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) e.alpha.push_back(alpha(i, j));
  return e;
}

std::optional<designer::PlateRaster> plate(const std::vector<Entry*>& entries, double W, double H, DeviceDpi dpi,
                                           double seam = 0) {
  std::vector<PlateSource> sources;
  for (Entry* e : entries) {
    PlateSource s;
    s.item = &e->item;
    s.layer = &e->layer;
    s.alpha = &e->alpha;
    s.alpha_width = e->w;
    s.alpha_height = e->h;
    sources.push_back(s);
  }
  return designer::designer_raster_plate(nullptr, sources, W, H, seam, dpi, "plates.white");
}

int at(const designer::PlateRaster& p, int row, int col) {
  if (row < p.top || row >= p.top + p.rows) return 0;
  return p.samples[static_cast<size_t>(row - p.top) * p.cols + col];
}

// 10 dpi on a 3 x 3 inch page: a 1-inch layer at (1, 1) covers plate rows and columns 10 to 19.
TEST(PlateRaster, TintCombineGrowAndTheInkedRows) {
  struct Case {
    const char* name;
    std::string fields;
    int row, col, want;
  };
  const Case cases[] = {
      {"tint 100 keeps coverage", R"("tint":100)", 15, 15, 255},
      {"tint 50", R"("tint":50)", 15, 15, 128},
      {"tint 1", R"("tint":1)", 15, 15, 3},
      {"off the layer", R"("tint":100)", 15, 9, 0},
      {"hard corner", R"("tint":100,"spread_in":1e-9)", 10, 10, 218},
      {"straight edge", R"("tint":100,"spread_in":1e-9)", 15, 10, 255},
      {"half a pixel out", R"("tint":100,"spread_in":0.05)", 15, 9, 128},
      {"one pixel out", R"("tint":100,"spread_in":0.1)", 15, 9, 255},
      {"one pixel out, the next", R"("tint":100,"spread_in":0.1)", 15, 8, 0},
      {"one pixel out, upward", R"("tint":100,"spread_in":0.1)", 9, 15, 255},
      {"half a pixel in", R"("tint":100,"choke_in":0.05)", 15, 10, 128},
  };
  for (const Case& c : cases) {
    Entry e = entry(10, 10, 1, 1, 1, 1, c.fields);
    const auto p = plate({&e}, 3, 3, {10, 10});
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->cols, 30);
    EXPECT_EQ(at(*p, c.row, c.col), c.want) << c.name;
  }
  // Two entries combine by maximum.
  Entry strong = entry(10, 10, 1, 1, 1, 1, R"("tint":100)", [](int, int) { return 200; });
  Entry weak = entry(10, 10, 1, 1, 1, 1, R"("tint":100)", [](int, int) { return 100; });
  EXPECT_EQ(at(*plate({&weak, &strong}, 3, 3, {10, 10}), 15, 15), 200);

  // Inked rows 10 to 20 with rows 14 and 15 empty: one block from row 10, 11 rows.
  Entry gap = entry(10, 11, 1, 1, 1, 1.1, R"("tint":100)", [](int, int j) { return j == 4 || j == 5 ? 0 : 255; });
  const auto g = plate({&gap}, 3, 3, {10, 10});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->top, 10);
  EXPECT_EQ(g->rows, 11);
  EXPECT_EQ(at(*g, 14, 15), 0);
  EXPECT_EQ(g->samples.size(), 11u * 30);

  // Choke comes before spread: a bar two pixels wide choked by one pixel is gone before it could
  // grow back.
  Entry bar = entry(2, 10, 1, 1, 0.2, 1, R"("tint":100,"choke_in":0.1,"spread_in":0.1)");
  EXPECT_FALSE(plate({&bar}, 3, 3, {10, 10}));

  // Below the page: nothing.
  Entry below = entry(10, 10, 1, 4, 1, 1, R"("tint":100)");
  EXPECT_FALSE(plate({&below}, 3, 3, {10, 10}));
}

// 10 dpi on a 3 x 3 inch page, each layer's box at (1, 1): the coverage of rasters that are scaled
// up (two plate pixels to a source pixel) or turned. A box edge stays as hard as the source's
// edge; between source pixels the coverage is interpolated.
TEST(PlateRaster, ScaledAndTurnedLayers) {
  const auto all = [](int, int) -> uint8_t { return 255; };
  const auto left_two = [](int i, int) -> uint8_t { return i < 2 ? 255 : 0; };
  // 10 x 4 pixels, opaque in the top-left quarter only (columns 0-4, rows 0-1).
  const auto quarter = [](int i, int j) -> uint8_t { return i < 5 && j < 2 ? 255 : 0; };
  struct Case {
    const char* name;
    int w, h;
    double bw, bh, angle;
    std::function<uint8_t(int, int)> alpha;
    int row, col, want;
  };
  const Case cases[] = {
      {"scaled: first column inside", 5, 5, 1, 1, 0, all, 15, 10, 255},
      {"scaled: first column outside", 5, 5, 1, 1, 0, all, 15, 9, 0},
      {"scaled: last column inside", 5, 5, 1, 1, 0, all, 15, 19, 255},
      {"scaled: first column after", 5, 5, 1, 1, 0, all, 15, 20, 0},
      {"scaled: first row inside", 5, 5, 1, 1, 0, all, 10, 15, 255},
      {"scaled: row above", 5, 5, 1, 1, 0, all, 9, 15, 0},
      {"scaled: last row inside", 5, 5, 1, 1, 0, all, 19, 15, 255},
      {"scaled: row below", 5, 5, 1, 1, 0, all, 20, 15, 0},
      {"scaled: corner", 5, 5, 1, 1, 0, all, 10, 10, 255},
      {"scaled: inner edge, a quarter on", 5, 5, 1, 1, 0, left_two, 15, 13, 191},
      {"scaled: inner edge, a quarter off", 5, 5, 1, 1, 0, left_two, 15, 14, 64},
      // Turned 90 degrees about the box centre (1.5, 1.2): the box spans x 1.3-1.7 and y 0.7-1.7
      // in; the source's left half comes on top, its top rows on the right.
      {"turned: the quarter", 10, 4, 1, 0.4, 90, quarter, 9, 15, 255},
      {"turned: the quarter, far column", 10, 4, 1, 0.4, 90, quarter, 9, 16, 255},
      {"turned: the quarter, first row", 10, 4, 1, 0.4, 90, quarter, 7, 15, 255},
      {"turned: the quarter, last row", 10, 4, 1, 0.4, 90, quarter, 11, 15, 255},
      {"turned: the source's lower rows", 10, 4, 1, 0.4, 90, quarter, 9, 14, 0},
      {"turned: the source's right half", 10, 4, 1, 0.4, 90, quarter, 12, 15, 0},
      {"turned: above the box", 10, 4, 1, 0.4, 90, quarter, 6, 15, 0},
      {"turned: right of the box", 10, 4, 1, 0.4, 90, quarter, 9, 17, 0},
      {"not turned: the quarter", 10, 4, 1, 0.4, 0, quarter, 10, 12, 255},
      {"not turned: the source's right half", 10, 4, 1, 0.4, 0, quarter, 10, 15, 0},
  };
  for (const Case& c : cases) {
    Entry e = entry(c.w, c.h, 1, 1, c.bw, c.bh, R"("tint":100)", c.alpha, c.angle);
    const auto p = plate({&e}, 3, 3, {10, 10});
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(at(*p, c.row, c.col), c.want) << c.name;
  }
}

TEST(PlateRaster, SeamWidthAndBudget) {
  // Across the seam: a layer from x 2.5 to 3.5 in shows at both edges.
  Entry seam = entry(10, 10, 2.5, 1, 1, 1, R"("tint":100)");
  const auto s = plate({&seam}, 3, 3, {10, 10});
  EXPECT_EQ(at(*s, 15, 29), 255);
  EXPECT_EQ(at(*s, 15, 0), 255);
  EXPECT_EQ(at(*s, 15, 4), 255);
  EXPECT_EQ(at(*s, 15, 5), 0);
  EXPECT_EQ(at(*s, 15, 24), 0);
  // The seam offset moves it too.
  Entry mid = entry(10, 10, 1, 1, 1, 1, R"("tint":100)");
  const auto moved = plate({&mid}, 3, 3, {10, 10}, 1.5);
  EXPECT_EQ(at(*moved, 15, 25), 255);
  EXPECT_EQ(at(*moved, 15, 2), 255);
  EXPECT_EQ(at(*moved, 15, 15), 0);

  // A width that is no whole number of pixels: the columns still span the page.
  Entry wide = entry(10, 10, 0, 0, 3.05, 1, R"("tint":100)");
  const auto w = plate({&wide}, 3.05, 3, {10, 10});
  EXPECT_EQ(w->cols, 30);  // round(30.5) to even
  EXPECT_EQ(at(*w, 5, 15), 255);
  EXPECT_EQ(w->top, 0);
  EXPECT_EQ(w->rows, 10);

  Entry any = entry(1, 1, 0, 0, 1, 1, R"("tint":100)");
  try {
    plate({&any}, 100, 100, {4800, 4800});
    FAIL() << "a plate of 2.3e11 pixels";
  } catch (const designer::DesignerPrintError& e) {
    EXPECT_EQ(e.field(), "plates.white");
  }
}

TEST(PlateRaster, SpecksBelowTheLimitGo) {
  // 720 dpi: 0.01 mm2 is about 8.04 pixels.
  const double W = 40 / 720.0;
  Entry eight = entry(8, 1, 10 / 720.0, 10 / 720.0, 8 / 720.0, 1 / 720.0, R"("tint":100)");
  EXPECT_FALSE(plate({&eight}, W, W, {720, 720}));
  Entry nine = entry(3, 3, 10 / 720.0, 10 / 720.0, 3 / 720.0, 3 / 720.0, R"("tint":100)");
  const auto kept = plate({&nine}, W, W, {720, 720});
  ASSERT_TRUE(kept);
  EXPECT_EQ(at(*kept, 11, 11), 255);
}

TEST_F(CompileTest, PlacedPageCoverageInBands) {
  PageDef def;
  def.media = Rect{0, 0, 100, 100};
  def.content = fill_rect_gray(0, 50, 50, 50, 0.0);  // the top-left quarter as shown
  const auto path = one_page_pdf(dir.path() / "art.pdf", def);
  const PrintValue layer = designer::parse_print_json(
      R"({"id":"p","kind":"pdf","place":"0123456789abcdef0123456789abcdef","page":1,)" + box_fields(2.5, 1, 1, 1) + "}");
  TestApp t;
  t.app().rasteriser_available = true;
  // At 10 dpi: the quarter covers x 2.5..3 in (columns 25 to 29) and y 1..1.5 in (rows 10 to 14);
  // the rest of the layer wraps to columns 0 to 4.
  const auto whole = designer::designer_pdf_coverage(t.app(), path, layer, 3, 0, {10, 10}, 8, 10, 30, "layers[0]");
  EXPECT_EQ(whole.at(3, 27), 255);
  EXPECT_EQ(whole.at(3, 2), 0);
  EXPECT_EQ(whole.at(8, 27), 0);
  const auto bands = designer::designer_pdf_coverage(t.app(), path, layer, 3, 0, {10, 10}, 8, 10, 30, "layers[0]", 30 * 4 * 3);
  EXPECT_EQ(bands, whole);

  // Turned by 90 degrees the black quarter lands top-right of the box.
  const PrintValue turned = designer::parse_print_json(
      R"({"id":"p","kind":"pdf","place":"0123456789abcdef0123456789abcdef","page":1,"angle_deg":90,)" +
      box_fields(1, 1, 1, 1) + "}");
  const auto t90 = designer::designer_pdf_coverage(t.app(), path, turned, 3, 0, {10, 10}, 10, 10, 30, "layers[0]");
  EXPECT_EQ(t90.at(2, 17), 255);
  EXPECT_EQ(t90.at(2, 12), 0);
  EXPECT_EQ(t90.at(7, 17), 0);

  const PrintValue page2 = designer::parse_print_json(
      R"({"id":"p","kind":"pdf","place":"0123456789abcdef0123456789abcdef","page":2,)" + box_fields(1, 1, 1, 1) + "}");
  try {
    designer::designer_pdf_coverage(t.app(), path, page2, 3, 0, {10, 10}, 0, 10, 30, "layers[4]");
    FAIL();
  } catch (const designer::DesignerPrintError& e) {
    EXPECT_EQ(std::string(e.what()), "layers[4].page: no such page in the file");
  }
  write_file(dir.path() / "bad.pdf", "nothing");
  try {
    designer::designer_pdf_coverage(t.app(), dir.path() / "bad.pdf", layer, 3, 0, {10, 10}, 0, 10, 30, "layers[4]");
    FAIL();
  } catch (const designer::DesignerPrintError& e) {
    EXPECT_EQ(std::string(e.what()), "layers[4].place: the placed PDF does not open");
  }
  t.app().rasteriser_available = false;
  EXPECT_THROW(designer::designer_pdf_coverage(t.app(), path, layer, 3, 0, {10, 10}, 0, 10, 30, "layers[0]"),
               std::runtime_error);
}

TEST_F(CompileTest, AllThreePlatesAndTheirReport) {
  tile_layer("t", 10, 10, {0, 0, 0, 255}, [](int, int) { return 255; });
  const std::string raster = R"({"id":"r","kind":"raster","layer":"t","pixels":[10,10],)" + box_fields(1, 1, 1, 1) + "}";
  const std::string plates =
      R"({"white":[{"d":"M9 1L11 1L11 2Z","tint":35},{"from":"r","tint":100}],)"
      R"("varnish":[{"d":"M2 2L3 2L3 3Z","tint":100,"fill_rule":"evenodd"}],)"
      R"("primer":[{"from":"r","tint":50}]})";
  const std::string bytes = compile(print_doc("[" + raster + "]", plates, "", 10, 5), true, DeviceDpi{10, 10});
  ReadBack r(bytes);
  EXPECT_EQ(r.content(),
            "q 72 0 0 -72 0 360 cm\nq 1 0 0 1 0 0 cm /L0 Do Q\n"
            "/OC /OC_white BDC\nq /GSop gs 1 0 0 1 -10 0 cm /P_white Do Q\nq /GSop gs 1 0 0 1 0 0 cm /P_white Do Q\n"
            "q /GSop gs /PR_white Do Q\nEMC\n"
            "/OC /OC_varnish BDC\nq /GSop gs 1 0 0 1 0 0 cm /P_varnish Do Q\nEMC\n"
            "/OC /OC_primer BDC\nq /GSop gs /PR_primer Do Q\nEMC\nQ");
  const std::string path_form = ReadBack::data_of(r.resource("/XObject", "/P_white"));
  EXPECT_EQ(path_form.substr(0, 33), "/GSop gs\nq /CS_Spot1 cs 0.35 scn\n");
  EXPECT_NE(ReadBack::data_of(r.resource("/XObject", "/P_varnish")).find("f* Q"), std::string::npos);
  EXPECT_EQ(ReadBack::data_of(r.resource("/XObject", "/PR_white")), "/GSop gs\nq 10 0 0 -1 0 2 cm /Im Do Q");
  auto cs = r.resource("/ColorSpace", "/CS_Spot1");
  EXPECT_EQ(cs.getArrayItem(1).getName(), "/Spot 1");
  EXPECT_TRUE(cs.isIndirect());
  EXPECT_TRUE(cs.getArrayItem(3).isIndirect());
  EXPECT_EQ(cs.getArrayItem(3).getKey("/C1").unparse(), "[ 1 0 0 0 ]");
  auto image = r.resource("/XObject", "/PR_primer").getDict().getKey("/Resources").getKey("/XObject").getKey("/Im");
  EXPECT_EQ(image.getDict().getKey("/Mask").unparse(), "[ 0 0 ]");
  EXPECT_EQ(image.getDict().getKey("/Width").getIntValue(), 100);
  EXPECT_EQ(image.getDict().getKey("/Height").getIntValue(), 10);
  const std::string samples = ReadBack::data_of(image);
  EXPECT_EQ(static_cast<uint8_t>(samples[5 * 100 + 15]), 128);
  EXPECT_EQ(static_cast<uint8_t>(samples[5 * 100 + 5]), 0);
  auto order = r.pdf.getRoot().getKey("/OCProperties").getKey("/D").getKey("/Order");
  ASSERT_EQ(order.getArrayNItems(), 3);
  EXPECT_EQ(order.getArrayItem(0).getKey("/Name").getUTF8Value(), "Primer");
  EXPECT_EQ(order.getArrayItem(2).getKey("/Name").getUTF8Value(), "White");

  const Json report = designer::designer_pdf_report(bytes);
  EXPECT_EQ(report.dump(),
            R"({"page_in":[10.0,5.0],"spots":{"Spot 1":"White","Spot 2":"Clear","Spot 3":"Primer"},)"
            R"("ocgs":["Primer","Clear","White"],"spots_overprint":true,"images":3})");

  // Rendered: the white plate's full tint shows its cyan alternate; a zero sample paints nothing.
  auto doc = preview::open_raster_document_from_memory(bytes);
  const preview::Bitmap b = doc->render(0, 10.0 / 72, preview::RenderMode::Print);
  const uint8_t* under = b.row(25) + 15 * 3;  // below the layer: no plate sample
  EXPECT_EQ((std::vector<int>{under[0], under[1], under[2]}), (std::vector<int>{255, 255, 255}));
  const uint8_t* path = b.row(11) + 98 * 3;  // the white plate's path at 35 %
  EXPECT_GT(path[1], 200);
  EXPECT_LT(path[0], 200);
}

// The samples of the white plate's image, its form checked to draw it over plate rows 10 to 19
// of a 10-inch page at 10 dpi.
std::string white_rows_10_to_19(ReadBack& r) {
  EXPECT_EQ(ReadBack::data_of(r.resource("/XObject", "/PR_white")), "/GSop gs\nq 10 0 0 -1 0 2 cm /Im Do Q");
  return ReadBack::data_of(
      r.resource("/XObject", "/PR_white").getDict().getKey("/Resources").getKey("/XObject").getKey("/Im"));
}

TEST_F(CompileTest, APlateFromAPlacedPage) {
  PageDef def;
  def.media = Rect{0, 0, 100, 100};
  def.content = fill_rect_gray(0, 50, 50, 50, 0.0);  // the top-left quarter as shown
  placed("0123456789abcdef0123456789abcdef", one_page_pdf(dir.path() / "art.pdf", def));
  const std::string layer = R"({"id":"p","kind":"pdf","place":"0123456789abcdef0123456789abcdef","page":1,)" +
                            box_fields(1, 1, 2, 2) + "}";
  const std::string text = print_doc("[" + layer + "]", R"({"white":[{"from":"p","tint":100}]})");
  TestApp t;
  t.app().rasteriser_available = true;
  ReadBack r(compile(text, true, DeviceDpi{10, 10}, &t.app()));
  // The quarter covers x 1..2 in and y 1..2 in: plate rows 10 to 19, columns 10 to 19.
  const std::string samples = white_rows_10_to_19(r);
  ASSERT_EQ(samples.size(), 100u * 10);
  EXPECT_EQ(static_cast<uint8_t>(samples[5 * 100 + 15]), 255);
  EXPECT_EQ(static_cast<uint8_t>(samples[5 * 100 + 25]), 0);
  // Without the rasteriser the compile stops.
  EXPECT_THROW(compile(text, true, DeviceDpi{10, 10}), std::runtime_error);
}

TEST_F(CompileTest, APlateFromAPlateLayer) {
  // A plate layer's alpha gives the plate (its left half opaque); the layer itself is never drawn.
  tile_layer("t", 10, 10, {0, 0, 0, 255}, [](int x, int) { return x < 5 ? 255 : 0; });
  const std::string plate_layer = R"({"id":"pl","layer":"t","pixels":[10,10],)" + box_fields(1, 1, 1, 1) + "}";
  const std::string bytes = compile(
      print_doc("[]", R"({"white":[{"from":"pl","tint":100}]})", R"(,"plate_layers":[)" + plate_layer + "]"), true,
      DeviceDpi{10, 10});
  ReadBack r(bytes);
  EXPECT_EQ(r.content(), "q 72 0 0 -72 0 360 cm\n/OC /OC_white BDC\nq /GSop gs /PR_white Do Q\nEMC\nQ");
  EXPECT_EQ(r.page.getKey("/Resources").getKey("/XObject").getKeys(), (std::set<std::string>{"/PR_white"}));
  EXPECT_EQ(r.images(), 1);  // the plate's own image, none of the layer's pixels
  const std::string samples = white_rows_10_to_19(r);
  ASSERT_EQ(samples.size(), 100u * 10);
  EXPECT_EQ(static_cast<uint8_t>(samples[5 * 100 + 12]), 255);
  EXPECT_EQ(static_cast<uint8_t>(samples[5 * 100 + 17]), 0);
  EXPECT_EQ(static_cast<uint8_t>(samples[5 * 100 + 9]), 0);

  // A plate layer whose pixels the document does not hold.
  const std::string missing = R"({"id":"pl","layer":"gone","pixels":[10,10],)" + box_fields(1, 1, 1, 1) + "}";
  EXPECT_EQ(fault(print_doc("[]", R"({"white":[{"from":"pl","tint":100}]})", R"(,"plate_layers":[)" + missing + "]")),
            "plate_layers[0].layer: no such pixels in the document");
}

TEST_F(CompileTest, PlatesThatDrawNothing) {
  ReadBack none(compile(print_doc("[]", R"({"white":[],"primer":[]})"), false));
  EXPECT_TRUE(none.page.getKey("/Resources").getKey("/ColorSpace").getKeys().empty());
  EXPECT_FALSE(none.pdf.getRoot().hasKey("/OCProperties"));
  EXPECT_EQ(none.content(), "q 72 0 0 -72 0 360 cm\nQ");

  // Coverage of nothing: the colour space stays; no form, group or marked content.
  tile_layer("t", 4, 4, {0, 0, 0, 0}, [](int, int) { return 0; });
  const std::string raster = R"({"id":"r","kind":"raster","layer":"t","pixels":[4,4],)" + box_fields(1, 1, 1, 1) + "}";
  ReadBack empty(compile(print_doc("[" + raster + "]", R"({"white":[{"from":"r","tint":100}]})"), true, DeviceDpi{72, 72}));
  EXPECT_TRUE(empty.resource("/ColorSpace", "/CS_Spot1").isArray());
  EXPECT_TRUE(empty.resource("/XObject", "/PR_white").isNull());
  EXPECT_FALSE(empty.pdf.getRoot().hasKey("/OCProperties"));
  EXPECT_EQ(empty.content().find("BDC"), std::string::npos);
  const Json report = designer::designer_pdf_report(empty.data);
  EXPECT_EQ(report["spots"].dump(), R"({"Spot 1":null})");
  EXPECT_TRUE(report["spots_overprint"].get<bool>());
}

}  // namespace
}  // namespace tollmark::test
