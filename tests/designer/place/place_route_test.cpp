// Placing artwork through HTTP: the body checks in their order, the refusals before a job, the
// tiles and records a placement writes, images read in pieces, colours through a printer profile,
// PDFs, kept copies, and what a failure leaves.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cerrno>
#include <future>
#include <mutex>
#include <set>

#include "designer/files.hpp"
#include "designer/names.hpp"
#include "designer/place/job_runner.hpp"
#include "designer/place/layer_staging.hpp"
#include "place_fixture.hpp"
#include "platform/atomic_file.hpp"
#include "support/fake_rip_tree.hpp"
#include "support/icc_profiles.hpp"
#include "support/log_capture.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"
#include "util/png.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

Json body(const std::string& item, const std::string& layer = "img1", double w = 3.0 / 72, double h = 2.0 / 72,
          int ppi = 72) {
  return Json{{"item", item}, {"layer_id", layer}, {"width_in", w}, {"height_in", h}, {"ppi", ppi}};
}

// `b` with the members of `extra` set.
Json with(Json b, const Json& extra) {
  b.update(extra);
  return b;
}

// A 3 x 2 RGB PNG: (10,20,30) first, then white, black, red, yellow, (64,128,192).
std::string small_png() {
  return util::encode_png_rgb(3, 2, {10, 20, 30, 255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 64, 128, 192});
}

// The pixel (x, y) of a raw tile: C, M, Y, K, alpha.
std::vector<int> tile_pixel(const std::string& raw, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * 512 + static_cast<size_t>(x)) * 5;
  return {uint8_t(raw[at]), uint8_t(raw[at + 1]), uint8_t(raw[at + 2]), uint8_t(raw[at + 3]), uint8_t(raw[at + 4])};
}

// The names in a folder, sorted.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

// A w x h grey TIFF in PackBits strips of `rps` rows: black above the middle row, white from it.
TiffSpec grey_strips(int w, int h, int rps) {
  TiffSpec spec{{{256, {uint32_t(w)}}, {257, {uint32_t(h)}}, {258, {8}}, {259, {32773}}, {262, {1}}, {278, {uint32_t(rps)}}}, {}};
  const std::string black = packbits(std::string(static_cast<size_t>(w), '\0'));
  const std::string white = packbits(std::string(static_cast<size_t>(w), '\xff'));
  for (int y0 = 0; y0 < h; y0 += rps) {
    std::string strip;
    for (int y = y0; y < std::min(h, y0 + rps); ++y) strip += y < h / 2 ? black : white;
    spec.pieces.push_back(strip);
  }
  return spec;
}

class PlaceRouteTest : public PlaceTest {
 protected:
  void SetUp() override {
    PlaceTest::SetUp();
    start();
    doc_ = create();
  }
  // Holds the worker until the returned promise is set, so that jobs queue behind it.
  std::promise<void> hold_worker() {
    std::promise<void> release;
    auto f = release.get_future().share();
    designer::place_submit(app(), "test", [f](const designer::JobProgress&) {
      f.wait();
      return Json(nullptr);
    });
    return release;
  }
  fs::path doc_dir() { return data_root() / "docs" / doc_; }
  std::string doc_;
};

TEST_F(PlaceRouteTest, BodyChecksAnswerTheFirstFaultInOrder) {
  const std::string item = upload(small_png(), "a.png", "image");
  struct Case {
    const char* name;
    std::string raw;
    std::string field;
  } cases[] = {
      {"not an object", "[1]", "body"},
      {"no body", "", "body"},
      {"extra key", with(body(item), Json{{"x", 1}}).dump(), "body"},
      {"layer and ppi missing", Json{{"item", item}, {"width_in", 1}, {"height_in", 1}}.dump(), "layer_id"},
      {"item missing", Json{{"layer_id", "a"}, {"width_in", 1}, {"height_in", 1}, {"ppi", 72}}.dump(), "item"},
      {"bad layer id", body(item, "a b").dump(), "layer_id"},
      {"width true", with(body(item), Json{{"width_in", true}}).dump(), "width_in"},
      {"width above 100", with(body(item), Json{{"width_in", 100.0001}}).dump(), "width_in"},
      {"width 0", with(body(item), Json{{"width_in", 0}}).dump(), "width_in"},
      {"height text", with(body(item), Json{{"height_in", "1"}}).dump(), "height_in"},
      {"ppi 71", with(body(item), Json{{"ppi", 71}}).dump(), "ppi"},
      {"ppi 1441", with(body(item), Json{{"ppi", 1441}}).dump(), "ppi"},
      {"ppi fraction", R"({"item":")" + item + R"(","layer_id":"a","width_in":1,"height_in":1,"ppi":300.0})", "ppi"},
      {"page 0", with(body(item), Json{{"page", 0}}).dump(), "page"},
      {"page false", with(body(item), Json{{"page", false}}).dump(), "page"},
      {"empty profile", with(body(item), Json{{"profile", ""}}).dump(), "profile"},
      {"null profile", with(body(item), Json{{"profile", nullptr}}).dump(), "profile"},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/api/designer/docs/" + doc_ + "/place", c.raw, device("device-one"));
    EXPECT_EQ(r.status, 400) << c.name << ": " << r.raw;
    EXPECT_EQ(r.body.value("field", ""), c.field) << c.name;
    EXPECT_EQ(r.body.value("code", ""), "invalid") << c.name;
  }
  // A faulty body for a design that does not exist is still a 400; a sound one a 404 naming it.
  EXPECT_EQ(place(std::string(32, 'f'), Json::array()).status, 400);
  auto missing = place(std::string(32, 'f'), body(item));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body.value("code", ""), "design_not_found") << missing.raw;
  EXPECT_FALSE(fs::exists(doc_dir() / "originals"));
}

TEST_F(PlaceRouteTest, RefusalsBeforeAJobIsQueued) {
  const std::string item = upload(small_png(), "a.png", "image");
  // Unknown items, in any form.
  for (const Json& bad : {Json("u_" + std::string(32, '0')), Json("p_" + std::string(32, 'a')), Json(5), Json(nullptr)}) {
    auto r = place(doc_, with(body(""), Json{{"item", bad}}));
    EXPECT_EQ(r.status, 404) << bad.dump();
    EXPECT_EQ(r.body.value("code", ""), "not_found") << bad.dump();
    EXPECT_FALSE(r.body.contains("field"));
  }
  // A profile naming no preset.
  auto profile = place(doc_, with(body(item), Json{{"profile", "nopreset"}}));
  EXPECT_EQ(profile.status, 404);
  EXPECT_EQ(profile.body.value("field", ""), "profile");
  // The output limit: 100 x 100 inches at 142 ppi is over 200 megapixels.
  auto big = place(doc_, body(item, "big", 100, 100, 142));
  EXPECT_EQ(big.status, 413) << big.raw;
  EXPECT_EQ(big.body.value("code", ""), "too_large");
  EXPECT_EQ(big.body.value("field", ""), "ppi");
  EXPECT_EQ(big.body.value("limit", ""), "up to 200 megapixels placed");
  // A layer that has tiles.
  const fs::path layer = doc_dir() / "tiles" / designer::layer_folder_name("taken");
  fs::create_directories(layer);
  ASSERT_TRUE(platform::write_file_atomic(app().files(), layer / "0_0.z", "x").ok());
  auto taken = place(doc_, body(item, "taken"));
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.body.value("code", ""), "layer_exists");
  // Another device's edit lock answers first.
  ASSERT_EQ(call("POST", "/api/designer/docs/" + doc_ + "/lock", Json{{"device", "device-two"}}.dump()).status, 200);
  auto locked = place(doc_, body("u_" + std::string(32, '0'), "taken"), "device-one");
  EXPECT_EQ(locked.status, 409);
  EXPECT_EQ(locked.body.value("code", ""), "locked");
  EXPECT_FALSE(fs::exists(doc_dir() / "originals"));
}

TEST_F(PlaceRouteTest, AnImageBecomesExactTilesAndARecord) {
  const std::string item = upload(small_png(), "Logo.PNG", "image");
  const Json job = place_done(doc_, body(item));
  ASSERT_EQ(job["state"], "done") << job.dump();
  const Json& result = job["result"];
  EXPECT_EQ(result["pixels"], Json::array({3, 2}));
  EXPECT_EQ(result["tiles"], Json::array({1, 1}));
  EXPECT_EQ(result["tile_px"], 512);
  EXPECT_EQ(result["channels"], "cmyka8");
  EXPECT_EQ(result["source_pixels"], Json::array({3, 2}));
  EXPECT_EQ(result["profile"].size(), 2u);
  EXPECT_EQ(result["profile"]["name"], "Generic (no printer profile)");
  EXPECT_EQ(result["profile"]["generic"], true);
  EXPECT_EQ(result["original"]["name"], "Logo.PNG");

  const std::string raw = tile(doc_, "img1", 0, 0);
  ASSERT_EQ(raw.size(), 512u * 512 * 5);
  auto px = [&](int x, int y) {
    const size_t at = (static_cast<size_t>(y) * 512 + x) * 5;
    return std::vector<int>{uint8_t(raw[at]), uint8_t(raw[at + 1]), uint8_t(raw[at + 2]), uint8_t(raw[at + 3]),
                            uint8_t(raw[at + 4])};
  };
  EXPECT_EQ(px(0, 0), (std::vector<int>{170, 85, 0, 225, 255}));
  EXPECT_EQ(px(1, 0), (std::vector<int>{0, 0, 0, 0, 255}));
  EXPECT_EQ(px(2, 0), (std::vector<int>{0, 0, 0, 255, 255}));
  EXPECT_EQ(px(0, 1), (std::vector<int>{0, 255, 255, 0, 255}));
  EXPECT_EQ(px(2, 1), (std::vector<int>{170, 85, 0, 63, 255}));
  // Everything beyond the layer is zero.
  size_t nonzero = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x)
      if ((x >= 3 || y >= 2) && px(x, y) != std::vector<int>{0, 0, 0, 0, 0}) ++nonzero;
  EXPECT_EQ(nonzero, 0u);

  // The placement: kept copy, proxy, record; listed without file and placed_at.
  const fs::path place_dir = doc_dir() / "originals" / result["place_id"].get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(place_dir / "original.png"));
  auto record = designer::place_read_json(app().files(), place_dir / "place.json");
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["file"], "original.png");
  auto list = call("GET", "/api/designer/docs/" + doc_ + "/placed");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body["placed"].size(), 1u);
  EXPECT_EQ(list.body["placed"][0].dump(), result.dump());  // both sorted by the reply
  auto proxy = call("GET", "/api/designer/docs/" + doc_ + "/placed/" + result["place_id"].get<std::string>() + "/proxy");
  EXPECT_EQ(proxy.status, 200);
  EXPECT_EQ(proxy.raw.substr(0, 4), "\x89PNG");
  // Hard-linked from the uploads folder, not copied.
  EXPECT_EQ(fs::hard_link_count(place_dir / "original.png"), 2u);
  // Nothing else lies in tiles/ (no staging left).
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(doc_dir() / "tiles")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{designer::layer_folder_name("img1")});
}

TEST_F(PlaceRouteTest, ImagesTooLargeToDecodeWholeAndCraftedTiffsAreRefused) {
  // Just over 40 megapixels as a PNG: decoded whole, so refused.
  const std::string png = util::encode_png_gray1(6400, 6401, std::vector<bool>(6400u * 6401u, false));
  Json png_job = place_done(doc_, body(upload(png, "big.png", "image"), "big"));
  EXPECT_EQ(png_job["state"], "failed");
  EXPECT_EQ(png_job["error"]["code"], "too_large");
  EXPECT_EQ(png_job["error"]["limit"],
            "up to 40 megapixels, or a tiled or striped TIFF saved uncompressed or with PackBits, of any size");

  // Turned upside down, a TIFF that could be read in pieces must be decoded whole.
  TiffSpec turned = grey_strips(6400, 6401, 64);
  turned.tags[274] = {3};
  const std::string shrinking = "up to 512 MiB of image rows read at once when shrinking";
  struct Case {
    const char* name;
    std::string file;
    std::string limit;
    double w_in = 3.0 / 72, h_in = 2.0 / 72;
    int ppi = 72;
  } crafted[] = {
      {"wider than 65536",
       tiff_file({{{256, {70000}}, {257, {4}}, {258, {8}}, {262, {1}}, {278, {4}}}, {std::string(16, '\0')}}),
       "up to 65536 pixels wide"},
      {"piece rows over 512 MiB",
       tiff_file({{{256, {65536}}, {257, {2048}}, {258, {8, 8, 8, 8, 8}}, {262, {5}}, {277, {5}}, {338, {0}}, {278, {2048}}},
                  {std::string(16, '\0')}}),
       "up to 512 MiB per row of tiles or strip"},
      // 1 x 4294967295 placed at 3 x 2: each band would hold billions of source rows.
      {"too tall to shrink into the layer", tall_tiff(1, 4294967295u, 1), shrinking},
      // 65536 x 4000000 RGB placed at 1 x 10000 is an ordinary layer, but its 17 x 1024 proxy would
      // hold 3913 rows of 192 KiB in each band: refused before the layer is written.
      {"too tall to shrink into its proxy", tall_tiff(65536, 4000000, 3), shrinking, 0.01, 100, 100},
      {"orientation 3 over 40 megapixels", tiff_file(turned),
       "up to 40 megapixels, or a tiled or striped TIFF saved uncompressed or with PackBits, of any size"},
  };
  for (auto& c : crafted) {
    Json job = place_done(doc_, body(upload(c.file, "x.tif", "image"), "crafted", c.w_in, c.h_in, c.ppi));
    EXPECT_EQ(job["state"], "failed") << c.name;
    EXPECT_EQ(job["error"]["code"], "too_large") << c.name << job.dump();
    EXPECT_EQ(job["error"].value("limit", ""), c.limit) << c.name;
  }
  EXPECT_FALSE(fs::exists(doc_dir() / "tiles" / designer::layer_folder_name("crafted")));
  if (fs::exists(doc_dir() / "tiles"))
    for (auto& e : fs::directory_iterator(doc_dir() / "tiles")) ADD_FAILURE() << "left in tiles/: " << e.path();
}

TEST_F(PlaceRouteTest, AStripedPackBitsTiffOverTheWholeLimitIsReadInPieces) {
  // 6400 x 6401 grey (just over 40 megapixels), 64 rows per strip: black above row 3200, white below.
  const int w = 6400, h = 6401;
  const std::string item = upload(tiff_file(grey_strips(w, h, 64)), "Scan.TIFF", "image");
  // 20 x 20 pixels: 1/320 of the source each way.
  const Json job = place_done(doc_, body(item, "scan", 20.0 / 72, 20.0 / 72));
  ASSERT_EQ(job["state"], "done") << job.dump();
  EXPECT_EQ(job["result"]["source_pixels"], Json::array({w, h}));
  EXPECT_EQ(job["result"]["profile"]["name"], "Grayscale to K");
  const std::string raw = tile(doc_, "scan", 0, 0);
  ASSERT_EQ(raw.size(), 512u * 512 * 5);
  EXPECT_EQ(uint8_t(raw[3]), 255);                       // top: black ink
  EXPECT_EQ(uint8_t(raw[(19 * 512 + 19) * 5 + 3]), 0);  // bottom: no ink
  EXPECT_EQ(uint8_t(raw[(19 * 512 + 19) * 5 + 4]), 255);
  const fs::path kept = doc_dir() / "originals" / job["result"]["place_id"].get<std::string>() / "original.tiff";
  EXPECT_TRUE(fs::is_regular_file(kept));
}

TEST_F(PlaceRouteTest, APdfKeepsItsPageProxyAndAMissingPageFails) {
  TempDir dir;
  PageDef wide;
  wide.media = Rect{0, 0, 144, 72};
  wide.content = fill_rect_gray(0, 0, 72, 72);
  pages_pdf(dir.path() / "two.pdf", 2, wide);
  const std::string item = upload(*test::read_file(dir.path() / "two.pdf"), "Two.pdf", "pdf");
  // A PDF is never refused for its size.
  Json big = place_done(doc_, with(body(item, "pdf1", 100, 100, 1440), Json{{"page", 2}}));
  ASSERT_EQ(big["state"], "done") << big.dump();
  EXPECT_EQ(big["result"]["page"], 2);
  EXPECT_EQ(big["result"]["page_in"], Json::array({2.0, 1.0}));
  EXPECT_FALSE(big["result"].contains("tiles"));
  auto proxy = call("GET", "/api/designer/docs/" + doc_ + "/placed/" + big["result"]["place_id"].get<std::string>() + "/proxy");
  ASSERT_EQ(proxy.status, 200);
  EXPECT_EQ(proxy.raw.substr(0, 4), "\x89PNG");

  for (const Json& page : {Json(3), Json(4294967297LL), Json(18446744073709551615ULL)}) {
    Json missing = place_done(doc_, with(body(item, "pdf2"), Json{{"page", page}}));
    EXPECT_EQ(missing["state"], "failed") << page;
    EXPECT_EQ(missing["error"], (Json{{"code", "not_found"}})) << page;
  }
  EXPECT_EQ(call("GET", "/api/designer/docs/" + doc_ + "/placed").body["placed"].size(), 1u);
}

TEST_F(PlaceRouteTest, TwoPlacementsRacingForOneLayerAndAFailureThatFreesIt) {
  const std::string item = upload(small_png(), "a.png", "image");
  auto release = hold_worker();
  auto first = place(doc_, body(item, "race"));
  auto second = place(doc_, body(item, "race"));
  EXPECT_EQ(first.status, 202);
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body.value("code", ""), "layer_exists");
  release.set_value();
  EXPECT_EQ(wait_job(first.body["job"].get<std::string>())["state"], "done");
  EXPECT_EQ(place(doc_, body(item, "race")).status, 409);

  // A damaged image fails; no layer folder or staging stays and the id is free again.
  std::string damaged = small_png();
  damaged.replace(12, 8, std::string(8, '\x55'));  // the header chunk
  Json failed = place_done(doc_, body(upload(damaged, "bad.png", "image"), "broken"));
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["error"]["code"], "unreadable");
  for (auto& e : fs::directory_iterator(doc_dir() / "tiles"))
    EXPECT_EQ(e.path().filename().string(), designer::layer_folder_name("race"));
  EXPECT_EQ(place_done(doc_, body(item, "broken"))["state"], "done");
}

TEST_F(PlaceRouteTest, PlacedListSkipsWhatIsNoRecordAndTheProxyRouteRefusesBadIds) {
  EXPECT_EQ(call("GET", "/api/designer/docs/" + doc_ + "/placed").body, (Json{{"placed", Json::array()}}));
  const fs::path originals = doc_dir() / "originals";
  const std::string a(32, 'a'), b(32, 'b'), c(32, 'c');
  for (const auto& id : {a, b, c}) fs::create_directories(originals / id);
  ASSERT_TRUE(platform::write_file_atomic(app().files(), originals / a / "place.json", R"({"place_id":"a","placed_at":"2026-01-02T00:00:00Z","file":"f"})").ok());
  ASSERT_TRUE(platform::write_file_atomic(app().files(), originals / b / "place.json", R"({"place_id":"b"})").ok());
  ASSERT_TRUE(platform::write_file_atomic(app().files(), originals / c / "place.json", "[1]").ok());
  fs::create_directories(originals / "notes");
  ASSERT_TRUE(platform::write_file_atomic(app().files(), originals / a / "proxy.png", "png").ok());
  auto list = call("GET", "/api/designer/docs/" + doc_ + "/placed");
  EXPECT_EQ(list.body, (Json{{"placed", Json::array({Json{{"place_id", "b"}}, Json{{"place_id", "a"}}})}}));
  EXPECT_EQ(call("GET", "/api/designer/docs/" + doc_ + "/placed/" + a + "/proxy").raw, "png");
  for (const std::string& id : {std::string(32, 'A'), b, std::string("notes")})
    EXPECT_EQ(call("GET", "/api/designer/docs/" + doc_ + "/placed/" + id + "/proxy").status, 404) << id;
}

TEST_F(PlaceRouteTest, ALayerOfFourTilesFromBandsThatDoNotDivideATile) {
  // 1800 x 3000 grey whose 3 x 3 blocks are each one value, placed at 600 x 1000: an exact box of
  // three each way, in bands of 170 rows, so tile rows end inside bands.
  const int w = 1800, h = 3000;
  auto value = [](int x, int y) { return static_cast<uint8_t>((x * 7 + y * 13) % 251); };
  TiffSpec spec{{{256, {uint32_t(w)}}, {257, {uint32_t(h)}}, {258, {8}}, {262, {1}}, {278, {64}}}, {}};
  for (int y0 = 0; y0 < h; y0 += 64) {
    std::string strip;
    for (int y = y0; y < std::min(h, y0 + 64); ++y)
      for (int x = 0; x < w; ++x) strip += static_cast<char>(value(x / 3, y / 3));
    spec.pieces.push_back(strip);
  }
  const Json job = place_done(doc_, body(upload(tiff_file(spec), "grid.tif", "image"), "grid", 600.0 / 72, 1000.0 / 72));
  ASSERT_EQ(job["state"], "done") << job.dump();
  EXPECT_EQ(job["result"]["pixels"], Json::array({600, 1000}));
  EXPECT_EQ(job["result"]["tiles"], Json::array({2, 2}));
  EXPECT_EQ(names_in(doc_dir() / "tiles" / designer::layer_folder_name("grid")),
            (std::set<std::string>{"0_0.z", "0_1.z", "1_0.z", "1_1.z"}));
  // Every pixel of the four tiles: black ink of the block's grey inside the layer, zero beyond
  // column 88 of the right-hand tiles and row 488 of the bottom ones.
  for (int ty = 0; ty < 2; ++ty)
    for (int tx = 0; tx < 2; ++tx) {
      const std::string raw = tile(doc_, "grid", tx, ty);
      ASSERT_EQ(raw.size(), 512u * 512 * 5) << tx << "_" << ty;
      int wrong = 0;
      for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
          const int X = tx * 512 + x, Y = ty * 512 + y;
          const std::vector<int> want = X < 600 && Y < 1000 ? std::vector<int>{0, 0, 0, 255 - value(X, Y), 255}
                                                           : std::vector<int>{0, 0, 0, 0, 0};
          if (tile_pixel(raw, x, y) != want && wrong++ == 0)
            ADD_FAILURE() << "tile " << tx << "_" << ty << " pixel " << x << "," << y << " is not " << want[3];
        }
      EXPECT_EQ(wrong, 0) << tx << "_" << ty;
    }
  // Either side of the seam between the tile rows, which lies inside a band.
  EXPECT_EQ(tile_pixel(tile(doc_, "grid", 0, 0), 5, 511)[3], 255 - value(5, 511));
  EXPECT_EQ(tile_pixel(tile(doc_, "grid", 0, 1), 5, 0)[3], 255 - value(5, 512));
  EXPECT_EQ(tile_pixel(tile(doc_, "grid", 1, 1), 87, 487)[3], 255 - value(599, 999));
}

// C, M, Y, K of 8-bit sRGB pixels through a CMYK output profile, as Little CMS converts them
// (perceptual).
std::vector<uint8_t> lcms_cmyk(const std::string& icc, const std::vector<uint8_t>& rgb) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE printer = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, printer, TYPE_CMYK_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
  std::vector<uint8_t> out(rgb.size() / 3 * 4);
  if (t) cmsDoTransform(t, rgb.data(), out.data(), static_cast<cmsUInt32Number>(rgb.size() / 3));
  if (t) cmsDeleteTransform(t);
  cmsCloseProfile(printer);
  cmsCloseProfile(srgb);
  return out;
}

TEST_F(PlaceRouteTest, APrinterProfileConvertsRgbThroughItsIccAndLeavesGreyAndCmykAsTheyAre) {
  TempDir rip_dir;
  FakeRipTree rip(rip_dir.path());
  const std::string icc = cmyk_output_icc("Zond output");
  rip.add_preset_with_profile("Mugs", "Zond", icc);
  app().settings.update([&](Json& d) {
    d["onyx_root"] = rip_dir.path().string();  // the hot folder lies inside the RIP folder
    d["presets"] = Json::array({{{"id", "mugs"}, {"folder", rip.folder_text("Mugs")}}});
  });

  // The six colours of small_png(), in its order.
  const std::vector<uint8_t> colours = {10, 20, 30, 255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 64, 128, 192};
  const std::vector<uint8_t> want = lcms_cmyk(icc, colours);
  ASSERT_EQ(want.size(), 24u);
  // The profile's own colours, not the generic formula's.
  EXPECT_NE(std::vector<int>(want.begin(), want.begin() + 4), (std::vector<int>{170, 85, 0, 225}));
  std::string rgb_strip(colours.begin(), colours.end());
  // Facts with their keys in the reply's sorted order.
  const Json profiled = {{"generic", false}, {"name", "Zond output"}, {"preset", "mugs"}};
  struct Case {
    const char* name;
    std::string file;
    Json facts;
    std::vector<std::vector<int>> pixels;  // the 3 x 2 pixels' C, M, Y, K, row by row
  } cases[] = {
      {"RGB without a profile of its own", small_png(), profiled, {}},
      // An embedded profile that is not an RGB one is passed over for sRGB.
      {"RGB with an embedded CMYK profile",
       tiff_file({{{256, {3}}, {257, {2}}, {258, {8, 8, 8}}, {262, {2}}, {277, {3}}, {278, {2}}}, {rgb_strip}, false,
                  cmyk_icc("Art CMYK")}),
       profiled, {}},
      {"grey", tiff_file({{{256, {3}}, {257, {2}}, {258, {8}}, {262, {1}}, {278, {2}}}, {std::string("\x00\x40\x80\xc0\xff\x10", 6)}}),
       {{"generic", true}, {"name", "Grayscale to K"}, {"preset", "mugs"}},
       {{0, 0, 0, 255}, {0, 0, 0, 191}, {0, 0, 0, 127}, {0, 0, 0, 63}, {0, 0, 0, 0}, {0, 0, 0, 239}}},
      {"CMYK", tiff_file({{{256, {3}}, {257, {2}}, {258, {8, 8, 8, 8}}, {262, {5}}, {277, {4}}, {278, {2}}},
                          {std::string("\x01\x02\x03\x04\xff\x00\x00\x00\x00\xff\x00\x00"
                                       "\x00\x00\xff\x00\x00\x00\x00\xff\x10\x20\x30\x40", 24)}}),
       {{"generic", false}, {"name", "CMYK as is"}, {"preset", "mugs"}},
       {{1, 2, 3, 4}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {0, 0, 0, 255}, {16, 32, 48, 64}}},
  };
  for (auto& c : cases)
    if (c.pixels.empty())
      for (size_t i = 0; i < 6; ++i) c.pixels.push_back(std::vector<int>(want.begin() + 4 * i, want.begin() + 4 * i + 4));
  int n = 0;
  for (const auto& c : cases) {
    const std::string layer = "icc" + std::to_string(n++);
    const Json job = place_done(doc_, with(body(upload(c.file, "art", "image"), layer), Json{{"profile", "mugs"}}));
    ASSERT_EQ(job["state"], "done") << c.name << ": " << job.dump();
    EXPECT_EQ(job["result"]["profile"], c.facts) << c.name;
    const std::string raw = tile(doc_, layer, 0, 0);
    ASSERT_EQ(raw.size(), 512u * 512 * 5) << c.name;
    for (int i = 0; i < 6; ++i) {
      std::vector<int> px = tile_pixel(raw, i % 3, i / 3);
      EXPECT_EQ(px[4], 255) << c.name << " pixel " << i;
      px.pop_back();
      EXPECT_EQ(px, c.pixels[static_cast<size_t>(i)]) << c.name << " pixel " << i;
    }
  }
}

TEST_F(PlaceRouteTest, ATileThatCannotBeWrittenLeavesNoStagedTilesAndFreesTheLayer) {
  // 600 x 1000 white placed as it is: tiles 0_0 and 1_0 are staged, then 0_1 cannot take its
  // name (a folder is in the way), so its temporary file must go, then the whole staging.
  const std::string item = upload(util::encode_png_gray1(600, 1000, std::vector<bool>(600u * 1000u, true)), "w.png", "image");
  std::mutex mu;
  int writes = 0;
  std::set<std::string> staged, after_failure;
  fs::path staging;
  app().service<designer::TileWriter>()->set([&](const fs::path& path, std::string_view data) {
    std::lock_guard lk(mu);
    if (++writes < 3) {
      designer::write_staged_tile(app().files(), path, data);
      return;
    }
    staging = path.parent_path();
    staged = names_in(staging);
    fs::create_directory(path);
    try {
      designer::write_staged_tile(app().files(), path, data);
    } catch (...) {
      after_failure = names_in(staging);
      throw;
    }
  });
  LogCapture log;
  const Json failed = place_done(doc_, body(item, "wide", 600.0 / 72, 1000.0 / 72));
  EXPECT_EQ(failed["state"], "failed");
  // The tile's name refused (a folder holds it) is a write that failed.
  EXPECT_EQ(failed["error"], (Json{{"code", "not_saved"}}));
  EXPECT_EQ(log.count("Designer place job failed"), 1) << log.text();
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(staged, (std::set<std::string>{"0_0.z", "1_0.z"}));
    EXPECT_EQ(after_failure, (std::set<std::string>{"0_0.z", "0_1.z", "1_0.z"})) << "a temporary file was left";
    ASSERT_FALSE(staging.empty());
    EXPECT_EQ(staging.parent_path(), doc_dir() / "tiles");
    EXPECT_FALSE(fs::exists(staging));
  }
  EXPECT_EQ(names_in(doc_dir() / "tiles"), std::set<std::string>{});
  // The layer id is free again, and the same placement now succeeds.
  app().service<designer::TileWriter>()->set(nullptr);
  const Json done = place_done(doc_, body(item, "wide", 600.0 / 72, 1000.0 / 72));
  ASSERT_EQ(done["state"], "done") << done.dump();
  EXPECT_EQ(names_in(doc_dir() / "tiles" / designer::layer_folder_name("wide")),
            (std::set<std::string>{"0_0.z", "0_1.z", "1_0.z", "1_1.z"}));
}

TEST_F(PlaceRouteTest, AnUploadThatCannotBeLinkedIsKeptAsACopy) {
  std::atomic<int> attempts{0};
  ta_.faults().before_link([&](const fs::path&, const fs::path&) {
    ++attempts;
    return EXDEV;
  });
  const std::string item = upload(small_png(), "a.png", "image");
  const Json job = place_done(doc_, body(item));
  ASSERT_EQ(job["state"], "done") << job.dump();
  EXPECT_EQ(attempts.load(), 1);
  const fs::path kept = doc_dir() / "originals" / job["result"]["place_id"].get<std::string>() / "original.png";
  EXPECT_EQ(fs::hard_link_count(kept), 1u);
  EXPECT_EQ(test::read_file(kept), small_png());
  EXPECT_EQ(job["result"]["original"]["bytes"], small_png().size());
  // Nothing but the copy, its proxy and its record lies beside it (no temporary file).
  EXPECT_EQ(names_in(kept.parent_path()), (std::set<std::string>{"original.png", "place.json", "proxy.png"}));
}

}  // namespace
}  // namespace tollmark::test
