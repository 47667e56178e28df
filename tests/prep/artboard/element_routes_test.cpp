/*
 * Drives the element endpoints of an artboard over HTTP: adding PDF and raster uploads, reading
 * back their thumbnail, source and original, and duplicating them. Every test asks for the
 * rasteriser first and works on an artboard of its own, so the folder listing holds only what that
 * test put there. Replies are checked against the files on disk as well as against the expected
 * record. Refusals are checked by status and translated message, and then by a listing that must
 * show no new files.
 */
#include <cerrno>

#include "artboard_fixture.hpp"
#include "web/form_upload.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;
namespace {

// Adds the two things these tests repeat: PNG bytes made from a raster in memory, and the URL
// under which an element's sub-routes hang.
class Elements : public ArtboardTest {
 protected:
  std::string png_of(const RgbaRaster& r) { return encode_png_rgba(r, 1); }
  // White ground with a dark square in the middle: edge removal clears the ground.
  std::string framed_png(int w, int h) {
    RgbaRaster r = solid(w, h, {255, 255, 255, 255});
    // Integer division sets the square: for 300 x 150 it covers x 75 to 224 and y 37 to 111. Pixel
    // (2, 2), which a later test reads, is therefore ground.
    for (int y = h / 4; y < 3 * h / 4; ++y)
      for (int x = w / 4; x < 3 * w / 4; ++x) put(r, x, y, {20, 30, 200, 255});
    return png_of(r);
  }
  std::string element_url(const std::string& board, const std::string& elem) {
    return "/api/autoprep/artboard/" + board + "/element/" + elem;
  }
};

TEST_F(Elements, APdfElementGetsItsRecordThumbnailAndSize) {
  need_rasteriser();
  const std::string board = new_artboard();
  // The page is 288 x 144 pt and only its left 144 pt are painted, so one thumbnail shows both ink
  // and empty paper. The capitals and the space in the name must come back unchanged in the
  // record.
  auto r = add(board, "Art Work.PDF", pdf_bytes({0, 0, 288, 144}, test::fill_rect_gray(0, 0, 144, 144)));
  ASSERT_EQ(r.status, 200) << r.raw;
  const std::string id = r.body["elem_id"];
  EXPECT_EQ(id.size(), 12u);
  // The whole record is compared, not chosen keys, so a key added to the reply or dropped from it
  // fails here. Only the id is taken from the reply itself.
  const Json expected = {
      {"elem_id", id},          {"source_type", "pdf"},    {"filename", "Art Work.PDF"},
      {"natural_w_pts", 288.0}, {"natural_h_pts", 144.0},  {"background_removed", false},
      {"bg_tolerance", nullptr}, {"bg_mode", nullptr},      {"bg_sample", nullptr},
      {"bg_samples", Json::array()}, {"bg_regions", Json::array()}, {"bg_brushes", Json::array()},
      {"bg_keep_samples", Json::array()}, {"bg_keep_brushes", Json::array()}, {"bg_smooth_edges", true},
      {"bg_contiguous", true},  {"thumb_url", element_url(board, id) + "/thumb"}};
  EXPECT_EQ(r.body, expected);
  EXPECT_EQ(board_files(board), (std::vector<std::string>{"el_" + id + ".pdf", "el_" + id + "_thumb.png"}));

  auto thumb = get(r.body["thumb_url"]);
  ASSERT_EQ(thumb.status, 200);
  auto img = png_reply(thumb, "t.png");
  // The 2:1 page gives 1200 x 600 px, so the paint ends at x = 600 and the two samples below sit
  // in the middle of each half. The size is asserted first because those samples rely on it.
  ASSERT_EQ(img.width, 1200);
  ASSERT_EQ(img.height, 600);
  EXPECT_EQ(pixel(img, 300, 300)[3], 255) << "painted half is opaque";
  EXPECT_EQ(pixel(img, 900, 300)[3], 0) << "blank half is transparent";
  auto source = get(element_url(board, id) + "/source");
  EXPECT_EQ(source.raw.rfind("%PDF-", 0), 0u);
}

TEST_F(Elements, ARasterElementKeepsItsRawAndPlacedImages) {
  need_rasteriser();
  const std::string board = new_artboard();
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    bool removed;
    Json tolerance;
  };
  // Removal is on unless the field says off: "OFF" counts in capitals, while " false" with its
  // leading space and an empty value leave it on. The tolerance is 32 by default and is reported
  // even when removal is off. When both names are sent, bg_tolerance wins over bg_threshold,
  // giving 7 and not 50.
  const Case cases[] = {
      {{}, true, 32},
      {{{"remove_bg", "OFF"}}, false, 32},
      {{{"remove_bg", " false"}}, true, 32},
      {{{"remove_bg", ""}}, true, 32},
      {{{"bg_threshold", "50"}}, true, 50},
      {{{"bg_threshold", "50"}, {"bg_tolerance", "7"}}, true, 7},
  };
  for (const auto& c : cases) {
    // Only the first field goes into the trace, so the last two cases carry the same label; the
    // tolerance in the failure tells them apart.
    SCOPED_TRACE(c.fields.empty() ? "defaults" : c.fields[0].first + "=" + c.fields[0].second);
    auto r = add(board, "photo.png", framed_png(300, 150), c.fields);
    ASSERT_EQ(r.status, 200) << r.raw;
    const std::string id = r.body["elem_id"];
    EXPECT_EQ(r.body["source_type"], "raster");
    EXPECT_EQ(r.body["background_removed"], c.removed);
    EXPECT_EQ(r.body["bg_tolerance"], c.tolerance);
    EXPECT_EQ(r.body["bg_mode"], c.removed ? Json("edge") : Json(nullptr));
    // 300 x 150 px come out as 72 x 36 pt, which is 300 pixels to the inch.
    EXPECT_EQ(r.body["natural_w_pts"], 72.0);
    EXPECT_EQ(r.body["natural_h_pts"], 36.0);
    const ElementPaths p = *element_paths(app(), board, id);
    for (const fs::path& f : {p.raw, p.png, p.thumb}) EXPECT_TRUE(fs::is_regular_file(f)) << f;
    auto placed = decode_rgba(p.png);
    // The same ground pixel is read in the placed and in the raw image: removal may clear it in
    // the first but must never touch the second.
    EXPECT_EQ(pixel(placed, 2, 2)[3], c.removed ? 0 : 255);
    EXPECT_EQ(pixel(decode_rgba(p.raw), 2, 2)[3], 255) << "the raw source keeps its ground";
    auto original = get(element_url(board, id) + "/original");
    EXPECT_EQ(original.raw, test::read_text(p.raw));
  }
  // Checked after all the cases, so a working file left by any of the six uploads shows up.
  for (const auto& f : board_files(board)) EXPECT_EQ(f.find("_upload_"), std::string::npos) << f;
}

TEST_F(Elements, AddRefusesWhatItCannotPlace) {
  need_rasteriser();
  const std::string board = new_artboard();
  struct Case {
    std::string board, name, bytes;
    std::vector<std::pair<std::string, std::string>> fields;
    int status;
    const char* key;
  };
  // PostScript under a PDF or AI name: the extension passes and the content does not, and each
  // extension has its own message.
  const std::string postscript = "%!PS-Adobe-3.0\n%%EOF\n";
  // An unknown artboard is answered before anything about the file. A bare ".pdf" counts as having
  // no usable type. The last two rows pass the checks on the name and fail only in background
  // removal, hence 500; an empty bg_tolerance is not treated as one left out.
  const Case cases[] = {
      {"nosuchboard", "a.pdf", "%PDF-1.4", {}, 404, "err_unknown_artboard"},
      {"-._", "a.pdf", "%PDF-1.4", {}, 404, "err_unknown_artboard"},
      {board, "", "%PDF-1.4", {}, 400, "err_no_filename"},
      {board, "noext", "x", {}, 400, "err_supported_element_file_types"},
      {board, ".pdf", "x", {}, 400, "err_supported_element_file_types"},
      {board, "notes.txt", "x", {}, 400, "err_supported_element_file_types"},
      {board, "logo.ai", postscript, {}, 400, "err_unsupported_ai_file"},
      {board, "logo.pdf", postscript, {}, 400, "err_invalid_pdf"},
      {board, "a.png", framed_png(20, 20), {{"bg_tolerance", ""}}, 500, "err_background_removal_failed"},
      {board, "a.png", "not an image", {}, 500, "err_background_removal_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.key);
    auto r = add(c.board, c.name, c.bytes, c.fields);
    EXPECT_EQ(r.status, c.status) << r.raw;
    const std::string text = t(c.key);
    // Some messages hold a "{e}" slot for the failure's detail, so only the text before it is
    // compared. Without a slot, find returns npos and substr keeps the whole message.
    const std::string prefix = text.substr(0, text.find("{e}"));
    EXPECT_EQ(r.body.value("error", "").rfind(prefix, 0), 0u) << r.raw;
  }
  // A well-formed form with a field but no file part, which is a different refusal from a file
  // with an empty name.
  auto none = test::post_multipart(t_, "/api/autoprep/artboard/" + board + "/element", {}, {{"other", "1"}});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body["error"], t("err_no_file"));
  EXPECT_TRUE(board_files(board).empty()) << "a refused upload leaves nothing behind";
}

// An upload that arrived whole but cannot be copied into the artboard folder (a full disk while a
// rename across file systems falls back to a copy) is reported as such and leaves no part behind.
TEST_F(Elements, AnUploadThatCannotBeCopiedInLeavesNothing) {
  need_rasteriser();
  if (!uploads_on_another_file_system()) GTEST_SKIP() << "no second file system here";
  const std::string board = new_artboard();
  const std::string pdf = pdf_bytes({0, 0, 72, 72}, test::fill_rect_gray(0, 0, 72, 72));
  const std::string png = framed_png(200, 100);
  // Each row gives the upload, the errno its copy fails with, and the status and message key
  // expected. A full disk and a used-up quota both answer 507, and any other I/O error 500. The
  // callbacks let the shared helper do the upload and list the folder.
  expect_failed_copies_leave_nothing(
      {{"logo.pdf", pdf, ENOSPC, 507, web::DISK_FULL_KEY},
       {"photo.png", png, EDQUOT, 507, web::DISK_FULL_KEY},
       {"logo.pdf", pdf, EIO, 500, web::UPLOAD_NOT_SAVED_KEY}},
      [&](const std::string& name, const std::string& bytes) { return add(board, name, bytes); },
      [&] { return board_files(board); });
  // With room again both go in by the same road.
  EXPECT_EQ(add(board, "logo.pdf", pdf).status, 200);
  EXPECT_EQ(add(board, "photo.png", png).status, 200);
}

TEST_F(Elements, DuplicatesCopyFilesAndTakeTheRecordFromTheBody) {
  need_rasteriser();
  const std::string board = new_artboard();
  auto raster = add(board, "photo.png", framed_png(300, 150));
  ASSERT_EQ(raster.status, 200) << raster.raw;
  const std::string src_id = raster.body["elem_id"];
  const ElementPaths src = *element_paths(app(), board, src_id);

  // An empty body shows that the record is built from the body and defaults, not from the source:
  // the source had its background removed, yet the copy says false and is named "Artwork.png".
  auto r = post(element_url(board, src_id) + "/duplicate", Json::object());
  ASSERT_EQ(r.status, 200) << r.raw;
  const std::string id = r.body["elem_id"];
  ASSERT_NE(id, src_id);
  // Unlike a fresh upload, the lists nobody sent are null here and not empty arrays, and
  // spot_config is part of the record.
  const Json expected = {
      {"elem_id", id},          {"source_type", "raster"}, {"filename", "Artwork.png"},
      {"natural_w_pts", 72.0},  {"natural_h_pts", 36.0},   {"background_removed", false},
      {"bg_tolerance", 32},     {"bg_mode", nullptr},      {"bg_sample", nullptr},
      {"bg_samples", nullptr},  {"bg_regions", nullptr},   {"bg_brushes", nullptr},
      {"bg_keep_samples", nullptr}, {"bg_keep_brushes", nullptr}, {"bg_smooth_edges", true},
      {"bg_contiguous", true},  {"spot_config", nullptr},  {"thumb_url", element_url(board, id) + "/thumb"}};
  EXPECT_EQ(r.body, expected);
  const ElementPaths dst = *element_paths(app(), board, id);
  EXPECT_EQ(test::read_text(dst.raw), test::read_text(src.raw));
  EXPECT_EQ(test::read_text(dst.png), test::read_text(src.png));
  EXPECT_EQ(test::read_text(dst.thumb), test::read_text(src.thumb)) << "the thumbnail is copied, not redone";

  // Loose values are converted on the way in: 1 becomes true and the text "12" becomes the number
  // 12. The nested values must come back as sent.
  const Json body = {{"filename", "Copy.png"}, {"background_removed", 1}, {"bg_tolerance", "12"}, {"bg_mode", "sample"},
                     {"bg_samples", {{1, 2, 3}}}, {"bg_smooth_edges", false}, {"spot_config", {{"white", 100}}}};
  auto with_body = post(element_url(board, src_id) + "/duplicate", body);
  ASSERT_EQ(with_body.status, 200) << with_body.raw;
  EXPECT_EQ(with_body.body["filename"], "Copy.png");
  EXPECT_EQ(with_body.body["background_removed"], true);
  EXPECT_EQ(with_body.body["bg_tolerance"], 12);
  EXPECT_EQ(with_body.body["bg_mode"], "sample");
  EXPECT_EQ(with_body.body["bg_samples"], body["bg_samples"]);
  EXPECT_EQ(with_body.body["bg_smooth_edges"], false);
  EXPECT_EQ(with_body.body["spot_config"], body["spot_config"]);

  auto vector = add(board, "a.pdf", pdf_bytes({0, 0, 144, 72}, test::fill_rect_gray(0, 0, 10, 10)));
  ASSERT_EQ(vector.status, 200) << vector.raw;
  // Deleting the source's thumbnail leaves nothing to copy, so the duplicate has to render its
  // own.
  fs::remove(element_paths(app(), board, vector.body["elem_id"].get<std::string>())->thumb);
  auto pdf_copy = post(element_url(board, vector.body["elem_id"]) + "/duplicate", Json::object());
  ASSERT_EQ(pdf_copy.status, 200) << pdf_copy.raw;
  EXPECT_EQ(pdf_copy.body["source_type"], "pdf");
  EXPECT_EQ(pdf_copy.body["filename"], "Artwork.pdf");
  EXPECT_EQ(pdf_copy.body["bg_tolerance"], nullptr);
  // With an empty body a PDF gets false for both edge options, where a raster copy gets true.
  EXPECT_EQ(pdf_copy.body["bg_smooth_edges"], false);
  EXPECT_EQ(pdf_copy.body["bg_contiguous"], false);
  EXPECT_EQ(pdf_copy.body["natural_w_pts"], 144.0);
  EXPECT_TRUE(fs::is_regular_file(element_paths(app(), board, pdf_copy.body["elem_id"].get<std::string>())->thumb))
      << "a missing thumbnail is made for the copy";
}

TEST_F(Elements, DuplicateRefusals) {
  need_rasteriser();
  const std::string board = new_artboard();
  // A raw image without its placed PNG does not count as an element, so duplicating it must answer
  // 404. It is written before the listing is taken and so belongs to the expected state.
  test::write_file(board_dir(board) / "el_rawonly_raw.png", png_of(solid(4, 4, {1, 1, 1, 255})));
  auto raster = add(board, "photo.png", framed_png(40, 40));
  ASSERT_EQ(raster.status, 200) << raster.raw;
  const std::string src_id = raster.body["elem_id"];
  const auto before = board_files(board);
  struct Case {
    std::string board, elem, body;
    int status;
  };
  // The tolerance may be left out but not sent as null, and text must hold a whole number: "12"
  // passes in the test above, "1.5" does not. A body that is an array is refused too.
  const Case cases[] = {
      {"nosuchboard", src_id, "{}", 404},
      {"..", src_id, "{}", 404},
      {board, "rawonly", "{}", 404},
      {board, "missing", "{}", 404},
      {board, src_id, R"({"bg_tolerance": "1.5"})", 400},
      {board, src_id, R"({"bg_tolerance": {"a": 1}})", 400},
      {board, src_id, R"({"bg_tolerance": null})", 400},
      {board, src_id, R"([1, 2])", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board + "/" + c.elem + " " + c.body);
    // The body goes out as raw text, so each case sends exactly the JSON written in its row.
    auto r = test::call_json(t_, "POST", element_url(c.board, c.elem) + "/duplicate", c.body,
                             {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, c.status) << r.raw;
  }
  // Both causes answer 404, so only the message tells an unknown artboard from a missing element.
  EXPECT_EQ(post(element_url("nosuchboard", src_id) + "/duplicate", {}).body["error"], t("err_unknown_artboard"));
  EXPECT_EQ(post(element_url(board, "rawonly") + "/duplicate", {}).body["error"], t("err_source_element_not_found"));
  EXPECT_EQ(board_files(board), before) << "a refused duplicate copies nothing";
}

}  // namespace
}  // namespace tollmark::prep
