/*
 * Drives the rasterize, background and background/mask routes of board elements, and checks both
 * the JSON replies and the files they leave on disk. A test uploads a PDF or a raster, takes the
 * returned element id, resolves its paths with files() and decodes the result. Two files matter
 * throughout: the raw source, from which edits can start afresh, and the placed PNG, which each
 * successful edit rewrites. Two tests add threads, one to read the placed PNG during edits and one
 * to send two masks to the same element at once.
 */
#include <atomic>
#include <future>
#include <set>

#include "artboard_fixture.hpp"
#include "prep/artboard/raster_edit_routes.hpp"
#include "util/text.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;
namespace {

class RasterEdits : public ArtboardTest {
 protected:
  // The skip leaves SetUp before a board is made, and GoogleTest then does not run the test body.
  // It applies to the whole fixture, so the background and mask tests are skipped too when there
  // is no rasteriser.
  void SetUp() override {
    ArtboardTest::SetUp();
    if (!app().rasteriser_available) GTEST_SKIP() << "no rasteriser";
    board_ = new_artboard();
  }
  std::string url(const std::string& elem, const std::string& tail) {
    return "/api/autoprep/artboard/" + board_ + "/element/" + elem + tail;
  }
  // A 2 x 1 inch page with its left half painted.
  std::string add_pdf() {
    // A helper that returns a value cannot use ASSERT, so a failed upload is recorded here and the
    // test goes on with whatever id the reply gives, or an empty one.
    auto r = add(board_, "Logo.pdf", pdf_bytes({0, 0, 144, 72}, test::fill_rect_gray(0, 0, 72, 72)));
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.value("elem_id", "");
  }
  // 300 x 150 px: white ground, a blue square in the middle.
  std::string add_raster() {
    // The square covers x 100 to 199 and y 40 to 109. Tests rely on this: (2, 2) and (10, 10) are
    // ground, while (150, 75) is in the square. The upload asks for no background removal, so the
    // ground starts opaque.
    RgbaRaster r = solid(300, 150, {255, 255, 255, 255});
    for (int y = 40; y < 110; ++y)
      for (int x = 100; x < 200; ++x) put(r, x, y, {20, 30, 200, 255});
    auto reply = add(board_, "photo.png", encode_png_rgba(r, 1), {{"remove_bg", "0"}});
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return reply.body.value("elem_id", "");
  }
  // The lookup result is dereferenced without a check, so the id must be one for which
  // element_paths yields a value.
  ElementPaths files(const std::string& elem) { return *element_paths(app(), board_, elem); }
  // Sends the text exactly as given, which lets a test post an empty body or a JSON array.
  test::JsonReply raw_post(const std::string& path, const std::string& body) {
    return test::call_json(t_, "POST", path, body, {{"Content-Type", "application/json"}});
  }
  // Base64 of a grey PNG mask: white (keep) on the left half, black on the right.
  std::string half_mask_b64(int w, int h) {
    // The mask starts fully black and the first w / 2 columns turn white: for a width of 300 those
    // are columns 0 to 149. With an odd width the middle column stays black.
    RgbaRaster m = solid(w, h, {0, 0, 0, 255});
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w / 2; ++x) put(m, x, y, {255, 255, 255, 255});
    return util::base64_encode(encode_png_rgba(m, 1));
  }
  // Mask requests may use working files with this marker in their names, but none may remain once
  // the reply is in, whether the mask was applied or refused.
  void expect_no_mask_files() {
    for (const auto& f : board_files(board_)) EXPECT_EQ(f.find("_object_mask_"), std::string::npos) << f;
  }
  std::string board_;
};

TEST_F(RasterEdits, RasteriseClampsTheResolutionAndNamesTheCopy) {
  const std::string pdf = add_pdf();
  struct Case {
    const char* body;
    int dpi;
    const char* filename;
  };
  // A missing, zero, null or unparsable dpi gives the default of 300; other values are cut to
  // whole numbers and held within 150 to 600. So 300.9 becomes 300, the text "450" is read as a
  // number, and true counts as 1 and is raised to 150. For the name, one trailing ".pdf" is
  // dropped, unless nothing would be left, and "Artwork" stands in when no filename is sent.
  const Case cases[] = {
      {"", 300, "Artwork rasterized.png"},
      {R"({"dpi": 0, "filename": "Logo.pdf"})", 300, "Logo rasterized.png"},
      {R"({"dpi": null, "filename": "Logo"})", 300, "Logo rasterized.png"},
      {R"({"dpi": "abc", "filename": ".pdf"})", 300, ".pdf rasterized.png"},
      {R"({"dpi": 100, "filename": "a.b.pdf"})", 150, "a.b rasterized.png"},
      {R"({"dpi": 1000})", 600, "Artwork rasterized.png"},
      {R"({"dpi": 300.9})", 300, "Artwork rasterized.png"},
      {R"({"dpi": "450"})", 450, "Artwork rasterized.png"},
      {R"({"dpi": true})", 150, "Artwork rasterized.png"},
  };
  // Every case rasterises the same PDF element, so the source has to stay usable after each copy
  // is made.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = raw_post(url(pdf, "/rasterize"), c.body);
    ASSERT_EQ(r.status, 200) << r.raw;
    const std::string id = r.body["elem_id"];
    EXPECT_EQ(r.body["rasterized_dpi"], c.dpi);
    EXPECT_EQ(r.body["rasterized_from"], pdf);
    EXPECT_EQ(r.body["filename"], c.filename);
    EXPECT_EQ(r.body["source_type"], "raster");
    EXPECT_EQ(r.body["natural_w_pts"], 144.0);
    EXPECT_EQ(r.body["natural_h_pts"], 72.0);
    EXPECT_EQ(r.body["bg_tolerance"], 32);
    EXPECT_EQ(r.body["thumb_url"], url(id, "/thumb"));
    // The exact count pins the shape of the reply: a field added to or dropped from it has to be
    // matched here.
    EXPECT_EQ(r.body.size(), 19u);
    const ElementPaths p = files(id);
    auto raw = decode_rgba(p.raw);
    EXPECT_EQ(raw.width, 2 * c.dpi);
    EXPECT_EQ(raw.height, c.dpi);
    // Both samples sit at mid-height, in the centre of each half. At 300 dpi the copy is 600 x 300
    // px, and the points are (150, 150) on the painted square and (450, 150) on bare page.
    EXPECT_EQ(pixel(raw, c.dpi / 2, c.dpi / 2)[3], 255);
    EXPECT_EQ(pixel(raw, c.dpi * 3 / 2, c.dpi / 2)[3], 0) << "blank page is transparent";
    // A new copy has had no background removal, so the placed PNG and the raw source are the same
    // byte for byte.
    EXPECT_EQ(test::read_text(p.png), test::read_text(p.raw));
    EXPECT_TRUE(fs::is_regular_file(p.thumb));
    EXPECT_FALSE(fs::exists(p.pdf));
  }
}

TEST_F(RasterEdits, RasteriseRefusals) {
  const std::string raster = add_raster();
  EXPECT_EQ(post(url(raster, "/rasterize"), {}).status, 400);
  // An unknown element on a known board gets the same 400 as an element of the wrong type; 404 is
  // kept for an unknown board.
  auto gone = post(url("deleted", "/rasterize"), {});
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(gone.body["error"], t("err_only_pdf_ai_layers_rasterized"));
  auto nowhere = post("/api/autoprep/artboard/nosuch/element/x/rasterize", {});
  EXPECT_EQ(nowhere.status, 404);
  EXPECT_EQ(nowhere.body["error"], t("err_unknown_artboard"));
  // "[1]" is valid JSON but not an object, and that alone is enough for a refusal on an element
  // that could otherwise be rasterised.
  EXPECT_EQ(raw_post(url(add_pdf(), "/rasterize"), "[1]").status, 400);
}

TEST_F(RasterEdits, RasteriseRefusesAPageBeyondTheRasterLimit) {
  // 200 x 200 in at 600 dpi is 14.4 billion pixels.
  auto r = add(board_, "huge.pdf", pdf_bytes({0, 0, 14400, 14400}, ""));
  ASSERT_EQ(r.status, 200) << r.raw;
  // Taken after the upload, so the later comparison covers just what the failed rasterisation
  // might leave behind.
  const std::string before_files = util::join(board_files(board_), ",");
  auto big = post(url(r.body["elem_id"], "/rasterize"), {{"dpi", 600}});
  EXPECT_EQ(big.status, 500) << big.raw;
  const std::string text = t("err_rasterize_failed");
  EXPECT_EQ(big.body.value("error", "").rfind(text.substr(0, text.find("{e}")), 0), 0u) << big.raw;
  EXPECT_EQ(util::join(board_files(board_), ","), before_files) << "nothing of the new element stays";
}

TEST_F(RasterEdits, BackgroundIsRedoneFromTheRawSourceOrRestored) {
  const std::string id = add_raster();
  const ElementPaths p = files(id);
  auto removed = post(url(id, "/background"), {{"bg_tolerance", 20}, {"bg_mode", "Sample"}, {"bg_sample", {1, 2, 3}},
                                               {"bg_samples", {{"a", 1}}}, {"contiguous", false}});
  ASSERT_EQ(removed.status, 200) << removed.raw;
  EXPECT_EQ(removed.body["background_removed"], true);
  EXPECT_EQ(removed.body["bg_mode"], "edge") << "mode names are matched exactly";
  // A well-formed sample colour was sent, but the mode fell back to "edge", and the reply reports
  // no sample. The samples sent as an object instead of an array likewise come back as an empty
  // list.
  EXPECT_EQ(removed.body["bg_sample"], nullptr);
  EXPECT_EQ(removed.body["bg_samples"], Json::array());
  EXPECT_EQ(removed.body["bg_tolerance"], 20);
  EXPECT_EQ(removed.body["contiguous"], false);
  EXPECT_EQ(removed.body["smooth_edges"], true);
  EXPECT_EQ(removed.body["natural_w_pts"], 72.0);
  EXPECT_EQ(removed.body.size(), 15u);
  EXPECT_EQ(pixel(decode_rgba(p.png), 2, 2)[3], 0);
  EXPECT_EQ(pixel(decode_rgba(p.png), 150, 75)[3], 255);

  // Restoring brings back the raw bytes unchanged, not a re-encoded picture. The tolerance is
  // still read and reported, and numeric text such as "7" is accepted.
  auto restored = post(url(id, "/background"), {{"remove_bg", false}, {"bg_tolerance", "7"}});
  ASSERT_EQ(restored.status, 200) << restored.raw;
  EXPECT_EQ(restored.body["bg_mode"], nullptr);
  EXPECT_EQ(restored.body["bg_tolerance"], 7);
  EXPECT_EQ(test::read_text(p.png), test::read_text(p.raw));
  // The version in the query string differs between two edits, so a client that caches by URL
  // fetches the new thumbnail.
  EXPECT_NE(removed.body["thumb_url"], restored.body["thumb_url"]);
  EXPECT_EQ(restored.body["thumb_url"].get<std::string>().rfind(url(id, "/thumb?v="), 0), 0u);

  auto as_text = post(url(id, "/background"), {{"remove_bg", "false"}});
  EXPECT_EQ(as_text.body["background_removed"], true) << "the text \"false\" counts as true";

  const std::string png_before = test::read_text(p.png);
  // Unlike dpi, a tolerance that cannot be read is refused instead of replaced by a default.
  // Whole-number text passes, but "1.5" does not.
  for (const char* body : {R"({"bg_tolerance": null})", R"({"bg_tolerance": "1.5"})", R"({"bg_tolerance": []})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(raw_post(url(id, "/background"), body).status, 400);
  }
  EXPECT_EQ(test::read_text(p.png), png_before) << "a refused body changes nothing";
  // A PDF element has no raw raster to start from, so this is a missing source (404) and not a bad
  // body (400).
  auto pdf_element = post(url(add_pdf(), "/background"), {});
  EXPECT_EQ(pdf_element.status, 404);
  EXPECT_EQ(pdf_element.body["error"], t("err_raster_source_not_found"));
}

TEST_F(RasterEdits, ARestoredRasterIsNeverSeenHalfWritten) {
  const std::string id = add_raster();
  const ElementPaths p = files(id);
  ASSERT_EQ(post(url(id, "/background"), {}).status, 200);
  // This one snapshot is compared with every later removal, so the test also needs removal to
  // produce identical bytes each time.
  const std::string removed = test::read_text(p.png);
  const std::string raw = test::read_text(p.raw);
  // If the two images were equal, the reader could not tell the states apart and the test would
  // prove little.
  ASSERT_NE(removed, raw);

  // A reader that keeps reading the placed raster while it is restored and removed again in turn
  // sees one whole image or the other, never a part of one.
  std::atomic<bool> done{false};
  auto reader = std::async(std::launch::async, [&] {
    std::set<std::string> torn;
    int reads = 0;
    while (!done.load()) {
      const auto bytes = test::read_file(p.png);
      ++reads;
      // A read that yields nothing is counted but not treated as torn; what matters is content
      // that matches neither whole image.
      if (bytes && *bytes != removed && *bytes != raw) torn.insert(std::to_string(bytes->size()) + " bytes");
    }
    return std::make_pair(reads, torn);
  });
  // Each round replaces the file twice, once with the raw image and once with the removed one, so
  // ten rounds give the reader twenty replacements to catch.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    auto restored = post(url(id, "/background"), {{"remove_bg", false}});
    ASSERT_EQ(restored.status, 200) << restored.raw;
    EXPECT_EQ(test::read_text(p.png), raw);
    ASSERT_EQ(post(url(id, "/background"), {}).status, 200);
  }
  // The reader loops until this flag is set, so it has to be set before get(), which waits for the
  // reader to return.
  done = true;
  const auto [reads, torn] = reader.get();
  EXPECT_GT(reads, 0);
  EXPECT_TRUE(torn.empty()) << util::join(std::vector<std::string>(torn.begin(), torn.end()), ", ");
  // No temporary file may outlive the edits that made it.
  for (const auto& f : board_files(board_)) EXPECT_FALSE(f.ends_with(".tmp")) << f;
}

TEST_F(RasterEdits, TwoMasksAtOnceThroughOneElementsSpellingsBothCount) {
  const std::string id = add_raster();
  const ElementPaths p = files(id);
  const std::string left = half_mask_b64(300, 150);
  RgbaRaster top_half = solid(300, 150, {0, 0, 0, 255});
  for (int y = 0; y < 75; ++y)
    for (int x = 0; x < 300; ++x) put(top_half, x, y, {255, 255, 255, 255});
  const std::string top = util::base64_encode(encode_png_rgba(top_half, 1));
  // The same element, once with a character its id drops.
  const std::string spelled = id.substr(0, 6) + "-" + id.substr(6);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Each round starts from the opaque raw image, as the masks of the round before would
    // otherwise already have cleared the sampled corners.
    ASSERT_EQ(post(url(id, "/background"), {{"remove_bg", false}}).status, 200);
    // Both tasks wait on this shared future, so set_value() releases them together and their
    // requests overlap as closely as possible.
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto mask = [&](const std::string& elem, const std::string& b64) {
      return std::async(std::launch::async, [&, elem, b64] {
        start.wait();
        // The "current" base makes the second mask build on the result of the first; with the raw
        // source as base it would replace that result.
        return post(url(elem, "/background/mask"), {{"mask_png", b64}, {"base", "current"}, {"smooth_edges", false}});
      });
    };
    auto a = mask(spelled, left);
    auto b = mask(id, top);
    go.set_value();
    const auto ra = a.get(), rb = b.get();
    EXPECT_EQ(ra.status, 200) << ra.raw;
    EXPECT_EQ(rb.status, 200) << rb.raw;
    // Both masks are in the raster: only the top left quarter is kept.
    const auto placed = decode_rgba(p.png);
    EXPECT_EQ(pixel(placed, 10, 10)[3], 255);
    // The two mixed corners reveal a lost mask: the left mask alone would keep (10, 140), and the
    // top mask alone would keep (290, 10). The corner at (290, 140) is black in both.
    EXPECT_EQ(pixel(placed, 290, 10)[3], 0);
    EXPECT_EQ(pixel(placed, 10, 140)[3], 0);
    EXPECT_EQ(pixel(placed, 290, 140)[3], 0);
    expect_no_mask_files();
  }
}

TEST_F(RasterEdits, ObjectMaskMultipliesIntoTheChosenBase) {
  const std::string id = add_raster();
  const ElementPaths p = files(id);
  auto r = post(url(id, "/background/mask"), {{"mask_png", "data:image/png;base64," + half_mask_b64(300, 150)},
                                              {"smooth_edges", false}, {"bg_tolerance", 0}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["bg_mode"], "object");
  // A tolerance of 0 is reported as the default 32, whereas the 45 sent further down is kept.
  EXPECT_EQ(r.body["bg_tolerance"], 32);
  EXPECT_EQ(r.body["object_provider"], "selection");
  EXPECT_EQ(r.body["smooth_edges"], false);
  // One field more than the plain background reply, which has no object_provider to report.
  EXPECT_EQ(r.body.size(), 16u);
  auto placed = decode_rgba(p.png);
  EXPECT_EQ(pixel(placed, 10, 10)[3], 255);
  EXPECT_EQ(pixel(placed, 290, 10)[3], 0);

  // On the current raster masks add up: the mask's right half is kept now, nothing stays.
  RgbaRaster inverse = solid(300, 150, {255, 255, 255, 255});
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 150; ++x) put(inverse, x, y, {0, 0, 0, 255});
  const std::string inverse_b64 = util::base64_encode(encode_png_rgba(inverse, 1));
  // The base name is matched without regard to case, and a provider name of 100 characters is cut
  // to 64.
  auto current = post(url(id, "/background/mask"), {{"mask_png", inverse_b64}, {"base", "CURRENT"},
                                                    {"smooth_edges", false}, {"provider", std::string(100, 'p')},
                                                    {"bg_tolerance", 45}});
  ASSERT_EQ(current.status, 200) << current.raw;
  EXPECT_EQ(current.body["object_provider"], std::string(64, 'p'));
  EXPECT_EQ(current.body["bg_tolerance"], 45);
  placed = decode_rgba(p.png);
  // Alpha is multiplied, so a cleared pixel cannot come back: on the left 255 meets a black mask
  // and becomes 0, and on the right the mask is white but the pixel was already 0.
  EXPECT_EQ(pixel(placed, 10, 10)[3], 0);
  EXPECT_EQ(pixel(placed, 290, 10)[3], 0);

  // " current" is not "current": the raw source is the base again.
  auto raw_base = post(url(id, "/background/mask"), {{"mask_png", inverse_b64}, {"base", " current"}, {"smooth_edges", false}});
  ASSERT_EQ(raw_base.status, 200) << raw_base.raw;
  placed = decode_rgba(p.png);
  // The earlier masks had cleared this pixel, so 255 here shows that the raw source was the base
  // and that no mask had altered it.
  EXPECT_EQ(pixel(placed, 290, 10)[3], 255);

  // An unreadable current raster falls back to the raw source.
  test::write_file(p.png, "broken");
  auto fallback = post(url(id, "/background/mask"), {{"mask_png", inverse_b64}, {"base", "current"}, {"smooth_edges", false}});
  ASSERT_EQ(fallback.status, 200) << fallback.raw;
  EXPECT_EQ(pixel(decode_rgba(p.png), 290, 10)[3], 255);
  expect_no_mask_files();
}

TEST_F(RasterEdits, ObjectMaskRefusalsChangeNothing) {
  const std::string id = add_raster();
  const ElementPaths p = files(id);
  const std::string png_before = test::read_text(p.png);
  const std::string good = half_mask_b64(300, 150);
  const std::string good_bytes = util::base64_decode_strict(good).value();
  // A PNG's signature and header chunk over damaged or missing data.
  const std::string damaged = util::base64_encode(good_bytes.substr(0, 33) + std::string(400, '\x5a'));
  const std::string truncated = util::base64_encode(good_bytes.substr(0, good_bytes.size() / 2));
  struct Case {
    std::string name;
    Json body;
    int status;
    const char* key;
  };
  // Base64 is read strictly: a line break, the URL alphabet or absent padding is refused with the
  // same message as bytes that are no PNG. The tolerance case carries a good mask, so the
  // tolerance is its one fault. The last case has 16,777,216 / 3 * 4 + 4 = 22,369,624 characters,
  // which decode to 16,777,218 bytes, two above the limit.
  const Case cases[] = {
      {"no mask", Json::object(), 400, "err_mask_image_missing"},
      {"number", {{"mask_png", 5}}, 400, "err_mask_image_missing"},
      {"empty", {{"mask_png", ""}}, 400, "err_mask_image_missing"},
      // Bytes that are no PNG picture are the caller's mistake, refused before anything is written.
      {"empty data url", {{"mask_png", "data:image/png;base64,"}}, 400, "err_mask_image_not_png"},
      {"line break", {{"mask_png", good.substr(0, 40) + "\n" + good.substr(40)}}, 400, "err_mask_image_not_png"},
      {"url alphabet", {{"mask_png", "ab-_"}}, 400, "err_mask_image_not_png"},
      {"no padding", {{"mask_png", "YWI"}}, 400, "err_mask_image_not_png"},
      {"not an image", {{"mask_png", util::base64_encode("hello")}}, 400, "err_mask_image_not_png"},
      {"megabytes of text", {{"mask_png", util::base64_encode(std::string(8 << 20, 'x'))}}, 400, "err_mask_image_not_png"},
      {"damaged data", {{"mask_png", damaged}}, 400, "err_mask_image_not_png"},
      {"truncated", {{"mask_png", truncated}}, 400, "err_mask_image_not_png"},
      {"tolerance", {{"mask_png", good}, {"bg_tolerance", "x"}}, 400, "err_invalid_field"},
      {"too large", {{"mask_png", std::string(OBJECT_MASK_MAX_BYTES / 3 * 4 + 4, 'A')}}, 400, "err_mask_image_too_large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post(url(id, "/background/mask"), c.body);
    EXPECT_EQ(r.status, c.status) << r.raw.substr(0, 200);
    const std::string text = t(c.key);
    // Some messages have a placeholder and some do not. With no "{" find returns npos, and min
    // then takes the whole text as the expected start.
    EXPECT_EQ(r.body.value("error", "").rfind(text.substr(0, std::min(text.find("{"), text.size())), 0), 0u)
        << r.raw.substr(0, 200);
  }
  // One comparison after the loop covers all the cases, since a change made by any of them would
  // still show.
  EXPECT_EQ(test::read_text(p.png), png_before);
  expect_no_mask_files();
  EXPECT_EQ(post(url("nosuch", "/background/mask"), {{"mask_png", good}}).status, 404);
}

TEST_F(RasterEdits, ObjectMaskAcceptsExactlyItsLimit) {
  const std::string id = add_raster();
  // 16,777,216 decoded bytes pass the size check (and then are refused as no PNG); one more is refused
  // for its size.
  const std::string at_limit = util::base64_encode(std::string(OBJECT_MASK_MAX_BYTES, 'x'));
  const std::string over = util::base64_encode(std::string(OBJECT_MASK_MAX_BYTES + 1, 'x'));
  auto ok_size = post(url(id, "/background/mask"), {{"mask_png", at_limit}});
  EXPECT_EQ(ok_size.status, 400) << ok_size.raw.substr(0, 200);
  // Both requests are answered with 400, so the message is what tells which check refused them.
  EXPECT_EQ(ok_size.body["error"], t("err_mask_image_not_png"));
  auto too_big = post(url(id, "/background/mask"), {{"mask_png", over}});
  EXPECT_EQ(too_big.status, 400) << too_big.raw.substr(0, 200);
  EXPECT_EQ(too_big.body["error"], t("err_mask_image_too_large"));
  expect_no_mask_files();
}

}  // namespace
}  // namespace tollmark::prep
