// Covers the export of an artboard as a PDF with spot plates, from the normalising of its settings
// to the bytes that are downloaded. The SpotSettings tests call plain functions; the Export tests
// mostly post a request and read prepped.pdf back from the board folder. Two services of the app
// steer the way masks are made: an engine in EngineSlot receives whole masks, and without one
// RasterBands sets how many pixels are handled at a time. Failure tests first make a good export,
// then provoke the failure and compare the file byte for byte. The macro must stand before the
// qpdf headers, because they read it when included.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>

#include <map>
#include <mutex>

#include "artboard_fixture.hpp"
#include "prep/artboard/element_masks.hpp"
#include "prep/artboard/export_routes.hpp"
#include "prep/engine_bridge.hpp"
#include "prep/raster_bands.hpp"
#include "prep/spot_layers.hpp"
#include "prep/spot_masks.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;
namespace {

TEST(SpotSettings, NearestInk) {
  // Inks are 25, 50, 75 and 100, and the nearest wins: 37 is 12 from 25 and 13 from 50. Fractions
  // are cut first, so 62.9 counts as 62 and gives 50, though 75 is nearer to 62.9. Text must be a
  // whole number, so "62.5" falls back to 100 as null and an array do, while true counts as 1 and
  // gives 25.
  const std::pair<Json, int> cases[] = {{37, 25},  {38, 50},   {62, 50},    {63, 75},     {87, 75},   {88, 100},
                                        {-5, 25},  {1000, 100}, {62.9, 50}, {"60", 50},   {"62.5", 100},
                                        {nullptr, 100}, {true, 25}, {Json::array(), 100}};
  for (const auto& [value, ink] : cases) EXPECT_EQ(nearest_spot_ink(value), ink) << value.dump();
}

TEST(SpotSettings, ConfigurationDefaultsAndClamps) {
  // No configuration at all still yields all three layers, enabled, each with its own default ink
  // and edge. Negative edges choke and positive ones spread.
  const Json defaults = normalize_spot_config(nullptr);
  EXPECT_EQ(defaults, (Json{{"varnish", {{"enabled", true}, {"ink", 100}, {"edge", 2}}},
                            {"white", {{"enabled", true}, {"ink", 100}, {"edge", -1}}},
                            {"primer", {{"enabled", true}, {"ink", 25}, {"edge", 2}}}}));
  // Only a real false disables a layer; 0 and null leave it on. The edge is held to -10..10, so
  // -15 becomes -10, and text that is no number falls back to the layer's default, here 2 for the
  // primer.
  const Json c = normalize_spot_config({{"white", {{"edge", -15}, {"enabled", 0}, {"ink", "60"}}},
                                        {"varnish", {{"edge", "3"}, {"enabled", false}}},
                                        {"primer", {{"edge", "abc"}, {"enabled", nullptr}}}});
  EXPECT_EQ(c["white"], (Json{{"enabled", true}, {"ink", 50}, {"edge", -10}}));
  EXPECT_EQ(c["varnish"], (Json{{"enabled", false}, {"ink", 100}, {"edge", 3}}));
  EXPECT_EQ(c["primer"], (Json{{"enabled", true}, {"ink", 25}, {"edge", 2}}));
  EXPECT_EQ(normalize_spot_config({{"white", {{"edge", 12}}}})["white"]["edge"], 10);
  // Fractions are cut towards zero: -2.7 gives -2, not -3.
  EXPECT_EQ(normalize_spot_config({{"white", {{"edge", -2.7}}}})["white"]["edge"], -2);
  // A bad value inside a layer falls back quietly, but a wrong shape, such as a number for the
  // whole configuration or text for a layer, is an error.
  EXPECT_THROW(normalize_spot_config(5), core::HttpError);
  EXPECT_THROW(normalize_spot_config({{"white", "on"}}), core::HttpError);
}

TEST(SpotSettings, BandsVisibilityAndCoverage) {
  struct Case {
    Json clip;
    double lower, upper;
  };
  // The artboard is 4 in high, which is 288 pt. An upper limit under the lower one is raised to
  // it, leaving an empty band at 100. One unreadable limit drops both, so the 50 beside "abc" is
  // ignored, while a limit left out just means the edge of the artboard.
  const Case cases[] = {{nullptr, 0, 288},
                        {{{"lower_pts", 100}, {"upper_pts", 50}}, 100, 100},
                        {{{"lower_pts", "abc"}, {"upper_pts", 50}}, 0, 288},
                        {{{"lower_pts", -5}, {"upper_pts", 400}}, 0, 288},
                        {{{"lower_pts", "36"}}, 36, 288}};
  for (const auto& c : cases) {
    auto b = normalize_printable_band(c.clip, 4);
    EXPECT_EQ(b.lower_pts, c.lower) << c.clip.dump();
    EXPECT_EQ(b.upper_pts, c.upper) << c.clip.dump();
  }
  EXPECT_EQ(visible_elements(Json::object()), Json::array());
  // Only an explicit false hides an element; null or no flag keeps it. Entries that are not
  // objects are dropped, and so is a list that is not an array.
  EXPECT_EQ(visible_elements(Json::array({1, Json{{"visible", false}}, Json{{"visible", nullptr}}, Json{{"a", 1}}})),
            Json::array({Json{{"visible", nullptr}}, Json{{"a", 1}}}));

  GrayImage full(10, 10, 255), quarter(10, 10, 64), none(10, 10, 0);
  EXPECT_EQ(mask_coverage(full, 2, 3), (Json{{"pct", 100.0}, {"area_in2", 6.0}}));
  // 64 of 255 is 25.098 %, reported to one decimal as 25.1.
  EXPECT_EQ(mask_coverage(quarter, 2, 3)["pct"], 25.1);
  EXPECT_EQ(mask_coverage(none, 2, 3), (Json{{"pct", 0.0}, {"area_in2", 0.0}}));

  GrayImage m(4, 8, 255);
  // Eight rows over 288 pt make 36 pt a row, so 72 to 216 pt keeps rows 2 to 5.
  clip_mask_to_band(m, {72, 216}, 4);  // the middle half of a 288 pt artboard
  for (int y = 0; y < 8; ++y) EXPECT_EQ(m.at(0, y), (y >= 2 && y < 6) ? 255 : 0) << y;
  GrayImage untouched(4, 8, 255);
  // The band stops 0.0005 pt short of the full height. Such a rounding remainder must count as the
  // whole artboard and clear no row.
  clip_mask_to_band(untouched, {0, 287.9995}, 4);
  EXPECT_EQ(untouched.px, GrayImage(4, 8, 255).px);
}

TEST(SpotSettings, SafeExportNames) {
  // Folder parts go for both kinds of slash, accented and superscript characters are folded to
  // plain ones, and CON gets an underscore because Windows reserves it as a device name. An
  // extension keeps its case, and ".tar" is not taken for one. The stem is cut at 140 characters.
  // Names with nothing usable left get the default.
  const std::pair<Json, std::string> cases[] = {
      {"My Art.pdf", "My_Art.pdf"},
      {"C:\\jobs\\Café Logo", "Cafe_Logo.pdf"},
      {"../../etc/passwd", "passwd.pdf"},
      {"CON.pdf", "_CON.pdf"},
      {"x².PDF", "x2.PDF"},
      {nullptr, "Quarvel_PrePress.pdf"},
      {"///", "Quarvel_PrePress.pdf"},
      {"日本", "Quarvel_PrePress.pdf"},
      {std::string(200, 'a') + ".pdf", std::string(140, 'a') + ".pdf"},
      {"report.tar", "report.tar.pdf"},
  };
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(safe_export_filename(value), name) << value.dump();
    EXPECT_EQ(safe_export_filename(name), name) << "a safe name stays as it is";
  }
}

// Builds on the fixture that already has an artboard with one element, whose ids are board_ and
// elem_.
class Export : public OneElementBoard {
 protected:
  std::string export_url() { return "/api/autoprep/artboard/" + board_ + "/export"; }
};

TEST_F(Export, ExportsPlatesAndDownloads) {
  // Asked before the first export, so there is no file to send yet.
  EXPECT_EQ(get("/api/autoprep/artboard/" + board_ + "/download").status, 404);
  auto r = post(export_url(), request({{"filename", "Mug Wrap"}}));
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["filename"], "Mug_Wrap.pdf");
  EXPECT_EQ(r.body["download_url"], "/api/autoprep/artboard/" + board_ + "/download?filename=Mug_Wrap.pdf");
  // Without an engine the reply lists no plates and leaves the check's result null with an error
  // beside it, although the file itself does carry the plates, as the search for /Separation
  // shows.
  EXPECT_EQ(r.body["spot_plates"], Json::array());
  EXPECT_TRUE(r.body["verify"]["passed"].is_null());
  EXPECT_TRUE(r.body["verify"].contains("error"));
  const fs::path out = board_dir(board_) / "prepped.pdf";
  EXPECT_EQ(r.body["size_bytes"], fs::file_size(out));
  const std::string pdf = test::read_text(out);
  EXPECT_NE(pdf.find("/Separation"), std::string::npos) << "the plates are attached";

  auto d = get(r.body["download_url"]);
  ASSERT_EQ(d.status, 200);
  EXPECT_EQ(d.raw, pdf);
  EXPECT_NE(d.headers.find("Content-Disposition")->second.find("Mug_Wrap.pdf"), std::string::npos);
  // An empty filename falls back to a name made from the artboard's id, while a malformed artboard
  // id is refused with 400 and not 404.
  auto fallback = get("/api/autoprep/artboard/" + board_ + "/download?filename=");
  EXPECT_NE(fallback.headers.find("Content-Disposition")->second.find("artboard_" + board_ + ".pdf"), std::string::npos);
  EXPECT_EQ(get("/api/autoprep/artboard/--/download").status, 400);
  for (const auto& f : board_files(board_)) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
}

// A stand-in outside engine: it keeps the PDF as it is, names one plate for each mask it is given
// and passes every check, noting what it saw.
struct RecordingEngine : PlateEngine {
  // Guards the lists below: the engine's methods write them during a request and the tests read
  // them afterwards, so both sides take it.
  std::mutex mu;
  std::vector<std::string> roles;
  std::vector<std::pair<int, int>> mask_sizes;
  std::vector<fs::path> checked;

  double min_choke_feature_mm() override { return 0.254; }
  // Gives one fixed value for each sample, as does the spread below. Tests with this engine look
  // at roles and mask sizes, never at mask content.
  std::vector<double> choke_ramp(const std::vector<uint8_t>& s, int, int, double, double) override {
    return std::vector<double>(s.size(), 1.0);
  }
  std::vector<double> spread_ramp(const std::vector<uint8_t>& s, int, int, double) override {
    return std::vector<double>(s.size(), 0.0);
  }
  AttachResult attach_spot_plates(const fs::path& source, const fs::path& target,
                                  const std::vector<std::pair<std::string, const GrayImage*>>& plates,
                                  const std::string& route) override {
    std::lock_guard lk(mu);
    // Copying the source makes a real file at the target, so the export can go on to measure it,
    // move it and serve it.
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    AttachResult r;
    r.route = route;
    // The masks come as plain pointers, so only their sizes are noted and nothing refers to them
    // after the call.
    for (const auto& [role, mask] : plates) {
      roles.push_back(role);
      mask_sizes.emplace_back(mask->width, mask->height);
      // The names and the coverage are made up here, so finding them in the reply proves that it
      // repeats the engine's answer and computes nothing of its own.
      r.plates.push_back({role, "Spot " + role, "Layer " + role, 42.5});
    }
    return r;
  }
  Json verify_export(const fs::path& pdf, const std::string&, bool) override {
    std::lock_guard lk(mu);
    checked.push_back(pdf);
    // The finding carries a page number on purpose: the reply is expected to pass on the check,
    // status and message but not the page.
    return Json{{"passed", true},
                {"findings", Json::array({Json{{"check", "plates"}, {"status", "ok"}, {"message", "all there"}, {"page", 1}}})}};
  }
};

// The plate images of the file's first page by layer key: width, height and (when `samples`) the
// decoded samples.
struct Plate {
  long long width = 0, height = 0;
  std::string samples;
};
// Looks up each known spot layer in the first page's resources. A layer without an image is left
// out of the map, so the map's size tells how many plates were attached.
std::map<std::string, Plate> plates_of(const fs::path& pdf_path, bool samples = true) {
  QPDF pdf;
  pdf.processFile(pdf_path.string().c_str());
  auto page = pdf.getAllPages().at(0);
  auto xobjects = page.getKey("/Resources").getKey("/XObject");
  std::map<std::string, Plate> out;
  for (const auto& layer : SPOT_LAYERS) {
    if (!xobjects.isDictionary() || !xobjects.hasKey(std::string(layer.xo_key))) continue;
    auto image = xobjects.getKey(std::string(layer.xo_key));
    Plate p{image.getDict().getKey("/Width").getIntValue(), image.getDict().getKey("/Height").getIntValue(), ""};
    if (samples) {
      // Undoes every filter on the stream, lossy ones included, so plates compare by sample and
      // not by how they were compressed.
      auto data = image.getStreamData(qpdf_dl_all);
      p.samples.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    out[std::string(layer.key)] = std::move(p);
  }
  return out;
}

TEST_F(Export, PlatesMadeInBandsEqualPlatesMadeWhole) {
  // The 2 x 1 in artboard (800 x 400 mask pixels at 400 dpi), whole and then in bands of 37 rows,
  // with elements that reach across band lines (one turned, one band only of some), a choke, a
  // spread and a printable band.
  const Json config = {{"white", {{"edge", -3}}}, {"primer", {{"edge", 6}, {"ink", 50}}}, {"varnish", {{"edge", 10}}}};
  // The second element is turned by 30 degrees and hangs over the artboard's upper edge, and the
  // band limits cut both elements.
  const Json ask = request({{"elements", Json::array({placed({{"spot_config", config}}),
                                                      placed({{"cx_pts", 110}, {"cy_pts", 20}, {"w_pts", 30}, {"h_pts", 50}, {"angle_deg", 30}}),
                                                      })},
                            {"printable_clip", {{"lower_pts", 10}, {"upper_pts", 65}}}});
  const fs::path out = board_dir(board_) / "prepped.pdf";
  auto whole = post(export_url(), ask);
  ASSERT_EQ(whole.status, 200) << whole.raw;
  // Read before the second request, because both exports write the same prepped.pdf.
  const auto expected = plates_of(out);
  ASSERT_EQ(expected.size(), 3u);
  const Plate& white = expected.at("white");
  ASSERT_EQ(white.width, 800);
  ASSERT_EQ(white.height, 400);
  // Samples are stored row by row, so row 200, column 200 is at 200 * 800 + 200. At 400 dpi that
  // point is 36 pt from the left and from the top.
  EXPECT_EQ(static_cast<uint8_t>(white.samples[200 * 800 + 200]), 255) << "inside the painted inch";
  EXPECT_EQ(static_cast<uint8_t>(white.samples[300 * 800 + 500]), 0) << "beside the elements";
  // Row 20 is 3.6 pt from the top, while the printable band stays at least 7 pt clear of both
  // edges.
  EXPECT_EQ(static_cast<uint8_t>(white.samples[20 * 800 + 200]), 0) << "above the printable band";

  // The budget is counted in pixels, so 800 * 37 allows 37 full rows. The 400 rows do not divide
  // evenly: ten bands and a last one of 30 rows, which tests the short remainder as well.
  app().service<RasterBands>()->pixels = 800 * 37;
  auto banded = post(export_url(), ask);
  ASSERT_EQ(banded.status, 200) << banded.raw;
  const auto got = plates_of(out);
  ASSERT_EQ(got.size(), 3u);
  for (const auto& [key, plate] : expected) {
    EXPECT_EQ(got.at(key).width, plate.width) << key;
    EXPECT_EQ(got.at(key).height, plate.height) << key;
    ASSERT_EQ(got.at(key).samples.size(), plate.samples.size()) << key;
    // The same samples, but on the turned element's slanted edges, where the renderer smooths a
    // band a little differently from the whole page: a few edge pixels, by a few steps.
    int most = 0;
    size_t differ = 0;
    for (size_t i = 0; i < plate.samples.size(); ++i) {
      // The casts matter where char is signed: 255 would be read as -1, and a full difference from
      // 0 would count as 1.
      const int d = std::abs(static_cast<uint8_t>(got.at(key).samples[i]) - static_cast<uint8_t>(plate.samples[i]));
      most = std::max(most, d);
      differ += d != 0;
    }
    EXPECT_LE(most, 16) << key << ": the banded plate differs from the whole one";
    // One sample in 200 may differ, which is 1600 of the 320000 in a plate. With the limit on the
    // size of each step, this lets smoothing pass but not a lost or shifted row.
    EXPECT_LE(differ, plate.samples.size() / 200) << key << ": the banded plate differs from the whole one";
  }
  EXPECT_EQ(get(banded.body["download_url"]).raw, test::read_text(out));
}

TEST_F(Export, EveryAllowedArtboardSizeExports) {
  // 36 x 36 in: 14400 x 14400 mask pixels at 400 dpi, above what one raster may hold.
  auto r = post(export_url(), request({{"width_in", 36}, {"height_in", 36}}));
  ASSERT_EQ(r.status, 200) << r.raw;
  const fs::path out = board_dir(board_) / "prepped.pdf";
  // Samples are not decoded here: a single plate would take 14400 x 14400 bytes, about 207 MB.
  const auto plates = plates_of(out, false);
  ASSERT_EQ(plates.count("white"), 1u);
  EXPECT_EQ(plates.at("white").width, 14400);
  EXPECT_EQ(plates.at("white").height, 14400);
  // An image in the resources is not shown until the page content draws it, so the content must
  // name the white layer too.
  EXPECT_NE(test::page_content_text(out).find("/OC_White"), std::string::npos);
  for (const auto& f : board_files(board_)) {
    EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
    // The working files made for each element's masks must be gone as well as the temporary PDF.
    EXPECT_EQ(f.find("_spot_elem_"), std::string::npos) << f;
  }
}

TEST_F(Export, AnInstalledEngineAttachesThePlatesAndChecksTheExport) {
  auto engine = std::make_shared<RecordingEngine>();
  app().service<EngineSlot>()->install(engine);
  auto r = post(export_url(), request());
  // The slot is emptied before the first assertion, since a failed ASSERT leaves the test at once
  // and would keep the engine installed.
  app().service<EngineSlot>()->install(nullptr);
  ASSERT_EQ(r.status, 200) << r.raw;
  std::lock_guard lk(engine->mu);
  ASSERT_FALSE(engine->roles.empty());
  Json plates = Json::array();
  // The expected list follows the order in which the engine was given the plates, so the reply
  // must keep that order.
  for (const auto& role : engine->roles)
    plates.push_back({{"role", role}, {"spot_name", "Spot " + role}, {"ocg_name", "Layer " + role}, {"coverage_pct", 42.5}});
  EXPECT_EQ(r.body["spot_plates"], plates);
  // The 2 x 1 in artboard at 400 dpi.
  for (const auto& size : engine->mask_sizes) EXPECT_EQ(size, std::make_pair(800, 400));
  const Json verify = {{"passed", true},
                       {"findings", Json::array({Json{{"check", "plates"}, {"status", "ok"}, {"message", "all there"}}})}};
  EXPECT_EQ(r.body["verify"], verify);
  // The check ran on the built file beside the export, before it took the export's place.
  const fs::path out = board_dir(board_) / "prepped.pdf";
  // One check for each export. The count is asserted first because the next lines read the first
  // entry.
  ASSERT_EQ(engine->checked.size(), 1u);
  EXPECT_EQ(engine->checked[0].parent_path(), board_dir(board_));
  EXPECT_NE(engine->checked[0], out);
  EXPECT_EQ(r.body["size_bytes"], fs::file_size(out));
  EXPECT_EQ(get(r.body["download_url"]).raw, test::read_text(out));
  for (const auto& f : board_files(board_)) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
}

TEST_F(Export, WholeMasksForAnEngineBeyondTheRasterLimitAreRefusedAsTheProgramsLimit) {
  ASSERT_EQ(post(export_url(), request()).status, 200);
  const fs::path out = board_dir(board_) / "prepped.pdf";
  const std::string before = test::read_text(out);
  auto engine = std::make_shared<RecordingEngine>();
  app().service<EngineSlot>()->install(engine);
  // At 400 dpi this is 19200 x 38400, about 737 million pixels. An engine needs whole masks, so
  // the request cannot be split into bands as it is without one.
  auto r = post(export_url(), request({{"width_in", 48}, {"height_in", 96}}));
  app().service<EngineSlot>()->install(nullptr);
  EXPECT_EQ(r.status, 413) << r.raw;
  EXPECT_EQ(r.body.value("error", ""), t("err_render_too_large"));
  EXPECT_EQ(r.body.value("limit", ""), "up to 200 megapixels a layer made by the plate engine");
  EXPECT_EQ(test::read_text(out), before);
  std::lock_guard lk(engine->mu);
  // The refusal must come before any plate is handed to the engine.
  EXPECT_TRUE(engine->roles.empty());
}

TEST_F(Export, RefusalsAndFailuresLeaveTheFormerExport) {
  ASSERT_EQ(post(export_url(), request()).status, 200);
  const fs::path out = board_dir(board_) / "prepped.pdf";
  const std::string before = test::read_text(out);
  struct Case {
    const char* name;
    Json extra;
    int status;
    const char* code;
    const char* field;
  };
  // Each row spoils one thing in the request, and the reply must name that field, even when it
  // sits inside an element. A required value left out is "missing" and an unusable one "invalid";
  // an elements value that is not an array is refused and not taken as an empty list.
  const Case cases[] = {
      {"width text", {{"width_in", "wide"}}, 400, "invalid", "width_in"},
      {"choke list", {{"white_choke", Json::array()}}, 400, "invalid", "white_choke"},
      {"choke fraction text", {{"varnish_spread", "2.5"}}, 400, "invalid", "varnish_spread"},
      {"placement text", {{"elements", Json::array({{{"elem_id", elem_}, {"cx_pts", "x"}, {"cy_pts", 1}, {"w_pts", 1}, {"h_pts", 1}}})}}, 400, "invalid", "cx_pts"},
      {"placement missing", {{"elements", Json::array({{{"elem_id", elem_}, {"cx_pts", 1}, {"w_pts", 1}, {"h_pts", 1}}})}}, 400, "missing", "cy_pts"},
      {"spot config", {{"elements", Json::array({{{"elem_id", elem_}, {"cx_pts", 1}, {"cy_pts", 1}, {"w_pts", 1}, {"h_pts", 1}, {"spot_config", 5}}})}}, 400, "invalid", "spot_config"},
      {"elements a number", {{"elements", 12345}}, 400, "invalid", "elements"},
      {"elements text", {{"elements", "all"}}, 400, "invalid", "elements"},
      {"elements an object", {{"elements", {{"elem_id", elem_}}}}, 400, "invalid", "elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post(export_url(), request(c.extra));
    EXPECT_EQ(r.status, c.status) << r.raw;
    const std::string text = t("err_invalid_payload");
    // Only the text before the "{e}" slot is fixed; the detail after it varies with the case.
    EXPECT_EQ(r.body.value("error", "").rfind(text.substr(0, text.find("{e}")), 0), 0u) << r.raw;
    EXPECT_EQ(r.body.value("code", ""), c.code) << r.raw;
    EXPECT_EQ(r.body.value("field", ""), c.field) << r.raw;
  }
  // A source that breaks half-way through the build.
  test::write_file(element_paths(app(), board_, elem_)->pdf, "%PDF-1.4 broken");
  // Runs after the table because the element's source stays broken from here on. The request
  // itself is valid, so the failure is a 500 and not a 400.
  auto broken = post(export_url(), request());
  EXPECT_EQ(broken.status, 500) << broken.raw;
  // Told as a sentence of the page's language, the failure's own words after it.
  const std::string failed = t("err_artboard_export_failed");
  EXPECT_EQ(broken.body.value("error", "").rfind(failed.substr(0, failed.find("{e}")), 0), 0u) << broken.raw;
  EXPECT_EQ(test::read_text(out), before);
  for (const auto& f : board_files(board_)) {
    EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
    EXPECT_EQ(f.find("_spot_elem_"), std::string::npos) << f;
  }
  EXPECT_EQ(post("/api/autoprep/artboard/nosuch/export", request()).status, 404);
}

// A one-inch page that shows one image no renderer can decode: its JPEG 2000 data is noise. The
// file itself is sound, so the artboard's composite takes it; only drawing it fails.
std::string undecodable_image_pdf() {
  // An image is drawn in a unit square; this matrix stretches it over the full 72 x 72 pt page, so
  // a renderer cannot pass it by as out of view.
  const std::string content = "q 72 0 0 72 0 0 cm /Im0 Do Q";
  const std::string noise = "not a JPEG 2000 codestream";
  // Objects are numbered by their place in this list, starting at 1, so the references in the
  // text, such as 5 0 R for the image, hold only while the order stays.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << /XObject << /Im0 5 0 R >> >> "
      "/Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
      "/Filter /JPXDecode /Length " + std::to_string(noise.size()) + " >>\nstream\n" + noise + "\nendstream",
  };
  std::string pdf = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, because the cross-reference table needs
    // the byte where "1 0 obj" begins. The first is 9, the length of the header line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The count is one more than the objects, since the table opens with entry 0, the head of the
  // free list.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    std::string n = std::to_string(o);
    // Every entry must be exactly 20 bytes, so the offset is padded to ten digits: 9 becomes
    // 0000000009. The space before the line break is part of that length.
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TEST_F(Export, AnElementThatCannotBeDrawnFailsTheExportWholeAndIsNamed) {
  ASSERT_EQ(post(export_url(), request()).status, 200);
  const fs::path out = board_dir(board_) / "prepped.pdf";
  const std::string before = test::read_text(out);
  // The element's source damaged after it was added: it still opens, but its image cannot be drawn.
  test::write_file(element_paths(app(), board_, elem_)->pdf, undecodable_image_pdf());
  // On a 3 in artboard the element reaches from 36 to 180 pt, which is rows 200 to 1000 at 400
  // dpi. In bands of 37 rows it spans more than twenty, so the failure arises while masks are
  // being made piece by piece.
  const Json ask = request({{"height_in", 3}, {"elements", Json::array({placed({{"cy_pts", 108}, {"h_pts", 144}})})}});
  struct Case {
    const char* name;
    bool engine;
    int64_t band_pixels;  // 0: as configured
  } cases[] = {
      {"whole masks for an engine", true, 0},
      {"masks in bands of 37 rows, the element across many", false, 800 * 37},
  };
  // Kept so that each round can put the configured band size back.
  const int64_t configured = app().service<RasterBands>()->pixels.load();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made in both rounds, though installed only in the first, so the check at the end of the loop
    // can read it either way.
    auto engine = std::make_shared<RecordingEngine>();
    if (c.engine) app().service<EngineSlot>()->install(engine);
    if (c.band_pixels) app().service<RasterBands>()->pixels = c.band_pixels;
    auto r = post(export_url(), ask);
    // Both services are reset straight after the request, before any check, so one round cannot
    // influence the next.
    app().service<EngineSlot>()->install(nullptr);
    app().service<RasterBands>()->pixels = configured;
    EXPECT_EQ(r.status, 500) << r.raw;
    const std::string failed = t("err_artboard_export_failed");
    const std::string error = r.body.value("error", "");
    EXPECT_EQ(error.rfind(failed.substr(0, failed.find("{e}")), 0), 0u) << r.raw;
    // The message gives the element's place in the list, counted from 1, and its id, so the user
    // can find it among several.
    EXPECT_NE(error.find("element 1 (" + elem_ + ")"), std::string::npos) << r.raw;
    EXPECT_EQ(test::read_text(out), before) << "no export with part of the element's layers";
    std::lock_guard lk(engine->mu);
    EXPECT_TRUE(engine->roles.empty()) << "no plates were attached";
  }
  for (const auto& f : board_files(board_)) EXPECT_EQ(f.find("_spot_elem_"), std::string::npos) << f;
}

TEST_F(Export, OverlappingElementsTakeTheLargerInk) {
  const Json low = {{"white", {{"ink", 25}, {"edge", 0}}}, {"varnish", {{"enabled", false}}}, {"primer", {{"enabled", false}}}};
  const Json high = {{"white", {{"ink", 100}, {"edge", 0}}}, {"varnish", {{"enabled", false}}}, {"primer", {{"enabled", false}}}};
  Json elements = Json::array({{{"elem_id", elem_}, {"cx_pts", 36}, {"cy_pts", 36}, {"w_pts", 72}, {"h_pts", 72}, {"spot_config", low}},
                               {{"elem_id", elem_}, {"cx_pts", 72}, {"cy_pts", 36}, {"w_pts", 72}, {"h_pts", 72}, {"spot_config", high}}});
  // Calls the mask builder directly at 72 dpi, where a pixel is a point: the first element covers
  // x 0 to 71 and the second 36 to 107, so they share 36 to 71.
  auto masks = build_element_spot_masks(app(), board_, 2, 1, elements, board_dir(board_), 72, std::nullopt);
  const GrayImage& white = masks["white"];
  ASSERT_EQ(white.width, 144);
  // 25 % of 255 is 63.75, stored as 64.
  EXPECT_EQ(white.at(10, 36), 64) << "25 % alone";
  EXPECT_EQ(white.at(60, 36), 255) << "the overlap holds 100 %, not a sum";
  EXPECT_EQ(white.at(100, 36), 255);
  EXPECT_EQ(white.at(120, 36), 0) << "nothing beyond the elements";
  // A layer disabled on every element still comes back, as a blank mask of full size.
  EXPECT_EQ(masks["varnish"].px, GrayImage(144, 72, 0).px);
}

TEST_F(Export, MasksBuiltAroundEachElementEqualMasksOverTheWholeArtboard) {
  // A ring (a hole in the middle, soft on one side) beside the painted inch, which crosses the left
  // edge and comes back on the right; edges from the strongest choke to the widest spread.
  RgbaRaster ring = solid(60, 30, {20, 90, 200, 255});
  // The hole covers x 15 to 44 and y 8 to 21. Its left half is fully clear and its right half has
  // alpha 120, so the masks meet both a hard and a soft edge.
  for (int y = 8; y < 22; ++y)
    for (int x = 15; x < 45; ++x) put(ring, x, y, {0, 0, 0, static_cast<uint8_t>(x < 30 ? 0 : 120)});
  // Written straight into the board folder under the name an element with the id "ring" would
  // have, so it needs no upload.
  write_png_rgba(app().files(), ring, board_dir(board_) / "el_ring.png");
  const Json choked = {{"white", {{"edge", -10}}}, {"primer", {{"edge", 5}, {"ink", 50}}}, {"varnish", {{"edge", 10}}}};
  const Json spread = {{"white", {{"edge", 4}, {"ink", 75}}}, {"primer", {{"edge", -2}}}, {"varnish", {{"edge", 0}}}};
  // The first element starts at -15 pt, beyond the left edge. The last one has no file on the
  // board: both ways of building must pass over it and still finish.
  const Json elements = Json::array(
      {{{"elem_id", elem_}, {"cx_pts", 10}, {"cy_pts", 30}, {"w_pts", 50}, {"h_pts", 40}, {"spot_config", choked}},
       {{"elem_id", "ring"}, {"cx_pts", 100}, {"cy_pts", 40}, {"w_pts", 40}, {"h_pts", 20}, {"angle_deg", 20},
        {"spot_config", spread}},
       {{"elem_id", "nothing"}, {"cx_pts", 50}, {"cy_pts", 50}, {"w_pts", 10}, {"h_pts", 10}}});
  constexpr double DPI = 150;
  auto masks = build_element_spot_masks(app(), board_, 2, 1, elements, board_dir(board_), DPI, std::nullopt);

  // The reference is built the plain way: each element alone on a full artboard, rendered whole,
  // turned into one mask a layer and merged. At 150 dpi the 2 x 1 in artboard is 300 x 150 pixels.
  std::map<std::string, GrayImage> whole;
  for (const char* name : {"white", "primer", "varnish"}) whole[name] = GrayImage(300, 150, 0);
  for (const auto& e : elements) {
    const fs::path one = scratch_.path() / "one.pdf";
    build_composite(app(), board_, 2, 1, Json::array({e}), one);
    std::optional<GrayImage> alpha;
    {
      // The lock covers opening, rendering and closing: the document is declared after it and so
      // is destroyed before the lock is released.
      std::lock_guard lock(app().render_lock);
      auto doc = preview::open_raster_document(one);
      alpha = lab_render_page_alpha(doc.get(), 0, DPI);
    }
    ASSERT_TRUE(alpha);
    // An element without a configuration passes null and gets the defaults for all three layers.
    const Json config = normalize_spot_config(e.value("spot_config", Json()));
    for (auto& [name, mask] : whole) {
      const int edge = config[name]["edge"].get<int>();
      // One signed edge becomes two amounts that are never both above zero: -10 gives a choke of
      // 10 and a spread of 0, and 4 gives 0 and 4.
      const GrayImage m = lab_build_spot_mask(nullptr, *alpha, std::max(0, -edge), std::max(0, edge), config[name]["ink"].get<int>());
      // Keeps the larger ink for each pixel, the rule for overlaps that the builder under test
      // follows too.
      for (size_t i = 0; i < mask.px.size(); ++i) mask.px[i] = std::max(mask.px[i], m.px[i]);
    }
  }
  for (const auto& [name, mask] : whole) {
    SCOPED_TRACE(name);
    // Two blank masks would also be equal, so the reference must first be shown to hold ink.
    EXPECT_NE(mask.px, GrayImage(300, 150, 0).px) << "the layer has ink";
    EXPECT_EQ(masks[name].px, mask.px);
  }
}

}  // namespace
}  // namespace tollmark::prep
