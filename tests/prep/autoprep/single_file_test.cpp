// Tests the single-file flow over HTTP: an upload becomes a stored source PDF with a preview, a
// mask request returns a tinted overlay of one layer, and a prep request writes the prepared PDF
// that the download route serves. The file_id in the upload's reply ties the steps together and
// names both files in the working folder, so the other requests need an upload first. Results are
// checked in the reply, in the pixels of decoded images, in the PDF's content and plates, and in
// the list of files left behind. The macro has to be defined before the qpdf headers, which read
// it.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cerrno>
#include <filesystem>
#include <map>

#include "autoprep_fixture.hpp"
#include "prep/raster_bands.hpp"
#include "prep/spot_layers.hpp"
#include "preview/render/image_codec.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"
#include "web/form_upload.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;
namespace {

std::string png_of(const RgbaRaster& r) { return encode_png_rgba(r, 1); }

std::string pdf_bytes(const fs::path& dir, const test::Rect& media, const std::string& content) {
  // The page goes through in.pdf in the given folder, so a later call with the same folder
  // overwrites it; callers get the bytes and do not depend on the file.
  test::PageDef page;
  page.media = media;
  page.content = content;
  return test::read_text(test::one_page_pdf(dir / "in.pdf", page));
}

class AutoprepSingleFile : public AutoprepTest {
 protected:
  void need_rasteriser() {
    if (!app().rasteriser_available) GTEST_SKIP() << "no rasteriser";
  }
  // A 4 x 4 inch page whose left half is painted.
  std::string half_painted_id() {
    auto r = upload("half.pdf", pdf_bytes(scratch_.path(), {0, 0, 288, 288}, test::fill_rect_gray(0, 0, 144, 288)));
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.value("file_id", "");
  }
  std::string invalid(const std::string& field) {
    return util::replace_all(t("err_invalid_field"), "{field}", field);
  }
  RgbaRaster overlay(const Json& request) {
    auto r = post("/api/autoprep/mask", request);
    EXPECT_EQ(r.status, 200) << r.raw;
    return decode_b64_image(r.body.value("mask_b64", ""), scratch_.path(), "overlay.png");
  }
};

TEST_F(AutoprepSingleFile, ARasterBecomesAPageOfTheAskedSizeWithAPreview) {
  need_rasteriser();
  auto r = upload("art.png", png_of(solid(1000, 1000, {200, 10, 10, 255})), {{"width_in", "10"}, {"height_in", "5"}});
  ASSERT_EQ(r.status, 200) << r.raw;
  const std::string id = r.body["file_id"];
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(r.body["width_in"], 10.0);
  EXPECT_EQ(r.body["height_in"], 5.0);
  // The preview has 180 pixels to the inch: 10 * 180 = 1800 and 5 * 180 = 900.
  EXPECT_EQ(r.body["preview_w"], 1800);
  EXPECT_EQ(r.body["preview_h"], 900);
  const std::string b64 = r.body["cmyk_b64"];
  EXPECT_EQ(b64.rfind("/9j/", 0), 0u) << "a JPEG, without a data: prefix";
  auto preview = decode_b64_image(b64, scratch_.path(), "p.jpg");
  EXPECT_EQ(preview.width, 1800);
  // The square image is centred: white margins left and right, red in the middle.
  EXPECT_GT(pixel(preview, 100, 450)[1], 240);
  // Fitted to the 900 pixel height, the square spans x from 450 to 1350, so 100 lies in the margin
  // and 900 in the middle. The limits on green are loose because JPEG does not keep exact colours.
  EXPECT_LT(pixel(preview, 900, 450)[1], 60);
  EXPECT_EQ(work_files(), std::vector<std::string>{id + "_source.pdf"});
}

TEST_F(AutoprepSingleFile, PageSizeFieldsAreClampedAndAPdfKeepsItsOwnSize) {
  need_rasteriser();
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    double width_in, height_in;
  };
  const std::string png = png_of(solid(10, 10, {0, 0, 0, 255}));
  // Width is held between 0.5 and 48 inches and height between 0.5 and 96; a missing or empty
  // field means 4. Special values are not refused: nan ends at the upper bound of the width and
  // -inf at the lower bound of the height.
  for (const auto& k : std::vector<Case>{{{}, 4.0, 4.0},
                                         {{{"width_in", "0.1"}, {"height_in", ""}}, 0.5, 4.0},
                                         {{{"width_in", "100"}, {"height_in", "0.5"}}, 48.0, 0.5},
                                         {{{"width_in", "0.5"}, {"height_in", "200"}}, 0.5, 96.0},
                                         {{{"width_in", "nan"}, {"height_in", "-inf"}}, 48.0, 0.5}}) {
    SCOPED_TRACE(k.width_in);
    auto r = upload("a.png", png, k.fields);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["width_in"], k.width_in);
    EXPECT_EQ(r.body["height_in"], k.height_in);
    EXPECT_EQ(r.body["preview_w"], static_cast<int>(k.width_in * 180));
  }
  // A PDF's size comes from its media box: 612 / 72 = 8.5 and 792 / 72 = 11. The width sent with
  // it changes nothing, and the stored file equals the upload byte for byte.
  const std::string letter = pdf_bytes(scratch_.path(), {0, 0, 612, 792}, test::fill_rect_gray(0, 0, 10, 10));
  auto r = upload("letter.pdf", letter, {{"width_in", "3"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["width_in"], 8.5);
  EXPECT_EQ(r.body["height_in"], 11.0);
  EXPECT_EQ(r.body["preview_w"], 1530);
  EXPECT_EQ(test::read_file(work_dir() / (r.body["file_id"].get<std::string>() + "_source.pdf")), letter);

  // A field that cannot be read is refused even for a PDF, whose size would not have used it.
  const auto stored = work_files();
  auto bad = upload("letter.pdf", letter, {{"width_in", "wide"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["error"], invalid("width_in"));
  EXPECT_EQ(work_files(), stored) << "nothing stored for the refused upload";
}

TEST_F(AutoprepSingleFile, RefusedUploadsLeaveNoFileBehind) {
  need_rasteriser();
  std::string jpeg = preview::encode_jpeg(preview::Image(8, 8, 3, 128), 75);
  // A PDF whose page tree is empty. It gets 500, unlike the 400 for bytes that are no PDF at all.
  const std::string empty_pdf =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
      "trailer<</Root 1 0 R>>\n%%EOF\n";
  struct Case {
    const char* why;
    std::string name, bytes;
    int status;
    std::string error;  // "" when only the status is checked
  };
  // The long name is the bound plus the four characters of .jpg. A name that is nothing but .pdf
  // counts as an unsupported format, while PHOTO.JPEG shows that capitals in the extension do not
  // matter. The header of big.png claims 20000 x 20000 = 400 million pixels and is refused by that
  // size.
  for (const auto& k : std::vector<Case>{
           {"capital extension", "PHOTO.JPEG", jpeg, 200, ""},
           {"a name past the bound", std::string(web::MAX_UPLOAD_NAME_BYTES, 'n') + ".jpg", jpeg, 422,
            core::fill(t("err_file_name_too_long"), Json{{"max", web::MAX_UPLOAD_NAME_BYTES}})},
           {"tiff", "a.tiff", "II*\0", 400, t("err_supported_formats_pdf_png_jpg")},
           {"only an extension", ".pdf", "%PDF-1.4", 400, t("err_supported_formats_pdf_png_jpg")},
           {"not a pdf", "a.pdf", "hello", 400, t("err_invalid_pdf")},
           {"not an image", "a.png", "hello", 400, t("err_image_unreadable")},
           {"broken png", "a.png", png_of(solid(64, 64, {200, 10, 10, 255})).substr(0, 60), 400, t("err_image_unreadable")},
           {"no pages", "a.pdf", empty_pdf, 500, ""},
           {"header of 400 megapixels", "big.png", png_claiming(20000, 20000), 500, t("err_image_too_large")}}) {
    SCOPED_TRACE(k.why);
    // Clears what an accepted case stored, so that the check for an empty folder below sees this
    // upload alone. The upload has to create the folder again.
    fs::remove_all(work_dir());
    auto r = upload(k.name, k.bytes);
    EXPECT_EQ(r.status, k.status) << r.raw;
    if (!k.error.empty()) {
      EXPECT_EQ(r.body["error"], k.error);
    }
    if (k.status != 200) {
      EXPECT_TRUE(r.body["error"].is_string());
      EXPECT_EQ(r.raw.find(base_dir().string()), std::string::npos) << "no reply names a folder of this PC";
      EXPECT_EQ(work_files(), std::vector<std::string>{});
    }
  }
  auto none = test::post_multipart(t_, "/api/autoprep/upload", {}, {{"width_in", "4"}});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body["error"], t("err_no_file_provided"));
  auto unnamed = test::post_multipart(t_, "/api/autoprep/upload", {{"file", "", "bytes"}});
  EXPECT_EQ(unnamed.status, 400);
  EXPECT_EQ(unnamed.body["error"], t("err_no_file_selected"));
}

// An upload that arrived whole but cannot be copied into the working folder (a full disk while a
// rename across file systems falls back to a copy) is reported as such and leaves no part behind.
TEST_F(AutoprepSingleFile, AnUploadThatCannotBeCopiedInLeavesNothing) {
  need_rasteriser();
  // On a single file system the upload is moved by a rename and nothing is copied, so there would
  // be no copy to make fail.
  if (!uploads_on_another_file_system()) GTEST_SKIP() << "no second file system here";
  const std::string pdf = pdf_bytes(scratch_.path(), {0, 0, 288, 288}, test::fill_rect_gray(0, 0, 144, 288));
  const std::string png = png_of(solid(64, 64, {200, 10, 10, 255}));
  expect_failed_copies_leave_nothing(
      {{"art.pdf", pdf, ENOSPC, 507, web::DISK_FULL_KEY},
       {"art.png", png, ENOSPC, 507, web::DISK_FULL_KEY},
       {"art.pdf", pdf, EIO, 500, web::UPLOAD_NOT_SAVED_KEY}},
      [&](const std::string& name, const std::string& bytes) { return upload(name, bytes); },
      [&] { return work_files(); });
  EXPECT_EQ(upload("art.pdf", pdf).status, 200);
  EXPECT_EQ(upload("art.png", png).status, 200);
}

TEST_F(AutoprepSingleFile, OverlaysTintEachLayerAndFollowTheArtwork) {
  need_rasteriser();
  const std::string id = half_painted_id();
  struct Case {
    Json request;
    std::array<uint8_t, 4> painted, blank;  // pixels (100, 360) and (600, 360) of 720 x 720
  };
  // The percentage is held to 0 to 100, so 150 looks like 100 and -10 like 0. Full tint gives
  // alpha 180. At 50 the result is 89, not 90: half of 255 cut to a whole number is 127, and 127 *
  // 180 / 255 = 89.6. Flood covers the blank half for varnish, while white still follows the
  // artwork.
  for (const auto& k : std::vector<Case>{
           {{{"layer", "white"}}, {240, 240, 255, 180}, {240, 240, 255, 0}},
           {{{"layer", "primer"}, {"tint_pct", 150}}, {220, 150, 50, 180}, {220, 150, 50, 0}},
           {{{"layer", "varnish"}}, {80, 180, 255, 180}, {80, 180, 255, 0}},
           {{{"layer", "varnish"}, {"mode", "flood"}, {"tint_pct", 50}}, {80, 180, 255, 89}, {80, 180, 255, 89}},
           {{{"layer", "white"}, {"mode", "flood"}}, {240, 240, 255, 180}, {240, 240, 255, 0}},
           {{{"layer", "white"}, {"tint_pct", -10}}, {240, 240, 255, 0}, {240, 240, 255, 0}},
           {{{"layer", "white"}, {"tint_pct", "50"}}, {240, 240, 255, 89}, {240, 240, 255, 0}}}) {
    SCOPED_TRACE(k.request.dump());
    Json req = k.request;
    req["file_id"] = id;
    auto img = overlay(req);
    ASSERT_EQ(img.width, 720);
    ASSERT_EQ(img.height, 720);
    EXPECT_EQ(std::vector<uint8_t>(pixel(img, 100, 360), pixel(img, 100, 360) + 4),
              std::vector<uint8_t>(k.painted.begin(), k.painted.end()));
    EXPECT_EQ(std::vector<uint8_t>(pixel(img, 600, 360), pixel(img, 600, 360) + 4),
              std::vector<uint8_t>(k.blank.begin(), k.blank.end()));
  }
  // The painted half ends at x = 360: a choke pulls the plate in, a spread pushes it out.
  auto alpha_at = [&](const Json& extra, int x) {
    Json req{{"file_id", id}, {"layer", "white"}};
    // A call with {} passes a null Json, not an empty object, and update accepts objects only.
    if (extra.is_object()) req.update(extra);
    return pixel(overlay(req), x, 360)[3];
  };
  EXPECT_EQ(alpha_at({}, 350), 180);
  // 350 is 10 pixels inside the painted edge and 370 is 10 outside it, so a choke or spread of 20
  // reaches past either. The amounts may be text or a fractional number, and a negative spread
  // adds nothing.
  EXPECT_EQ(alpha_at({{"choke_px", 20}}, 350), 0);
  EXPECT_EQ(alpha_at({{"choke_px", "20"}}, 350), 0);
  EXPECT_EQ(alpha_at({}, 370), 0);
  EXPECT_EQ(alpha_at({{"spread_px", 20.9}}, 370), 180);
  EXPECT_EQ(alpha_at({{"spread_px", -5}}, 370), 0);
}

TEST_F(AutoprepSingleFile, MaskRequestsThatCannotBeServed) {
  need_rasteriser();
  const std::string id = half_painted_id();
  // A body that is not sent as JSON counts as having no fields, so the missing layer is what gets
  // reported.
  auto not_json = test::call_json(t_, "POST", "/api/autoprep/mask", "layer=white", {{"Content-Type", "text/plain"}});
  EXPECT_EQ(not_json.status, 400);
  EXPECT_EQ(not_json.body["error"], t("err_invalid_layer"));
  struct Case {
    Json request;
    int status;
    std::string error;
  };
  // The JSON type matters as well as the value: a number as file_id or null as a spread is an
  // error in that field, not a default. The text 2.5 is refused as a choke, although a fractional
  // number is accepted as a spread.
  for (const auto& k : std::vector<Case>{
           {{{"file_id", id}, {"layer", "black"}}, 400, t("err_invalid_layer")},
           {{{"file_id", id}, {"layer", nullptr}}, 400, t("err_invalid_layer")},
           {{{"file_id", "neverloaded"}, {"layer", "white"}}, 404, t("err_file_not_found_upload_first")},
           // Numbers are read before the layer and the file are checked.
           {{{"file_id", "neverloaded"}, {"layer", "black"}, {"tint_pct", "abc"}}, 400, invalid("tint_pct")},
           {{{"file_id", id}, {"layer", "white"}, {"choke_px", "2.5"}}, 400, invalid("choke_px")},
           {{{"file_id", id}, {"layer", "white"}, {"spread_px", nullptr}}, 400, invalid("spread_px")},
           {{{"file_id", 7}, {"layer", "white"}}, 400, invalid("file_id")},
           {Json::array({1}), 400, t("err_request_body_not_object")}}) {
    SCOPED_TRACE(k.request.dump());
    auto r = post("/api/autoprep/mask", k.request);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.body["error"], k.error);
  }
}

TEST_F(AutoprepSingleFile, PrepCopiesTheSourceAndAddsTheAskedLayers) {
  need_rasteriser();
  const std::string id = half_painted_id();
  const fs::path source = work_dir() / (id + "_source.pdf");
  const fs::path output = work_dir() / (id + "_prepped.pdf");
  const auto original = test::read_file(source);

  auto plain = post("/api/autoprep/prep", Json{{"file_id", id}});
  ASSERT_EQ(plain.status, 200) << plain.raw;
  EXPECT_EQ(plain.body["download_url"], "/api/autoprep/download/" + id);
  EXPECT_EQ(plain.body["size_bytes"], fs::file_size(source));
  EXPECT_EQ(test::read_file(output), original);

  struct Case {
    Json request;
    std::vector<std::string> present, absent;
  };
  // Each case starts again from the source: layers made by the case before must be absent,
  // although the output is the same file. Varnish shaped to the artwork appears as /OC_Clear
  // without a fill in its colour space, and flooded it is painted as such a fill, with 50 percent
  // written as 0.5000.
  for (const auto& k : std::vector<Case>{
           {{{"white_pct", 100}}, {"/OC_White"}, {"/OC_Clear", "/OC_Primer", "/CS_Spot2"}},
           {{{"varnish_pct", 50}, {"varnish_mode", "flood"}}, {"/CS_Spot2 cs 0.5000 sc"}, {"/OC_White", "/OC_Primer"}},
           {{{"varnish_pct", 250}}, {"/OC_Clear"}, {"/OC_White", "/CS_Spot2 cs"}},
           {{{"primer_pct", 40}, {"primer_choke", 3}}, {"/OC_Primer"}, {"/OC_White", "/OC_Clear"}}}) {
    SCOPED_TRACE(k.request.dump());
    Json req = k.request;
    // The id as typed with a hyphen reaches the same files; the reply keeps the hyphen.
    req["file_id"] = id.substr(0, 4) + "-" + id.substr(4);
    auto r = post("/api/autoprep/prep", req);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["download_url"], "/api/autoprep/download/" + req["file_id"].get<std::string>());
    EXPECT_EQ(r.body["size_bytes"], fs::file_size(output));
    const std::string content = test::page_content_text(output);
    for (const auto& s : k.present) EXPECT_NE(content.find(s), std::string::npos) << s << "\n" << content;
    for (const auto& s : k.absent) EXPECT_EQ(content.find(s), std::string::npos) << s << "\n" << content;
    EXPECT_EQ(test::read_file(source), original) << "the source stays as uploaded";
  }
  auto dl = t_.client()->Get("/api/autoprep/download/" + id);
  ASSERT_EQ(dl->status, 200);
  EXPECT_EQ(dl->body, test::read_file(output));
  for (const auto& f : work_files()) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;

  auto missing = post("/api/autoprep/prep", Json{{"file_id", "neverloaded"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["error"], t("err_file_not_found"));
  const auto before = test::read_file(output);
  // Each request names a file that exists and is good but for one field, so only that value can be
  // the reason for the refusal.
  for (const auto& [field, value] : std::vector<std::pair<std::string, Json>>{
           {"white_pct", "abc"}, {"white_choke", nullptr}, {"varnish_spread", "2.5"}, {"primer_pct", Json::array()}}) {
    auto r = post("/api/autoprep/prep", Json{{"file_id", id}, {field, value}});
    EXPECT_EQ(r.status, 400) << field;
    EXPECT_EQ(r.body["error"], invalid(field));
  }
  EXPECT_EQ(test::read_file(output), before) << "a refused prep writes nothing";
}

// The plate images of the file's first page by layer key, decoded: width, height and samples.
struct Plate {
  // One byte a pixel, row after row, so pixel (x, y) is samples[y * width + x].
  long long width = 0, height = 0;
  std::string samples;
};
std::map<std::string, Plate> plates_of(const fs::path& pdf_path) {
  QPDF pdf;
  pdf.processFile(pdf_path.string().c_str());
  auto page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
  auto xobjects = page.getKey("/Resources").getKey("/XObject");
  std::map<std::string, Plate> out;
  for (const auto& layer : SPOT_LAYERS) {
    // A layer that is not on the page gets no entry, so the size of the map is the number of
    // plates found. A page without images may have no dictionary to ask.
    if (!xobjects.isDictionary() || !xobjects.hasKey(std::string(layer.xo_key))) continue;
    auto image = xobjects.getKey(std::string(layer.xo_key));
    // qpdf_dl_all undoes every filter that qpdf can decode, so plates are compared by their
    // samples and not by how they were compressed.
    auto data = image.getStreamData(qpdf_dl_all);
    out[std::string(layer.key)] = Plate{image.getDict().getKey("/Width").getIntValue(),
                                        image.getDict().getKey("/Height").getIntValue(),
                                        std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize())};
  }
  return out;
}

TEST_F(AutoprepSingleFile, PlatesAreMadeInBandsShapedToTheArtworkAsAWholePageWouldBe) {
  need_rasteriser();
  // A 4 x 4 inch page (1600 x 1600 coverage pixels) whose left half is painted: made whole, then in
  // bands of 97 rows (17 bands, none on a tile line) with spreads and chokes that reach across them.
  const std::string id = half_painted_id();
  const fs::path output = work_dir() / (id + "_prepped.pdf");
  const Json ask = {{"file_id", id},        {"white_pct", 100},    {"varnish_pct", 60},  {"primer_pct", 40},
                    {"white_choke", 3},     {"varnish_spread", 9}, {"primer_spread", 5}, {"primer_choke", 2}};
  // This prep has to come first: it runs with the band size the app starts with, before the
  // service is changed below.
  auto whole = post("/api/autoprep/prep", ask);
  ASSERT_EQ(whole.status, 200) << whole.raw;
  const auto expected = plates_of(output);
  ASSERT_EQ(expected.size(), 3u);
  const Plate& white = expected.at("white");
  ASSERT_EQ(white.width, 1600);
  ASSERT_EQ(white.height, 1600);
  // Shaped to the artwork: ink on the left half, none on the right.
  EXPECT_EQ(static_cast<uint8_t>(white.samples[800 * 1600 + 400]), 255);
  EXPECT_EQ(static_cast<uint8_t>(white.samples[800 * 1600 + 1200]), 0);

  // The band size counts pixels, not rows: 1600 wide times 97. 1600 / 97 = 16.5 makes 16 full
  // bands and a last one of 48 rows. A spread of 9 near the edge of a band needs rows of its
  // neighbour, so a band shaped from its own rows alone could differ from the whole plate.
  app().service<RasterBands>()->pixels = 1600 * 97;
  auto banded = post("/api/autoprep/prep", ask);
  ASSERT_EQ(banded.status, 200) << banded.raw;
  const auto got = plates_of(output);
  ASSERT_EQ(got.size(), 3u);
  for (const auto& [key, plate] : expected) {
    EXPECT_EQ(got.at(key).width, plate.width) << key;
    EXPECT_EQ(got.at(key).height, plate.height) << key;
    // A plain comparison keeps gtest from printing two strings of 2560000 bytes when they differ.
    EXPECT_TRUE(got.at(key).samples == plate.samples) << key << ": the banded plate differs from the whole one";
  }
  const std::string content = test::page_content_text(output);
  for (const auto& layer : SPOT_LAYERS)
    EXPECT_EQ(content.find(std::string(layer.cs_key) + " cs"), std::string::npos) << layer.key << " is flooded\n" << content;
  auto dl = t_.client()->Get("/api/autoprep/download/" + id);
  ASSERT_EQ(dl->status, 200);
  EXPECT_EQ(dl->body, test::read_file(output));
}

TEST_F(AutoprepSingleFile, APageBeyondTheLayerLimitIsRefusedBeforeAnyWork) {
  need_rasteriser();
  // The first page is small (the upload previews it); the second is 100 x 100 inches: 1.6 billion
  // coverage pixels at 400 dpi.
  test::DocDef doc;
  test::PageDef small;
  small.media = test::Rect{0, 0, 288, 288};
  small.content = test::fill_rect_gray(0, 0, 144, 288);
  test::PageDef huge;
  huge.media = test::Rect{0, 0, 7200, 7200};
  huge.content = test::fill_rect_gray(0, 0, 10, 10);
  doc.pages = {small, huge};
  test::build_pdf(doc, scratch_.path() / "two.pdf");
  auto up = upload("two.pdf", test::read_text(scratch_.path() / "two.pdf"));
  ASSERT_EQ(up.status, 200) << up.raw;
  const std::string id = up.body["file_id"];
  const fs::path output = work_dir() / (id + "_prepped.pdf");

  // Each layer is asked for alone, so any one of them has to be enough to meet the limit.
  for (const Json& ask : {Json{{"white_pct", 100}}, Json{{"varnish_pct", 50}}, Json{{"primer_pct", 30}}}) {
    Json req = ask;
    req["file_id"] = id;
    auto r = post("/api/autoprep/prep", req);
    EXPECT_EQ(r.status, 413) << r.raw;
    EXPECT_EQ(r.body.value("error", ""),
              "Page 2 is too large to make its layers: they are made for up to 1000 megapixels a page at 400 dpi.");
    EXPECT_EQ(r.body.value("limit", ""), "up to 1000 megapixels a page at 400 dpi");
    // No prep has succeeded for this id yet, so a file here could only come from the refused
    // request. Page 1 is within the limit, so its layers must not have been saved before page 2
    // was measured.
    EXPECT_FALSE(fs::exists(output)) << "nothing was written";
    for (const auto& f : work_files()) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
  }
  // Floods need no coverage: they are made whatever the size.
  auto flood = post("/api/autoprep/prep", Json{{"file_id", id}, {"varnish_pct", 50}, {"varnish_mode", "flood"}});
  EXPECT_EQ(flood.status, 200) << flood.raw;
}

}  // namespace
}  // namespace tollmark::prep
