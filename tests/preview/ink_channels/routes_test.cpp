// Runs the application on a temporary folder and sends real HTTP requests to the info, press, seam
// and channel-check routes. The tests put PDFs into the art folder, call a route and check the
// status, headers, JSON or decoded JPEG pixels. Where a response cannot show enough, a test
// fetches the service behind the routes, such as InkChannelCache, PressPlateCache or
// PreviewSources, and reads its counters or replaces its hooks. The fixture stores the settings
// before it starts the server, and the client is created last.
#define POINTERHOLDER_TRANSITION 4
// The four ink-channel routes through HTTP on PDFs made here, in a pinned art folder.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <fstream>
#include <thread>

#include "preview/ink_channels/ink_channels.hpp"
#include "preview/ink_channels/press.hpp"
#include "preview/ink_channels/routes.hpp"
#include "preview/ink_channels/sources.hpp"
#include "preview/render/preview_cache.hpp"
#include "preview/render/image_codec.hpp"
#include "preview/spot_inks/spot_fixture.hpp"
#include "support/pdf_builder.hpp"
#include "support/test_app.hpp"
#include "support/setup_done.hpp"
#include "core/http.hpp"
#include "core/request_body.hpp"
#include "core/i18n.hpp"
#include "util/json.hpp"

namespace tollmark::preview::ink_channels {
namespace {

using test::DocDef;
using test::PageDef;
using test::SpotDef;

// Gives every test its own application, art folder and client, so cache counts start from zero and
// files from one test cannot satisfy another.
class InkRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    art_ = t_.base_dir() / "Art";
    std::filesystem::create_directories(art_);
    // This setting decides which paths the routes accept. The art folder is a subfolder of the
    // base folder, which leaves room beside it for files that must be refused.
    t_.app().settings.set("art_folders", Json::array({art_.string()}));
    test::mark_setup_done(t_.app());
    t_.start();
    cli_ = t_.client();
  }
  // The path is URL-encoded here but query is appended as it stands, so callers start it with "&"
  // and encode special characters themselves, for example "%23" for "#".
  httplib::Result get(const std::string& route, const std::string& path, const std::string& query = "",
                      const httplib::Headers& headers = {}) {
    return cli_->Get(route + "?path=" + core::url_encode(path) + query, headers);
  }
  // Suits requests that must succeed, since it expects 200 and parses the body at once. Tests of
  // refused bodies post through cli_ directly.
  Json post_check(const std::string& body) {
    auto r = cli_->Post("/api/preview/channel-check", body, "application/json");
    EXPECT_EQ(r->status, 200);
    return Json::parse(r->body);
  }
  std::filesystem::path write(const std::string& name, const DocDef& doc) {
    auto p = art_ / name;
    test::build_pdf(doc, p);
    return p;
  }
  // An existing file of that name is overwritten, which the cache test uses to damage a PDF in
  // place. The temporary stream closes the file before the path is returned.
  std::filesystem::path write_bytes(const std::string& name, const std::string& bytes) {
    auto p = art_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // A 100 x 100 page painting `ink` (as /CS0) over its left half.
  std::filesystem::path half_page(const std::string& name, const std::string& ink = "White") {
    PageDef page;
    page.media = test::Rect{0, 0, 100, 100};
    // The alternate colour is pure red, so the ink shows as red in a plain page render, whereas
    // the press view draws it as white ink.
    page.spots = {SpotDef{"/CS0", ink, {1, 0, 0}}};
    page.content = test::fill_rect_spot("/CS0", 0, 0, 50, 100);
    return write(name, DocDef{{page}, {}, {}, {}, {}});
  }
  std::string tr(const std::string& key) { return t_.app().i18n.t(key); }
  // A body that cannot be decoded records a failure and yields an empty image. Callers that index
  // pixels directly still need a valid picture.
  static Image jpeg(const httplib::Result& r) {
    auto img = decode_image_rgb(r->body);
    EXPECT_TRUE(img.has_value());
    return img.value_or(Image{});
  }

  // Members are destroyed in reverse order, so the client goes away before the application it
  // talks to.
  test::TestApp t_;
  std::filesystem::path art_;
  std::unique_ptr<httplib::Client> cli_;
};

// Reduces a list of spot objects to their raw names, keeping the order, so that a whole list can
// be compared at once.
Json raws(const Json& spots) {
  Json out = Json::array();
  for (const auto& s : spots) out.push_back(s["raw"]);
  return out;
}

// Gloss is painted on a layer that is not visible and Primer is declared without being painted, so
// neither may appear. What counts is ink that shows on the page, not what the resources declare.
TEST_F(InkRoutes, InfoListsVisibleChannelsPerPage) {
  PageDef p1;
  p1.spots = {SpotDef{"/CS0", "White"}, SpotDef{"/CS1", "Spot 1"}, SpotDef{"/CS2", "Gloss"}};
  p1.layers = {0};
  p1.content = test::fill_rect_spot("/CS0", 0, 0, 10, 10) + test::fill_rect_spot("/CS1", 20, 0, 10, 10) +
               test::in_layer(0, test::fill_rect_spot("/CS2", 40, 0, 10, 10));
  PageDef p2;
  p2.spots = {SpotDef{"/CS0", "Clear Coat"}, SpotDef{"/CS1", "Primer"}};
  p2.content = test::fill_rect_spot("/CS0", 0, 0, 10, 10);  // Primer declared, never painted
  DocDef doc{{p1, p2}, {}, {}, {}, {test::LayerDef{"Hidden", true, false}}};
  const auto path = write("two.pdf", doc);
  auto r = get("/api/preview/info", path.string());
  ASSERT_EQ(r->status, 200) << r->body;
  const Json body = Json::parse(r->body);
  EXPECT_EQ(body["pages"], 2);
  EXPECT_EQ(body["hide_mode"], "ink");
  // Inks that share a label are merged into one entry with their raw names joined by a comma:
  // White and Spot 1 both classify as White and become "Spot 1,White". The per-page lists keep
  // them apart.
  EXPECT_EQ(body["spots"], Json::parse(R"([{"raw":"Spot 1,White","label":"White","type":"white"},
                                           {"raw":"Clear Coat","label":"Clear","type":"varnish"}])"));
  // Page numbers in the reply start at 1, and each page's list opens with a CMYK entry although no
  // such spot ink exists in the file.
  EXPECT_EQ(body["per_page"][0]["page"], 1);
  EXPECT_EQ(raws(body["per_page"][0]["spots"]), Json::array({"CMYK", "Spot 1", "White"}));
  EXPECT_EQ(body["per_page"][0]["spots"][0]["type"], "cmyk");
  EXPECT_EQ(raws(body["per_page"][1]["spots"]), Json::array({"CMYK", "Clear Coat"}));
  // One analysis of the file is cached, covering both pages.
  EXPECT_EQ(t_.app().service<InkChannelCache>()->size(), 1u);
}

// A page whose /Contents cannot be measured: the ink analysis fails and the route falls back.
std::string unanalysable(bool layers) {
  spot_inks::test::TestDoc d;
  auto res = QPDFObjectHandle::parse("<< /ColorSpace << >> >>");
  // In a PDF name "#20" is an escaped space, so this ink is called "Spot 2", which classifies as
  // Clear.
  res.getKey("/ColorSpace").replaceKey("/S", QPDFObjectHandle::parse(spot_inks::test::separation("Spot#202")));
  auto page = d.add_page("q Q", res);
  // An integer where a content stream belongs makes page_content_bytes throw, while the file
  // itself still opens and its resources stay readable.
  page.replaceKey("/Contents", QPDFObjectHandle::parse("[5]"));
  if (layers) {
    auto white = d.obj("<< /Type /OCG /Name (White) >>"), primer = d.obj("<< /Type /OCG /Name (Primer) >>");
    d.set_oc({white, primer}, {});
  }
  return d.save();
}

// The first file has both layers and a separation, and the layers win, giving "ocg". Without
// layers the separation names are used. The per-page list names the separation ink even in layer
// mode.
TEST_F(InkRoutes, InfoFallsBackToLayersThenSeparations) {
  auto r = get("/api/preview/info", write_bytes("layers.pdf", unanalysable(true)).string());
  ASSERT_EQ(r->status, 200) << r->body;
  Json body = Json::parse(r->body);
  EXPECT_EQ(body["hide_mode"], "ocg");
  // The names come back sorted; the file lists White before Primer.
  EXPECT_EQ(raws(body["spots"]), Json::array({"Primer", "White"}));
  EXPECT_EQ(raws(body["per_page"][0]["spots"]), Json::array({"CMYK", "Spot 2"}));

  r = get("/api/preview/info", write_bytes("seps.pdf", unanalysable(false)).string());
  ASSERT_EQ(r->status, 200) << r->body;
  body = Json::parse(r->body);
  EXPECT_EQ(body["hide_mode"], "separation");
  EXPECT_EQ(body["spots"], Json::parse(R"([{"raw":"Spot 2","label":"Clear","type":"varnish"}])"));
}

TEST_F(InkRoutes, PathRefusalsOfEveryRoute) {
  write_bytes("notes.pdf", "not a pdf at all");
  std::filesystem::create_directories(art_ / "folder");
  // The file elsewhere.pdf does not exist, yet it gets 403 and not 404: the folder test comes
  // before the existence test, so a reply does not reveal what lies outside the art folder. A
  // folder inside it counts as not found.
  struct Case {
    std::string path;
    int status;
  } cases[] = {{"", 400}, {(t_.base_dir() / "elsewhere.pdf").string(), 403}, {(art_ / "folder").string(), 404},
               {(art_ / "missing.pdf").string(), 404}};
  for (const char* route : {"/api/preview/info", "/api/preview/press", "/api/preview/seam"})
    for (const auto& c : cases) {
      auto r = get(route, c.path);
      EXPECT_EQ(r->status, c.status) << route << " " << c.path;
      EXPECT_TRUE(Json::parse(r->body).contains("error"));
    }
  // The name ends in .pdf and the file exists, so the request passes the path checks and fails
  // when the content is read.
  auto r = get("/api/preview/info", (art_ / "notes.pdf").string());
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(Json::parse(r->body)["error"], tr("err_could_not_read_pdf_info"));
  EXPECT_EQ(get("/api/preview/press", (art_ / "notes.pdf").string())->status, 500);
}

TEST_F(InkRoutes, LinksAreFollowedBeforeTheArtFolderTestAndTheFileTheyLeadToIsRead) {
  const auto outside_dir = t_.base_dir() / "private";
  std::filesystem::create_directories(outside_dir);
  const auto outside = outside_dir / "secret.pdf";
  // The same valid PDF ends up inside and outside the art folder, so a refusal can come from the
  // location alone and not from the content.
  std::filesystem::copy_file(half_page("white.pdf"), outside);
  std::filesystem::create_symlink(outside, art_ / "out.pdf");
  std::filesystem::create_directory_symlink(outside_dir, art_ / "outdir");
  std::filesystem::create_symlink(art_ / "white.pdf", art_ / "in.pdf");
  // The ".." case depends on the order of steps. Dropping "outdir/.." from the text first leads to
  // white.pdf in the art folder; following the outdir link first would lead to the base folder,
  // which has no white.pdf.
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {(art_ / "out.pdf").string(), 403},
      {(art_ / "outdir" / "secret.pdf").string(), 403},
      {(art_ / "outdir" / ".." / "white.pdf").string(), 200},  // "..": the art folder's own file
      {(art_ / "in.pdf").string(), 200},
  };
  for (const char* route : {"/api/preview/info", "/api/preview/press", "/api/preview/seam"})
    for (const auto& c : cases) {
      auto r = get(route, c.path, "&h=300");
      EXPECT_EQ(r->status, c.status) << route << " " << c.path << ": " << r->body;
      if (c.status == 403) {
        EXPECT_EQ(Json::parse(r->body)["error"], tr("err_not_in_art_folder"));
      }
    }
  // Channel-check does not refuse the whole request for a path outside the art folder. It lists
  // such a path under unknown, spelled as it was sent, and carries on with the others.
  Json body = Json::object();
  body["paths"] = Json::array({(art_ / "out.pdf").string(), (art_ / "outdir" / "secret.pdf").string(),
                               (art_ / "in.pdf").string()});
  const Json checked = post_check(body.dump());
  EXPECT_EQ(checked["unknown"], Json::array({(art_ / "out.pdf").string(), (art_ / "outdir" / "secret.pdf").string()}));
  EXPECT_EQ(checked["white"], true);  // from the file the inside link leads to
}

// The file is a real PDF that cannot be opened without its password. Each route answers 500 with
// its own message, so the texts are compared per route.
TEST_F(InkRoutes, APasswordProtectedPdfIsARenderErrorInEveryView) {
  const auto locked = art_ / "locked.pdf";
  std::filesystem::copy_file(std::filesystem::path(TOLLMARK_CORPUS_DIR) / "libreoffice-writer-password.pdf", locked);
  struct Case {
    const char* route;
    const char* key;
  } cases[] = {
      {"/api/preview/press", "err_press_render_failed"},
      {"/api/preview/seam", "err_seam_render_failed"},
      {"/api/preview/info", "err_could_not_read_pdf_info"},
  };
  for (const auto& c : cases) {
    auto r = get(c.route, locked.string(), "&h=300");
    EXPECT_EQ(r->status, 500) << c.route << ": " << r->body;
    EXPECT_EQ(Json::parse(r->body)["error"], tr(c.key)) << c.route;
  }
}

TEST_F(InkRoutes, ChannelCheck) {
  const auto gloss = half_page("gloss.pdf", "Gloss");
  const auto primer = half_page("primer.pdf", "Primer");
  // An empty body is a valid request for nothing: both flags are false and no path is checked.
  EXPECT_EQ(post_check(""), Json::parse(R"({"white":false,"gloss":false,"unknown":[],"checked":0})"));
  const std::string outside = (t_.base_dir() / "x.pdf").string();
  Json body = Json::object();
  // Five entries, of which one is a readable file. The others are returned in unknown with their
  // JSON type kept, so the number 5 stays a number, and checked counts all five.
  body["paths"] = Json::array({gloss.string(), outside, "", 5, (art_ / "missing.pdf").string()});
  Json want = Json::object();
  want["white"] = false;
  want["gloss"] = true;
  want["unknown"] = Json::array({outside, "", 5, (art_ / "missing.pdf").string()});
  want["checked"] = 5;
  EXPECT_EQ(post_check(body.dump()), want);
  // Primer is neither varnish nor gloss, so it must not raise the gloss flag.
  EXPECT_EQ(post_check(Json{{"paths", Json::array({primer.string()})}}.dump())["gloss"], false);
  // Valid JSON that is not an object is treated like a request without paths, not as an error.
  EXPECT_EQ(post_check("[1,2]")["checked"], 0);
  // A file whose ink analysis fails is reported as unknown. The fallback to layers and separations
  // that the info route uses does not apply here.
  EXPECT_EQ(post_check(Json{{"paths", Json::array({write_bytes("bad.pdf", unanalysable(false)).string()})}}.dump())
                ["unknown"].size(),
            1u);
}

// A body that is no JSON is refused with its code before any file is looked at; no body asks for
// nothing (above).
TEST_F(InkRoutes, ChannelCheckRefusesABodyThatIsNoJson) {
  const std::string inside = half_page("inside.pdf").string();
  // The four bodies are a truncated object, unclosed brackets, form encoding and a trailing comma.
  // Three of them contain a valid path, which must not be picked out of a broken body.
  for (const std::string& body : {std::string(R"({"paths": [")") + inside, std::string("[["),
                                  std::string("paths=") + inside, std::string("{\"paths\": [1,]}")}) {
    SCOPED_TRACE(body);
    auto r = cli_->Post("/api/preview/channel-check", body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    // A reply that is not JSON becomes a null value here, so the next assertion fails with the
    // body printed and no exception ends the test.
    const Json reply = util::try_parse_json(r->body).value_or(Json());
    ASSERT_TRUE(reply.is_object()) << r->body;
    EXPECT_EQ(reply.value("code", ""), "request_body_not_json") << r->body;
    EXPECT_EQ(reply.value("error", ""), tr("err_request_body_not_json")) << r->body;
  }
}

// An ask past its bounds is refused whole, naming the field and the bound, however many of its
// files are good.
TEST_F(InkRoutes, ChannelCheckPastItsBoundsIsRefusedNamingTheBound) {
  const std::string inside = half_page("inside.pdf").string();
  Json many = Json::array();
  // The "<=" makes one entry more than the limit. The entries repeat one path, so duplicates count
  // towards the limit.
  for (size_t i = 0; i <= CHANNEL_CHECK_MAX_PATHS; ++i) many.push_back(inside);
  struct Case {
    const char* what;
    Json paths;
    const char* key;
    size_t max;
  };
  // The second case puts a good path before one that is a single byte too long, which shows that
  // the good one does not rescue the request.
  for (const Case& c : {Case{"too many paths", many, "err_field_too_many", CHANNEL_CHECK_MAX_PATHS},
                        Case{"a path past the longest", Json::array({inside, std::string(core::PATH_TEXT_MAX_BYTES + 1, 'a')}),
                             "err_field_too_long", core::PATH_TEXT_MAX_BYTES}}) {
    SCOPED_TRACE(c.what);
    auto r = cli_->Post("/api/preview/channel-check", Json{{"paths", c.paths}}.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413) << r->body.substr(0, 300);
    const Json reply = util::try_parse_json(r->body).value_or(Json());
    EXPECT_EQ(reply.value("code", ""), "too_large");
    EXPECT_EQ(reply.value("field", ""), "paths");
    // The limit is also sent as a number, so a client can use it without reading the translated
    // message.
    EXPECT_EQ(reply.value("max", Json()), Json(c.max));
    EXPECT_EQ(reply.value("error", ""), core::fill(tr(c.key), Json{{"field", "paths"}, {"max", c.max}}));
  }
  // At the bound, the same files are checked.
  Json at = Json::array();
  // Exactly the limit, with "<" where the refused list used "<=", so the bound itself is still
  // accepted.
  for (size_t i = 0; i < CHANNEL_CHECK_MAX_PATHS; ++i) at.push_back(inside);
  EXPECT_EQ(post_check(Json{{"paths", at}}.dump())["white"], true);
}

// The 100-point page becomes 200 x 200 pixels, two per point. Column 50 is the middle of the inked
// half and column 150 the middle of the bare half, both far from the edge at column 100. The
// tolerance of 8 allows for JPEG loss.
TEST_F(InkRoutes, PressPixelsOnEachSubstrate) {
  const auto path = half_page("half.pdf");
  struct Case {
    const char* substrate;
    std::array<int, 3> ink, ground;
  } cases[] = {
      {"white", {246, 246, 244}, {255, 255, 255}},
      {"black", {235, 235, 232}, {28, 28, 28}},
      {"amber", {240, 237, 231}, {122, 78, 30}},
      {"%23FF8000", {246, 240, 232}, {255, 128, 0}},
  };
  for (const auto& c : cases) {
    auto r = get("/api/preview/press", path.string(), std::string("&h=200&substrate=") + c.substrate);
    ASSERT_EQ(r->status, 200) << c.substrate << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
    const Image img = jpeg(r);
    ASSERT_EQ(img.height, 200);
    ASSERT_EQ(img.width, 200);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(img.row(100)[50 * 3 + k], c.ink[static_cast<size_t>(k)], 8) << c.substrate;
      EXPECT_NEAR(img.row(100)[150 * 3 + k], c.ground[static_cast<size_t>(k)], 8) << c.substrate;
    }
  }
  // Hiding the white ink (names trimmed, repeats merged) leaves the substrate.
  auto r = get("/api/preview/press", path.string(), "&h=200&substrate=black&hide=%20White%20,,White");
  EXPECT_NEAR(jpeg(r).row(100)[50 * 3], 28, 8);
  // Substrate names are case-sensitive and a hex colour needs six digits, so "White" and "#FFF"
  // are both refused.
  EXPECT_EQ(get("/api/preview/press", path.string(), "&substrate=White")->status, 400);
  EXPECT_EQ(get("/api/preview/press", path.string(), "&substrate=%23FFF")->status, 400);
}

// A missing or non-numeric height falls back to 700, and others are limited to 200 to 1600: 50
// becomes 200 and 5000 becomes 1600.
TEST_F(InkRoutes, PressHeightsEtagsAndCache) {
  const auto path = half_page("half.pdf");
  for (auto [query, height] : std::vector<std::pair<std::string, int>>{{"", 700}, {"&h=50", 200}, {"&h=abc", 700}, {"&h=5000", 1600}})
    EXPECT_EQ(jpeg(get("/api/preview/press", path.string(), query)).height, height) << query;
  auto first = get("/api/preview/press", path.string(), "&h=300");
  const std::string etag = first->get_header_value("ETag");
  EXPECT_EQ(etag.rfind("\"", 0), 0u);  // strong
  // The page was already drawn at other heights, yet this request still builds, so plates are kept
  // per height.
  EXPECT_NE(first->get_header_value("Server-Timing").find("desc=\"build\""), std::string::npos);
  EXPECT_EQ(first->get_header_value("Cache-Control"), "private, max-age=0, must-revalidate");
  auto again = get("/api/preview/press", path.string(), "&h=300", {{"If-None-Match", etag}});
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());
  // A new substrate changes the ETag because the picture differs, but the plates come from the
  // cache: the substrate is applied after they are rendered.
  auto other = get("/api/preview/press", path.string(), "&h=300&substrate=green");
  EXPECT_NE(other->get_header_value("ETag"), etag);
  EXPECT_NE(other->get_header_value("Server-Timing").find("desc=\"cache\""), std::string::npos);
  // The per-key locks are dropped once a build is done, so they do not pile up.
  EXPECT_EQ(t_.app().service<PressPlateCache>()->build_locks(), 0u);
}

// Whichever request comes first builds the plates; the other waits or finds them cached, so the
// test holds for either order. Each thread writes its own array element, and both are read after
// the joins, so no lock is needed.
TEST_F(InkRoutes, ConcurrentFirstRequestsBuildOnce) {
  const auto path = half_page("half.pdf");
  std::string sources[2];
  std::thread a([&] { sources[0] = t_.client()->Get("/api/preview/press?h=900&path=" + core::url_encode(path.string()))->get_header_value("Server-Timing"); });
  std::thread b([&] { sources[1] = t_.client()->Get("/api/preview/press?h=900&path=" + core::url_encode(path.string()))->get_header_value("Server-Timing"); });
  a.join();
  b.join();
  const int builds = (sources[0].find("\"build\"") != std::string::npos) + (sources[1].find("\"build\"") != std::string::npos);
  EXPECT_EQ(builds, 1) << sources[0] << " / " << sources[1];
  EXPECT_EQ(t_.app().service<PressPlateCache>()->builds(), 1);
  EXPECT_EQ(t_.app().service<PressPlateCache>()->build_locks(), 0u);
}

TEST_F(InkRoutes, OversizedPagesAnswer422) {
  {  // stored content of 64,000,001 bytes
    QPDF pdf;
    pdf.emptyPDF();
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>");
    // The limit concerns stored bytes, and spaces are the simplest content that is valid but draws
    // nothing.
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, std::string(64000001, ' ')));
    pdf.addPage(pdf.makeIndirectObject(page), false);
    const std::string w_file = (art_ / "dense.pdf").string();  // the writer keeps the pointer until it is done
    QPDFWriter w(pdf, w_file.c_str());

    // With compression on, the run of spaces would shrink to a short stream and its stored length
    // would stay far below the limit.
    w.setCompressStreams(false);
    w.write();
  }
  auto r = get("/api/preview/press", (art_ / "dense.pdf").string());
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(Json::parse(r->body)["error"], tr("err_page_too_dense_for_press_view"));
  EXPECT_EQ(get("/api/preview/seam", (art_ / "dense.pdf").string(), "&view=press")->status, 422);

  PageDef wide;  // 14400 x 100 points: a 1600-pixel plate would hold 368 million pixels
  wide.media = test::Rect{0, 0, 14400, 100};
  wide.content = test::fill_rect_gray(0, 0, 10, 10);
  const auto wide_path = write("wide.pdf", DocDef{{wide}, {}, {}, {}, {}});
  // At 1600 pixels for 100 points the scale is 16, so the plate would be 14400 x 16 = 230,400
  // pixels wide. The status matches the dense page, but the message is that of a failed render.
  r = get("/api/preview/press", wide_path.string(), "&h=1600");
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(Json::parse(r->body)["error"], tr("err_press_render_failed"));
  EXPECT_EQ(get("/api/preview/seam", wide_path.string(), "&strip=0.5&h=3000")->status, 422);
}

// The default strip is 0.15 of the page width: 0.15 x 100 points x 3 pixels = 45 per side, 90 in
// all. A strip of 0.9 is cut to 0.5, giving 2 x 150 = 300. Heights below 300 are raised to 300,
// and marks are on by default, adding two bands of 14 for 328.
TEST_F(InkRoutes, SeamSizesRefusalsAndCache) {
  const auto path = half_page("half.pdf");
  struct Case {
    std::string query;
    int width, height;
  } cases[] = {
      {"&h=300&marks=0", 90, 300},
      {"&h=300", 90, 328},
      {"&h=10&marks=ticks", 90, 328},
      {"&h=300&marks=0&strip=0.9", 300, 300},
      {"&h=300&marks=0&strip=abc", 90, 300},
      {"&h=300&marks=0&view=press", 90, 300},
      {"&h=300&marks=0&aspect=2", 300, 300},  // 0.25 x 2 x 100 / 100 = 0.5
  };
  for (const auto& c : cases) {
    auto r = get("/api/preview/seam", path.string(), c.query);
    ASSERT_EQ(r->status, 200) << c.query << r->body;
    const Image img = jpeg(r);
    EXPECT_EQ(img.width, c.width) << c.query;
    EXPECT_EQ(img.height, c.height) << c.query;
  }
  // The strip of 0.1501 is close enough to the default to share its cache entry. Outside the press
  // view the substrate is not checked, so "White" passes here although the press view refuses it.
  auto r = get("/api/preview/seam", path.string(), "&h=300&strip=0.1501&substrate=White");
  EXPECT_NE(r->get_header_value("Server-Timing").find("desc=\"cache\""), std::string::npos);
  r = get("/api/preview/seam", path.string(), "&h=300&marks=0&view=press&substrate=black");
  EXPECT_NE(r->get_header_value("Server-Timing").find("desc=\"cache\""), std::string::npos);  // plates reused
  EXPECT_EQ(get("/api/preview/seam", path.string(), "&view=side")->status, 400);
  EXPECT_EQ(get("/api/preview/seam", path.string(), "&marks=2")->status, 400);
  EXPECT_EQ(get("/api/preview/seam", path.string(), "&view=press&substrate=White")->status, 400);

  PageDef flat;
  // The page box has no height, so no width-to-height ratio can be formed. Passing an aspect does
  // not avoid the error.
  flat.media = test::Rect{0, 0, 100, 0};
  const auto flat_path = write("flat.pdf", DocDef{{flat}, {}, {}, {}, {}});
  r = get("/api/preview/seam", flat_path.string(), "&aspect=1");
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(Json::parse(r->body)["error"], tr("err_could_not_read_page_size"));
  EXPECT_EQ(get("/api/preview/seam", flat_path.string())->status, 500);
}

TEST_F(InkRoutes, InkCacheFollowsTheFileVersionAndKeepsSixtyFour) {
  const auto path = half_page("white.pdf");
  auto cache = t_.app().service<InkChannelCache>();
  ASSERT_TRUE(cache->page_inks(path));
  // The result holds one list of ink names per page, and index 0 is the first page.
  EXPECT_EQ((*cache->page_inks(path))[0], std::vector<std::string>{"White"});
  // Same modification time: answered from the cache without reading the file.
  const auto mtime = std::filesystem::last_write_time(path);
  // The new content has a different size as well, so an answer from the cache shows that the
  // modification time alone identifies the version.
  write_bytes("white.pdf", "damaged");
  std::filesystem::last_write_time(path, mtime);
  ASSERT_TRUE(cache->page_inks(path));
  // A new version is analysed again (and fails, uncached).
  std::filesystem::last_write_time(path, mtime + std::chrono::seconds(5));
  // Failure is reported as an empty result, not as an exception, for a damaged file and for a
  // missing one alike.
  EXPECT_FALSE(cache->page_inks(path));
  EXPECT_FALSE(cache->page_inks(art_ / "missing.pdf"));
  // Sixty-five different files are one more than the cache holds, so the size stops at 64.
  for (int i = 0; i < 65; ++i) ASSERT_TRUE(cache->page_inks(half_page("f" + std::to_string(i) + ".pdf"))) << i;
  EXPECT_EQ(cache->size(), 64u);
}

TEST_F(InkRoutes, InfoQueuesOneWarmUpPerFileVersion) {
  auto sources = t_.app().service<PreviewSources>();
  std::mutex mu;
  std::vector<std::function<void()>> queued;
  std::vector<std::vector<std::string>> warmed;
  bool accept = true;
  // The hook stores tasks without running them, so the test decides when a warm-up finishes. It is
  // called on a server thread, hence the mutex.
  sources->submit = [&](std::function<void()> task) {
    std::lock_guard<std::mutex> g(mu);
    if (!accept) return false;
    queued.push_back(std::move(task));
    return true;
  };
  sources->prerender_all = [&](const std::filesystem::path&, const std::vector<std::string>& raws, const std::string& mode,
                               int page) {
    EXPECT_EQ(mode, "ink");
    EXPECT_EQ(page, 0);
    warmed.push_back(raws);
  };
  const auto path = half_page("white.pdf");
  ASSERT_EQ(get("/api/preview/info", path.string())->status, 200);
  ASSERT_EQ(get("/api/preview/info", path.string())->status, 200);
  // The second request finds a warm-up for the same file version still pending and adds none.
  ASSERT_EQ(queued.size(), 1u);
  // Running the task calls prerender_all and then clears the pending mark, which lets the next
  // request queue another.
  queued[0]();
  EXPECT_EQ(warmed, (std::vector<std::vector<std::string>>{{"White"}}));
  ASSERT_EQ(get("/api/preview/info", path.string())->status, 200);
  EXPECT_EQ(queued.size(), 2u);  // the first one finished
  // A refused task must not leave a pending mark behind. Otherwise the later request for other.pdf
  // would queue nothing and the count would stay at 2.
  accept = false;
  const auto other = half_page("other.pdf");
  ASSERT_EQ(get("/api/preview/info", other.string())->status, 200);  // a full queue costs nothing
  accept = true;
  ASSERT_EQ(get("/api/preview/info", other.string())->status, 200);
  EXPECT_EQ(queued.size(), 3u);
}

TEST_F(InkRoutes, SeamPreviewRendersThePreparedSourceAndDeletesItsCopy) {
  const auto path = half_page("half.pdf");
  const auto copy = t_.base_dir() / "prepared.pdf";
  std::set<std::string> asked;
  // This hook stands in for the preview pipeline. It names the copy both as the file to render and
  // as the file to delete afterwards, and the route must remove it once the picture is made.
  t_.app().service<PreviewSources>()->prepared_source = [&](const std::filesystem::path& p, int page,
                                                            const std::set<std::string>& hide, const std::string& mode,
                                                            bool allow_proxy) {
    EXPECT_EQ(mode, "ink");
    EXPECT_TRUE(allow_proxy);
    asked = hide;
    std::filesystem::copy_file(p, copy, std::filesystem::copy_options::overwrite_existing);
    return RenderSource{copy, std::nullopt, page, copy};
  };
  // The copy still contains the white ink although hide names it. The picture therefore shows that
  // the route passes the names on and renders what it is given.
  auto r = get("/api/preview/seam", path.string(), "&h=300&marks=0&mode=ink&hide=White");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(asked, std::set<std::string>{"White"});
  EXPECT_FALSE(std::filesystem::exists(copy));
  // The right strip shows the unpainted right half, the left strip the white ink's alternate red.
  const Image img = jpeg(r);
  // Each strip is 45 pixels wide, so column 10 lies in the right strip and column 60 in the left
  // one. Offset 1 is green, which tells white paper (255) from red ink (0); the red channel would
  // be 255 in both.
  EXPECT_NEAR(img.row(150)[10 * 3 + 1], 255, 8);
  EXPECT_NEAR(img.row(150)[60 * 3 + 1], 0, 8);
}


TEST_F(InkRoutes, SeamPreviewHidesInksThroughThePreviewPipeline) {
  // No hooks set by the test: the running program's own preview pipeline prepares the source.
  const auto path = half_page("half.pdf");
  auto shown = get("/api/preview/seam", path.string(), "&h=300&marks=0&mode=ink");
  ASSERT_EQ(shown->status, 200) << shown->body;
  auto hidden = get("/api/preview/seam", path.string(), "&h=300&marks=0&mode=ink&hide=White");
  ASSERT_EQ(hidden->status, 200) << hidden->body;
  EXPECT_NEAR(jpeg(shown).row(150)[60 * 3 + 1], 0, 8);     // the left strip: the white ink's alternate red
  EXPECT_NEAR(jpeg(hidden).row(150)[60 * 3 + 1], 255, 8);  // hidden: the bare page
  // Cleaning up after the render may remove a prepared copy, but never the artwork itself.
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tollmark::preview::ink_channels
