/*
 * Tests how artboards are stored, through the HTTP routes of a running app and through direct
 * calls to the functions behind them. The route tests on elements make a board, put files straight
 * into its folder and compare each reply with what is on disk. An element's files share the prefix
 * el_ plus its id, and the ending tells the raw original and the thumbnail apart, so these names
 * must stay in step with the routes.
 */
#include <cerrno>
#include <cmath>

#include "artboard_fixture.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;
namespace {

using Store = ArtboardTest;

TEST_F(Store, NewArtboardClampsItsSidesAndMakesAnEmptyFolder) {
  struct Case {
    const char* body;
    double w, h, w_pts, h_pts;
  };
  // No body, null, unparsable text and the values 0 and "" fall back to 4 in. The text "0" and the
  // number -3 count as real sizes and are raised to the lower limit of 0.5. The upper limits
  // differ: 48 in wide, 96 in high, and NaN text ends there too. Points are inches times 72 to
  // three decimals, so 12.3456 in is 888.8832 and comes back as 888.883.
  const Case cases[] = {
      {"", 4.0, 4.0, 288.0, 288.0},
      {"null", 4.0, 4.0, 288.0, 288.0},
      {"not json", 4.0, 4.0, 288.0, 288.0},
      {R"({"width_in": 0, "height_in": ""})", 4.0, 4.0, 288.0, 288.0},
      {R"({"width_in": "0", "height_in": -3})", 0.5, 0.5, 36.0, 36.0},
      {R"({"width_in": 100, "height_in": 100})", 48.0, 96.0, 3456.0, 6912.0},
      {R"({"width_in": 12.3456, "height_in": 60})", 12.3456, 60.0, 888.883, 4320.0},
      {R"({"width_in": "8.5", "height_in": true})", 8.5, 1.0, 612.0, 72.0},
      {R"({"width_in": "nan", "height_in": "NaN"})", 48.0, 96.0, 3456.0, 6912.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = test::call_json(t_, "POST", "/api/autoprep/artboard/new", c.body, {{"Content-Type", "application/json"}});
    ASSERT_EQ(r.status, 200) << r.raw;
    const std::string id = r.body["artboard_id"];
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(r.body["width_in"], c.w);
    EXPECT_EQ(r.body["height_in"], c.h);
    EXPECT_EQ(r.body["width_pts"], c.w_pts);
    EXPECT_EQ(r.body["height_pts"], c.h_pts);
    EXPECT_TRUE(fs::is_directory(board_dir(id)));
    EXPECT_TRUE(board_files(id).empty());
  }
}

// Unlike unparsable text, which yields a default board, JSON that parses but has the wrong shape
// is refused, and so is text that is no number.
TEST_F(Store, NewArtboardRefusesWronglyTypedBodies) {
  for (const char* body : {R"([1])", R"("text")", R"({"width_in": [1]})", R"({"height_in": {"a": 1}})",
                           R"({"width_in": "wide"})"}) {
    SCOPED_TRACE(body);
    auto r = test::call_json(t_, "POST", "/api/autoprep/artboard/new", body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 400) << r.raw;
  }
  EXPECT_FALSE(fs::exists(work_dir() / "artboards")) << "nothing made for a refused body";
}

TEST_F(Store, IdsAreReducedToLettersAndDigits) {
  // Other characters are dropped, not replaced, and the rest is cut to 32, so separators and dots
  // never reach a folder name.
  EXPECT_EQ(artboard_safe_id("AB-12_cd"), "AB12cd");
  EXPECT_EQ(artboard_safe_id(std::string(40, 'a')), std::string(32, 'a'));
  EXPECT_EQ(artboard_safe_id("../..\\x"), "x");
  // An id with nothing left gives no folder at all; joining an empty name would otherwise point at
  // the folder holding every board.
  EXPECT_FALSE(artboard_dir(app(), "-_./").has_value());
  EXPECT_EQ(*artboard_dir(app(), "AB-12_cd"), work_dir() / "artboards" / "AB12cd");
}

TEST_F(Store, ElementFilesAreServedByKind) {
  const std::string board = new_artboard();
  const fs::path d = board_dir(board);
  test::write_file(d / "el_both.pdf", "%PDF-both");
  test::write_file(d / "el_both.png", "png-both");
  test::write_file(d / "el_ras_raw.png", "raw-ras");
  test::write_file(d / "el_ras.png", "png-ras");
  test::write_file(d / "el_ras_thumb.png", "thumb-ras");
  test::write_file(d / "el_pngonly.png", "png-only");
  test::write_file(d / "el_jpgonly.jpg", "jpg-only");
  struct Case {
    std::string path;
    int status;
    std::string body_or_key;
    std::string type;
  };
  const std::string base = "/api/autoprep/artboard/" + board + "/element/";
  // Each planted file's content names the file, so the body shows which candidate won. For a
  // source, the PDF beats the PNG and the raw PNG beats the plain one, while a JPEG does not
  // count. An original is served from the raw PNG and has no fallback. Element ids are reduced
  // first, so r-a_s finds ras, and the board id --- reduces to nothing.
  const Case cases[] = {
      {base + "both/source", 200, "%PDF-both", "application/pdf"},
      {base + "ras/source", 200, "raw-ras", "image/png"},
      {base + "pngonly/source", 200, "png-only", "image/png"},
      {base + "jpgonly/source", 404, "err_source_not_found", ""},
      {base + "r-a_s/original", 200, "raw-ras", "image/png"},
      {base + "both/original", 404, "err_original_raster_not_found", ""},
      {base + "ras/thumb?v=1234", 200, "thumb-ras", "image/png"},
      {base + "both/thumb", 404, "err_not_found", ""},
      {"/api/autoprep/artboard/---/element/ras/thumb", 404, "err_not_found", ""},
      {"/api/autoprep/artboard/---/element/ras/source", 404, "err_not_found", ""},
      {"/api/autoprep/artboard/---/element/ras/original", 404, "err_original_raster_not_found", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = get(c.path);
    ASSERT_EQ(r.status, c.status) << r.raw;
    if (c.status == 200) {
      EXPECT_EQ(r.raw, c.body_or_key);
      EXPECT_EQ(r.headers.find("Content-Type")->second, c.type);
    } else {
      EXPECT_EQ(r.body["error"], t(c.body_or_key.c_str()));
    }
  }
}

TEST_F(Store, DeleteRemovesOnlyTheElementsFilesAndARepeatIsNotFound) {
  const std::string board = new_artboard();
  const fs::path d = board_dir(board);
  for (const char* name : {"el_a.pdf", "el_a_raw.png", "el_a.png", "el_a.jpg", "el_a_thumb.png", "el_b.png", "prepped.pdf"})
    test::write_file(d / name, "x");
  auto r = del("/api/autoprep/artboard/" + board + "/element/a");
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body, (Json{{"ok", true}}));
  // The element is gone: a second delete (from another device) removes nothing and says so.
  auto again = del("/api/autoprep/artboard/" + board + "/element/a");
  EXPECT_EQ(again.status, 404) << again.raw;
  EXPECT_EQ(again.body.value("code", ""), "element_not_found");
  EXPECT_EQ(board_files(board), (std::vector<std::string>{"el_b.png", "prepped.pdf"}));
  // The escapes decode to two dashes, which reduce to an empty board id.
  auto none = del("/api/autoprep/artboard/%2D%2D/element/a");
  EXPECT_EQ(none.status, 404);
}

// The inner folder matters: the standard library's remove() also deletes an empty directory, so
// without it el_a.png could vanish and no failure would be reported.
TEST_F(Store, DeleteReportsAFileThatStays) {
  const std::string board = new_artboard();
  // A folder in the place of a file cannot be removed as one.
  fs::create_directories(board_dir(board) / "el_a.png" / "inside");
  test::write_file(board_dir(board) / "el_a.pdf", "x");
  auto r = del("/api/autoprep/artboard/" + board + "/element/a");
  ASSERT_EQ(r.status, 500) << r.raw;
  EXPECT_EQ(r.body["code"], "not_removed") << r.raw;
  EXPECT_FALSE(r.body.value("error", "").empty()) << r.raw;
  // The reply may say that something stayed, but must not give away the server's folder path.
  EXPECT_EQ(r.raw.find(t_.base_dir().string()), std::string::npos) << r.raw;
  EXPECT_TRUE(fs::is_directory(board_dir(board) / "el_a.png"));
  // One entry that stays does not stop the others from being removed, so a 500 can still mean a
  // partial delete.
  EXPECT_FALSE(fs::exists(board_dir(board) / "el_a.pdf"));
}

// A delete on a disk that refuses removals (read-only, failing) is refused (500 not_removed) and
// keeps every file; a full disk still takes removals.
TEST_F(Store, DeleteOnADiskThatRefusesRemovalsReportsEveryFileThatStays) {
  const std::string board = new_artboard();
  const std::vector<std::string> files = {"el_a.pdf", "el_a.png", "el_a_thumb.png"};
  for (int error : {EROFS, EIO, ENOSPC}) {
    SCOPED_TRACE(error);
    for (const std::string& name : files) test::write_file(board_dir(board) / name, "x");
    t_.faults().fail_writes_under(t_.base_dir(), error);
    auto r = del("/api/autoprep/artboard/" + board + "/element/a");
    // The fault ends before the first check, because an ASSERT may leave the test here and the
    // next round has to write its files again.
    t_.faults().stop_failing();
    ASSERT_EQ(r.status, error == ENOSPC ? 200 : 500) << r.raw;
    if (error == ENOSPC) {
      EXPECT_EQ(r.body, (Json{{"ok", true}}));
      EXPECT_EQ(board_files(board), std::vector<std::string>{});
    } else {
      EXPECT_EQ(r.body["code"], "not_removed") << r.raw;
      EXPECT_EQ(r.raw.find(t_.base_dir().string()), std::string::npos) << r.raw;
      EXPECT_EQ(board_files(board), files);
    }
  }
}

TEST_F(Store, ThumbnailsKeepTheirLongEdgeWithinBounds) {
  need_rasteriser();
  const std::string board = new_artboard();
  const fs::path d = board_dir(board);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    int w, h;
  };
  // Images are only ever shrunk: 5000 x 2500 becomes 2400 x 1200, while 1000 x 800 stays. A 288 pt
  // square PDF gives 1200 px, which is 300 per inch. Letter would be 3300 px high at that density,
  // so it is held to 2400 and its width becomes 612 * 2400 / 792 = 1854.5, rounded to 1855. The
  // upper-case ending must still be taken as a PDF.
  const Case cases[] = {
      {"big.png", [this](const fs::path& p) { write_png_rgba(app().files(), solid(5000, 2500, {9, 9, 9, 255}), p); }, 2400, 1200},
      {"small.png", [this](const fs::path& p) { write_png_rgba(app().files(), solid(1000, 800, {9, 9, 9, 255}), p); }, 1000, 800},
      {"edge.png", [this](const fs::path& p) { write_png_rgba(app().files(), solid(2400, 100, {9, 9, 9, 255}), p); }, 2400, 100},
      {"square.pdf", [this](const fs::path& p) { test::write_file(p, pdf_bytes({0, 0, 288, 288}, "")); }, 1200, 1200},
      {"letter.PDF", [this](const fs::path& p) { test::write_file(p, pdf_bytes({0, 0, 612, 792}, "")); }, 1855, 2400},
      {"wide.pdf", [this](const fs::path& p) { test::write_file(p, pdf_bytes({0, 0, 1728, 864}, "")); }, 2400, 1200},
      {"odd.pdf", [this](const fs::path& p) { test::write_file(p, pdf_bytes({0, 0, 577, 100}, "")); }, 2400, 416},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(d / c.name);
    artboard_make_thumb(app(), d / c.name, d / "thumb.png");
    auto thumb = decode_rgba(d / "thumb.png");
    EXPECT_EQ(thumb.width, c.w);
    EXPECT_EQ(thumb.height, c.h);
  }
  EXPECT_THROW(artboard_make_thumb(app(), d / "missing.png", d / "t2.png"), std::exception);
  EXPECT_THROW(artboard_make_thumb(app(), d / "small.png", d / "no-folder" / "t.png"), std::exception);
}

TEST_F(Store, NaturalSizesAndLoadability) {
  need_rasteriser();
  const fs::path d = scratch_.path();
  write_png_rgba(app().files(), solid(3000, 1500, {1, 2, 3, 255}), d / "a.png");
  write_png_rgba(app().files(), solid(1, 1, {1, 2, 3, 255}), d / "b.png");
  test::write_file(d / "c.pdf", pdf_bytes({0, 0, 612, 792}, ""));
  // Image pixels count as 300 per inch: 3000 * 72 / 300 = 720 pt, and one pixel is 0.24 pt. A PDF
  // gives its page size.
  EXPECT_EQ(artboard_natural_size_pts(app(), d / "a.png"), (std::pair<double, double>{720.0, 360.0}));
  auto one = artboard_natural_size_pts(app(), d / "b.png");
  EXPECT_NEAR(one.first, 0.24, 1e-12);
  EXPECT_EQ(artboard_natural_size_pts(app(), d / "c.pdf"), (std::pair<double, double>{612.0, 792.0}));
  EXPECT_THROW(artboard_natural_size_pts(app(), d / "none.pdf"), std::exception);

  const std::string png = test::read_text(d / "a.png");
  test::write_file(d / "empty.png", "");
  // Half of the file still holds a complete PNG header, so a check that read only the size would
  // wrongly accept it.
  test::write_file(d / "cut.png", png.substr(0, png.size() / 2));
  EXPECT_TRUE(artboard_image_loadable(d / "a.png"));
  EXPECT_FALSE(artboard_image_loadable(d / "empty.png"));
  EXPECT_FALSE(artboard_image_loadable(d / "cut.png"));
  EXPECT_FALSE(artboard_image_loadable(d / "none.png"));
}

}  // namespace
}  // namespace tollmark::prep
