// Drives the preparation steps both by direct calls and through their HTTP routes, from upload
// through configure and trap to preview. Results are read back from the working directory: qpdf
// gives the content streams and layers, the image decoders give the pixels. A large part covers
// requests that must fail, where the reply has to name the cause and the files already there must
// stay as they were. The macro stands first because the qpdf headers read it when they are
// included.
#define POINTERHOLDER_TRANSITION 4
#include <cerrno>
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <filesystem>
#include <fstream>

#include <zlib.h>

#include "core/app.hpp"
#include "core/i18n.hpp"
#include "prep/prepare_steps.hpp"
#include "prep/raster_io.hpp"
#include "prep/step_routes.hpp"
#include "prep/working_set.hpp"
#include "preview/rasteriser.hpp"
#include "preview/render/image_codec.hpp"
#include "support/multipart_client.hpp"
#include "support/pdf_builder.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/png.hpp"
#include "util/text.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// A page's contents may be one stream or an array of them, so both forms are handled. The text
// returned is the decoded data of the first stream, which is where the placement matrix is
// expected.
std::string first_content(const fs::path& pdf_path) {
  QPDF pdf;
  pdf.processFile(pdf_path.string().c_str());
  QPDFObjectHandle page = pdf.getAllPages().at(0);
  auto c = page.getKey("/Contents");
  auto s = c.isArray() ? c.getArrayItem(0) : c;
  auto b = s.getStreamData();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// Work files are found by temp_id plus a stage suffix under the preparation directory, so a test
// can follow one upload through its stages by name. Tests that render check rasteriser() first and
// skip themselves without it.
class PrepareSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    test::mark_setup_done(t_.app());
    t_.app().shipped_build = false;
    t_.app().settings.set("dev_features", Json::array({"prepress"}));
    t_.start();
  }
  core::App& app() { return t_.app(); }
  fs::path dir() { return t_.base_dir(); }
  fs::path work(const std::string& name) { return dir() / PREPARE_TEMP_DIR / name; }
  bool rasteriser() { return app().rasteriser_available; }
  test::JsonReply post(const char* route, const Json& body) {
    return test::call_json(t_, "POST", route, body.dump(), {{"Content-Type", "application/json"}});
  }
  // A failed upload is recorded but does not stop the test, since a fatal assertion cannot be used
  // in a function that returns a value. The caller then gets an empty id unless the reply held
  // one.
  std::string upload(const std::string& name, const std::string& bytes) {
    auto r = test::post_multipart(t_, "/api/prepare/upload", {{"file", name, bytes}});
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.value("temp_id", "");
  }
  std::string t(const char* key) { return app().i18n.t(key, "en"); }
  test::TestApp t_;
};

// Leaving out the rotation gives a page without one. The file name is fixed, so a second call with
// the same directory replaces the first file; callers use the returned bytes.
std::string letter_pdf(const fs::path& dir, std::optional<double> rotate = std::nullopt) {
  test::PageDef page;
  page.rotate = rotate;
  page.content = test::fill_rect_gray(100, 100, 200, 300);
  return test::read_text(test::one_page_pdf(dir / "letter.pdf", page));
}

// A PNG that declares `width` x `height` pixels but holds a single empty data chunk: enough for its
// size to be read, far too large to be decoded.
std::string png_header_only(uint32_t width, uint32_t height) {
  // PNG stores its integers with the most significant byte first, so the shifts run from 24 down
  // to 0.
  auto u32 = [](std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xff);
  };
  auto chunk = [&](std::string& out, const std::string& type, const std::string& data) {
    u32(out, static_cast<uint32_t>(data.size()));
    // The checksum covers the chunk type and the data but not the length, hence the joined string.
    // A wrong checksum could get the file refused for that reason instead of for its size.
    const std::string body = type + data;
    out += body;
    u32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string ihdr;
  u32(ihdr, width);
  u32(ihdr, height);
  // The explicit length keeps the zero bytes; built from the literal alone, the string would end
  // at the first one.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  chunk(png, "IEND", "");
  return png;
}

TEST_F(PrepareSteps, PlacementFitsScalesAndShiftsTheArtwork) {
  test::PageDef letter;
  letter.content = test::fill_rect_gray(0, 0, 10, 10);
  auto src = test::one_page_pdf(dir() / "l.pdf", letter);
  auto out = dir() / "p.pdf";
  // A letter page of 612 by 792 points goes into a 288 point square. The height decides: 288 / 792
  // = 0.363636, the width becomes 222.5455, and half of the remaining 65.4545 is the x shift of
  // 32.7273.
  prepare_place_artwork(app().files(), src, out, 4, 4, 100, 0, 0, "pdf");
  EXPECT_EQ(first_content(out), "q 0.363636 0 0 0.363636 32.7273 0.0000 cm /SourceArt Do Q");
  // Turned by 90 degrees the page counts as 792 wide and 612 high, so the scale stays the same and
  // the margin moves from x to y.
  letter.rotate = 90;
  src = test::one_page_pdf(dir() / "r.pdf", letter);
  prepare_place_artwork(app().files(), src, out, 4, 4, 100, 0, 0, "pdf");
  EXPECT_EQ(first_content(out), "q 0.363636 0 0 0.363636 0.0000 32.7273 cm /SourceArt Do Q");
  test::PageDef boxed;
  boxed.media = test::Rect{100, 50, 400, 250};
  boxed.content = test::fill_rect_gray(100, 50, 10, 10);
  src = test::one_page_pdf(dir() / "b.pdf", boxed);
  // The 300 by 200 box fits at 288 / 300 = 0.96, and 150 percent makes that 1.44, a drawing of 432
  // by 288. In x, centring gives -72, the half inch offset adds 36 and the box corner takes off
  // 100 * 1.44 = 144, which makes -180. In y, centring gives 0, the offset -18 and the corner -72,
  // which makes -90.
  prepare_place_artwork(app().files(), src, out, 4, 4, 150, 0.5, -0.25, "pdf");
  EXPECT_EQ(first_content(out), "q 1.440000 0 0 1.440000 -180.0000 -90.0000 cm /SourceArt Do Q");
  EXPECT_THROW(prepare_place_artwork(app().files(), src, out, 250, 1, 100, 0, 0, "pdf"), std::invalid_argument);

  std::ofstream(dir() / "wide.png", std::ios::binary) << util::encode_png_rgb(1000, 500, std::vector<uint8_t>(1000 * 500 * 3, 9));
  prepare_place_artwork(app().files(), dir() / "wide.png", out, 4, 4, 100, 0, 0, "image");
  EXPECT_EQ(first_content(out), "q 288.0000 0 0 144.0000 0.0000 72.0000 cm /Im0 Do Q");
  prepare_place_artwork(app().files(), dir() / "wide.png", out, 250, 1, 100, 0, 0, "image");  // no page-size check for rasters
}

TEST_F(PrepareSteps, BackgroundRemovalClearsNearWhitePixelsOnly) {
  // Four pixels chosen around the limit: exactly 240, one channel just below it, clearly above it,
  // and black. The second shows that all three channels must reach the threshold for a pixel to be
  // cleared.
  std::vector<uint8_t> rgb = {240, 240, 240, 239, 255, 255, 250, 250, 250, 0, 0, 0};
  std::ofstream(dir() / "bg.png", std::ios::binary) << util::encode_png_rgb(4, 1, rgb);
  struct Case {
    int threshold;
    std::vector<uint8_t> alpha;
  };
  // At 255 the lightest pixel, 250, is still kept. The ends are covered too: 0 clears even black,
  // and 256 is more than a channel can hold, so it clears nothing.
  for (const auto& c : std::vector<Case>{{240, {0, 255, 0, 255}}, {255, {255, 255, 255, 255}},
                                         {0, {0, 0, 0, 0}}, {256, {255, 255, 255, 255}}}) {
    auto size = prepare_remove_background(app(), dir() / "bg.png", dir() / "out.png", "image", c.threshold);
    EXPECT_EQ(size, (std::pair<int, int>{4, 1}));
    auto r = decode_rgba(dir() / "out.png");
    std::vector<uint8_t> alpha;
    for (int i = 0; i < 4; ++i) alpha.push_back(r.px[i * 4 + 3]);
    EXPECT_EQ(alpha, c.alpha) << c.threshold;
    EXPECT_EQ(r.px[4], 239);  // colours unchanged
  }
}

// New settings on a disk that refuses changes: the earlier placement is neither removed nor
// replaced, and the refusal names what was not saved without a path of this PC.
TEST_F(PrepareSteps, ConfigureOnADiskThatRefusesChangesKeepsTheEarlierPlacement) {
  const std::string id = upload("art.pdf", letter_pdf(dir()));
  ASSERT_EQ(post("/api/prepare/configure", Json{{"temp_id", id}, {"artboard_w_in", 2}, {"artboard_h_in", 2}}).status, 200);
  const std::string placed = test::read_text(work(id + PLACED_SUFFIX));
  for (int error : {EROFS, EIO}) {
    SCOPED_TRACE(error);
    // Writes fail during this one request only; the failure is switched off before any check, so
    // reading the files back is not affected.
    t_.faults().fail_writes_under(dir(), error);
    auto r = post("/api/prepare/configure", Json{{"temp_id", id}, {"artboard_w_in", 3}, {"artboard_h_in", 3}});
    t_.faults().stop_failing();
    EXPECT_EQ(r.status, 500) << r.raw;
    EXPECT_EQ(r.body.value("code", ""), "not_saved") << r.raw;
    // The whole raw reply is searched, so a path must not appear in any field, not just in the
    // message.
    EXPECT_EQ(r.raw.find(dir().string()), std::string::npos) << r.raw;
    ASSERT_TRUE(fs::exists(work(id + PLACED_SUFFIX)));
    EXPECT_EQ(test::read_text(work(id + PLACED_SUFFIX)), placed);
  }
}

TEST_F(PrepareSteps, ConfigureTrapAndPreviewThroughHttp) {
  if (!rasteriser()) GTEST_SKIP() << "no rasteriser";
  const std::string id = upload("art.pdf", letter_pdf(dir()));
  ASSERT_FALSE(id.empty());

  // Trap before placement; bad ids; a body that is a non-empty array.
  auto early = post("/api/prepare/trap", Json{{"temp_id", id}});
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(early.body["error"], t("err_place_artwork_first"));
  for (const char* route : {"/api/prepare/configure", "/api/prepare/trap"}) {
    EXPECT_EQ(post(route, Json{{"temp_id", "ABCDEF12"}}).body["error"], t("err_invalid_temp_id"));
    EXPECT_EQ(post(route, Json(nullptr)).status, 400);
    EXPECT_EQ(post(route, Json::array({1})).status, 400);
  }
  EXPECT_EQ(post("/api/prepare/configure", Json{{"temp_id", "0123456789ab"}}).status, 404);

  // The width is sent as a string and the height as a number; both forms are accepted. The reply
  // is compared as raw text, so its key order and spacing matter as well.
  auto placed = post("/api/prepare/configure", Json{{"temp_id", id}, {"artboard_w_in", "2"}, {"artboard_h_in", 2}});
  ASSERT_EQ(placed.status, 200) << placed.raw;
  EXPECT_EQ(placed.raw, R"({"ok": true, "stage": "placed"})");
  auto trapped = post("/api/prepare/trap", Json{{"temp_id", id}, {"primer_pct", 50}, {"trap_px", 25}, {"render_dpi", 72}});
  ASSERT_EQ(trapped.status, 200) << trapped.raw;
  EXPECT_EQ(trapped.body["stage"], "final");
  {
    QPDF pdf;
    pdf.processFile(work(id + FINAL_SUFFIX).string().c_str());
    auto page = pdf.getAllPages().at(0);
    auto c = page.getKey("/Contents").getArrayAsVector();
    // Later streams paint over earlier ones, so this order is the stacking order: the Spot1 layer
    // lies at the bottom and the Spot2 layer on top. The matrix of the first is 144 points each
    // way, the 2 inch artboard.
    ASSERT_EQ(c.size(), 4u);
    auto text = [](QPDFObjectHandle s) {
      auto b = s.getStreamData();
      return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    };
    EXPECT_EQ(text(c[0]), "/OC /OC_Spot1 BDC\nq 144.0000 0 0 144.0000 0.0000 0.0000 cm /PrepWhite Do Q\nEMC");
    EXPECT_EQ(text(c[1]).substr(0, 17), "/OC /OC_Spot3 BDC");
    EXPECT_EQ(text(c[3]).substr(0, 17), "/OC /OC_Spot2 BDC");
    auto props = pdf.getRoot().getKey("/OCProperties");
    std::vector<std::string> names;
    // Groups listed under /OFF are hidden when a viewer opens the file, so the layers are there
    // for printing software without covering the artwork on screen.
    for (auto& g : props.getKey("/D").getKey("/OFF").getArrayAsVector()) names.push_back(g.getKey("/Name").getUTF8Value());
    EXPECT_EQ(names, (std::vector<std::string>{"Spot 1", "Spot 3", "Spot 2"}));
    auto img = page.getKey("/Resources").getKey("/XObject").getKey("/PrepPrimer");
    EXPECT_EQ(img.getDict().getKey("/Width").getIntValue(), 144);  // 72 dpi
    auto data = img.getStreamData();
    // The strongest value is half of 255, 127.5, cut down to 127. The maximum is taken because the
    // layer also has lighter pixels or none outside the shape.
    EXPECT_EQ(*std::max_element(data->getBuffer(), data->getBuffer() + data->getSize()), 127);  // 50 %
  }

  // Previews of every stage.
  auto cli = t_.client();
  // The last stage name is spelt with a capital and must still give a picture, not an error. The
  // hide list decodes to "Spot 1, " and so ends in an empty entry, which has to be tolerated.
  for (const char* stage : {"final", "placed", "source", "Final"}) {
    SCOPED_TRACE(stage);
    auto r = cli->Get(("/api/prepare/preview?temp_id=" + id + "&stage=" + stage + "&hide=Spot%201,%20").c_str());
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
    auto img = preview::decode_image_rgb(r->body);
    ASSERT_TRUE(img);
    // The height is the same for the square artboard and for the letter page, so it does not
    // depend on the size of the stage's page.
    EXPECT_EQ(img->height, 800);
  }
  // A page before the first is the caller's mistake, told with its code; so is a broken id.
  for (const char* page : {"-1", "-9223372036854775808"}) {
    // The second page number is the lowest 64-bit integer; it must be refused just like -1, not
    // wrapped round to a valid page.
    auto r = cli->Get(("/api/prepare/preview?temp_id=" + id + "&page=" + page).c_str());
    EXPECT_EQ(r->status, 400) << page << ": " << r->body;
    const Json j = Json::parse(r->body, nullptr, false);
    EXPECT_EQ(j.value("code", Json()), Json("no_such_page")) << page << ": " << r->body;
    EXPECT_EQ(j.value("error", Json()), Json("No such page")) << page << ": " << r->body;
  }
  const auto broken_id = cli->Get("/api/prepare/preview?temp_id=X");
  EXPECT_EQ(broken_id->status, 400);
  EXPECT_EQ(Json::parse(broken_id->body, nullptr, false).value("code", Json()), Json("invalid_temp_id")) << broken_id->body;
  EXPECT_EQ(Json::parse(broken_id->body, nullptr, false).value("error", Json()), Json("Invalid temp_id")) << broken_id->body;
  EXPECT_EQ(cli->Get("/api/prepare/preview?temp_id=0123456789ab")->status, 404);

  // A new artboard makes the old layered file go.
  ASSERT_EQ(post("/api/prepare/configure", Json{{"temp_id", id}, {"remove_bg", true}}).status, 200);
  // The layers belonged to the previous placement, so a new configure removes them. The file
  // without background likewise lasts only as long as the latest settings ask for it: the next
  // configure leaves out remove_bg and it goes.
  EXPECT_FALSE(fs::exists(work(id + FINAL_SUFFIX)));
  EXPECT_TRUE(fs::exists(work(id + NOBG_SUFFIX)));
  ASSERT_EQ(post("/api/prepare/configure", Json{{"temp_id", id}}).status, 200);
  EXPECT_FALSE(fs::exists(work(id + NOBG_SUFFIX)));
  auto bad = post("/api/prepare/configure", Json{{"temp_id", id}, {"artboard_w_in", 0.001}});
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body["error"], t("err_artwork_placement_failed"));
}

// Wrongly typed or oversized fields are the caller's fault: each answers its own 4xx and changes no
// file of the working set.
TEST_F(PrepareSteps, WronglyTypedBodiesAnswerTheirErrorAndChangeNothing) {
  if (!rasteriser()) GTEST_SKIP() << "no rasteriser";
  const std::string id = upload("art.pdf", letter_pdf(dir()));
  ASSERT_EQ(post("/api/prepare/configure", Json{{"temp_id", id}}).status, 200);
  // The time of this placement is the reference for all the cases below: a rejected request that
  // rewrote the file, even with equal content, would change it.
  const auto placed_time = fs::last_write_time(work(id + PLACED_SUFFIX));
  // Bodies are put together as text because several hold things a Json value could not carry
  // through dump(), such as NaN, Infinity or a number with twenty digits.
  const std::string tid = "\"temp_id\": \"" + id + "\"";
  struct Case {
    const char* route;
    std::string body;
    int status;
    const char* key;
    const char* field;
  };
  // Status 400 means the value is no usable number, 422 that it is one but out of bounds. Numbers
  // in strings follow the same split: "abc" and "NaN" give 400, while "1e400" gives 422. The
  // threshold must be whole, so "12.5" is refused. An artboard side of 200.5 is just past the
  // limit of 200, and that message names the limit instead of a field.
  const Case cases[] = {
      {"configure", "[1]", 400, "err_request_body_not_object", nullptr},
      {"configure", "\"text\"", 400, "err_request_body_not_object", nullptr},
      {"configure", "{" + tid + ", \"artboard_w_in\": \"abc\"}", 400, "err_invalid_field", "artboard_w_in"},
      {"configure", "{" + tid + ", \"artboard_h_in\": null}", 400, "err_invalid_field", "artboard_h_in"},
      {"configure", "{" + tid + ", \"scale_pct\": []}", 400, "err_invalid_field", "scale_pct"},
      {"configure", "{" + tid + ", \"scale_pct\": NaN}", 400, "err_invalid_field", "scale_pct"},
      {"configure", "{" + tid + ", \"offset_x_in\": \"NaN\"}", 400, "err_invalid_field", "offset_x_in"},
      {"configure", "{" + tid + ", \"offset_y_in\": -Infinity}", 400, "err_invalid_field", "offset_y_in"},
      {"configure", "{" + tid + ", \"bg_threshold\": \"12.5\"}", 400, "err_invalid_field", "bg_threshold"},
      {"configure", "{" + tid + ", \"scale_pct\": 1e308}", 422, "err_number_too_large", "scale_pct"},
      {"configure", "{" + tid + ", \"offset_y_in\": \"1e400\"}", 422, "err_number_too_large", "offset_y_in"},
      {"configure", "{" + tid + ", \"remove_bg\": true, \"bg_threshold\": 1e20}", 422, "err_number_too_large",
       "bg_threshold"},
      {"configure", "{" + tid + ", \"bg_threshold\": 99999999999999999999}", 422, "err_number_too_large",
       "bg_threshold"},
      {"configure", "{" + tid + ", \"artboard_w_in\": 1e308}", 422, "err_artboard_too_large", nullptr},
      {"configure", "{" + tid + ", \"artboard_h_in\": 200.5}", 422, "err_artboard_too_large", nullptr},
      {"trap", "[\"x\"]", 400, "err_request_body_not_object", nullptr},
      {"trap", "{" + tid + ", \"white_pct\": \"abc\"}", 400, "err_invalid_field", "white_pct"},
      {"trap", "{" + tid + ", \"varnish_pct\": {}}", 400, "err_invalid_field", "varnish_pct"},
      {"trap", "{" + tid + ", \"primer_pct\": Infinity}", 400, "err_invalid_field", "primer_pct"},
      {"trap", "{" + tid + ", \"render_dpi\": \"high\"}", 400, "err_invalid_field", "render_dpi"},
      {"trap", "{" + tid + ", \"white_pct\": 1e308}", 422, "err_number_too_large", "white_pct"},
      {"trap", "{" + tid + ", \"trap_px\": 1e308}", 422, "err_number_too_large", "trap_px"},
      {"cleanup", "[1, 2]", 400, "err_request_body_not_object", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.body);
    auto r = test::call_json(t_, "POST", std::string("/api/prepare/") + c.route, c.body,
                             {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, c.status) << r.raw;
    Json values = c.field ? Json{{"field", c.field}} : Json{{"max", 200}};
    EXPECT_EQ(r.body.value("error", ""), core::fill(t(c.key), values));
    if (c.field) {
      EXPECT_EQ(r.body.value("field", ""), c.field);
    }
    EXPECT_EQ(fs::last_write_time(work(id + PLACED_SUFFIX)), placed_time);
  }
  // The body is a valid cleanup request for this id; only its content type is wrong. The refusal
  // has to come before any deletion, so the placed file must still be there.
  auto plain = test::call_json(t_, "POST", "/api/prepare/cleanup", "{\"temp_id\": \"" + id + "\"}",
                               {{"Content-Type", "text/plain"}});
  EXPECT_EQ(plain.status, 415);
  EXPECT_TRUE(fs::exists(work(id + PLACED_SUFFIX)));

  // An artboard that can be placed but is too large to render its layers.
  ASSERT_EQ(post("/api/prepare/configure", Json{{"temp_id", id}, {"artboard_w_in", 200}, {"artboard_h_in", 200}}).status,
            200);
  // No render_dpi is sent, so the default applies. The refusal must leave no layered file,
  // complete or partial.
  auto big = post("/api/prepare/trap", Json{{"temp_id", id}});
  EXPECT_EQ(big.status, 422);
  EXPECT_EQ(big.body.value("error", ""), t("err_render_too_large"));
  EXPECT_FALSE(fs::exists(work(id + FINAL_SUFFIX)));

  // Artwork too large to decode, with and without background removal.
  const std::string huge = upload("huge.png", png_header_only(30000, 30000));
  for (bool remove_bg : {false, true}) {
    auto r = post("/api/prepare/configure", Json{{"temp_id", huge}, {"remove_bg", remove_bg}});
    EXPECT_EQ(r.status, 422) << r.raw;
    EXPECT_EQ(r.body.value("error", ""), t("err_artwork_too_large"));
  }

  // A file name longer than any file system takes.
  auto r = test::post_multipart(t_, "/api/prepare/upload", {{"file", std::string(300, 'a') + ".png", "x"}});
  // The name has 304 characters, over the limit of 200, and is reported as the cause even though
  // the content is no picture either.
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body.value("error", ""), core::fill(t("err_file_name_too_long"), Json{{"max", 200}}));
}

}  // namespace
}  // namespace tollmark::prep
