#define POINTERHOLDER_TRANSITION 4
// Page previews and detail zooms through HTTP on PDFs built here: refusals, sizes, entity tags,
// the cache sources, hidden inks and layers, proxies of heavy pages, the warm-up.
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/app.hpp"
#include "preview/render/image_codec.hpp"
#include "preview/render/preview_cache.hpp"
#include "preview/render/proxy_store.hpp"
#include "preview/render/warm_up.hpp"
#include "support/pdf_builder.hpp"
#include "support/setup_done.hpp"
#include "support/test_app.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/headless_browser.hpp"

namespace tollmark::preview {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

class PreviewRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    art_ = t_.base_dir() / "art";
    fs::create_directories(art_);
    test::mark_setup_done(t_.app());
    t_.app().settings.set("art_folders", Json::array({art_.string()}));
    t_.start();
    cli_ = t_.client();
  }
  httplib::Result get(const std::string& route, httplib::Params params, httplib::Headers headers = {}) {
    return cli_->Get(route, params, headers);
  }
  httplib::Result preview(const fs::path& pdf, httplib::Params more = {}, httplib::Headers headers = {}) {
    more.emplace("path", pdf.string());
    return get("/api/preview", more, headers);
  }
  // A refusal's sentence and code ("" when it is no JSON error).
  static std::string error_of(const httplib::Result& r) {
    const auto j = Json::parse(r ? r->body : "", nullptr, false);
    return j.is_object() && j.value("error", Json()).is_string() ? j["error"].get<std::string>() : "";
  }
  static std::string code_of(const httplib::Result& r) {
    const auto j = Json::parse(r ? r->body : "", nullptr, false);
    return j.is_object() && j.value("code", Json()).is_string() ? j["code"].get<std::string>() : "";
  }
  Image image_of(const httplib::Result& r) {
    EXPECT_TRUE(r);
    auto img = decode_image_rgb(r->body);
    EXPECT_TRUE(img.has_value());
    return img ? *img : Image();
  }
  // The page's render source once the background build of its proxy has ended (or after 30 s).
  std::pair<fs::path, int> proxy_when_built(const fs::path& pdf) {
    auto& store = *t_.app().service<ProxyStore>();
    std::pair<fs::path, int> source{pdf, 0};
    for (int i = 0; i < 600 && source.first == pdf; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      source = store.source(pdf, 0, ProxyStore::Ask::Look);
    }
    return source;
  }
  // Mean of the RGB channels over the image's middle.
  static double centre_mean(const Image& img) {
    double sum = 0;
    int n = 0;
    for (int y = img.height / 3; y < img.height * 2 / 3; ++y)
      for (int x = img.width / 3; x < img.width * 2 / 3; ++x, ++n)
        for (int c = 0; c < 3; ++c) sum += img.row(y)[x * 3 + c] / 3.0;
    return n ? sum / n : 0;
  }

  test::TestApp t_;
  fs::path art_;
  std::unique_ptr<httplib::Client> cli_;
};

test::PageDef black_page(double w = 612, double h = 792) {
  test::PageDef p;
  p.media = test::Rect{0, 0, w, h};
  p.content = test::fill_rect_gray(0, 0, w, h, 0.0);
  return p;
}

// The refusals of an API route are JSON, each a short sentence with its code, as every other API
// route's (the pages that show the images look at the status alone).
TEST_F(PreviewRoutes, RefusalsComeAsShortSentencesWithTheirCodes) {
  auto pdf = test::one_page_pdf(art_ / "a.pdf", black_page());
  auto outside = test::one_page_pdf(t_.base_dir() / "outside.pdf", black_page());
  fs::create_directories(art_ / "folder.pdf");
  struct Case {
    const char* route;
    std::string path;
    int status;
    std::string body;
    std::string code;
  } cases[] = {
      {"/api/preview", "", 400, "No path", "no_path"},
      {"/api/preview", outside.string(), 403, "Not in art folder", "not_in_art_folder"},
      {"/api/preview", (t_.base_dir() / "missing.pdf").string(), 403, "Not in art folder", "not_in_art_folder"},
      {"/api/preview", (art_ / "missing.pdf").string(), 404, "Not found", "not_found"},
      {"/api/preview", (art_ / "folder.pdf").string(), 404, "Not found", "not_found"},
      {"/api/preview/detail", "", 400, "No path", "no_path"},
      {"/api/preview/detail", outside.string(), 403, "Not in art folder", "not_in_art_folder"},
      {"/api/preview/detail", (art_ / "folder.pdf").string(), 404, "Not found", "not_found"},
      {"/api/preview/detail", pdf.string(), 400, "Bad region", "bad_region"},
  };
  for (const auto& c : cases) {
    auto r = get(c.route, {{"path", c.path}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.route << " " << c.path;
    EXPECT_EQ(error_of(r), c.body) << c.route << " " << c.path << ": " << r->body;
    EXPECT_EQ(code_of(r), c.code) << c.route << " " << c.path << ": " << r->body;
  }
  // A damaged file is a render error, not a crash, and leaves nothing cached.
  test::write_file(art_ / "broken.pdf", "%PDF-1.7 nothing more");
  auto broken = preview(art_ / "broken.pdf");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 500);
  EXPECT_EQ(error_of(broken).rfind("Render error: ", 0), 0u) << broken->body;
  EXPECT_EQ(code_of(broken), "render_error") << broken->body;

  // Without the rasteriser even a cached image is refused.
  ASSERT_EQ(preview(pdf)->status, 200);
  t_.app().rasteriser_available = false;
  auto r = preview(pdf);
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(error_of(r).find("not available"), std::string::npos) << r->body;
}

TEST_F(PreviewRoutes, BucketsThumbnailsTagsAndSources) {
  auto letter = test::one_page_pdf(art_ / "letter.pdf", black_page());
  auto wide = test::one_page_pdf(art_ / "wide.pdf", black_page(1000, 250));
  auto banner = test::one_page_pdf(art_ / "banner.pdf", black_page(60000, 1000));
  struct Case {
    fs::path pdf;
    std::string h;
    int height;
  } cases[] = {
      {letter, "", 500},   {letter, "abc", 500}, {letter, "501", 900}, {letter, "1000", 1400},
      {wide, "2000", 1400},  // 2000 x 8000 is over 12 Mpx; the bucket below fits
      {banner, "500", 447},  // even the smallest bucket keeps to 12 Mpx: sqrt(12e6 / 60)
  };
  for (const auto& c : cases) {
    httplib::Params p;
    if (!c.h.empty()) p.emplace("h", c.h);
    auto r = preview(c.pdf, p);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(image_of(r).height, c.height) << c.pdf << " h=" << c.h;
    EXPECT_LE(static_cast<long long>(image_of(r).width) * image_of(r).height, 12000000);
  }

  auto first = preview(letter, {{"h", "2000"}});
  EXPECT_NE(first->get_header_value("Server-Timing").find("source;desc=\"render\""), std::string::npos);
  const std::string etag = first->get_header_value("ETag");
  EXPECT_EQ(etag.rfind("W/\"", 0), 0u);
  EXPECT_EQ(first->get_header_value("Cache-Control"), "private, max-age=0, must-revalidate");
  auto again = preview(letter, {{"h", "2000"}});
  EXPECT_EQ(again->get_header_value("Server-Timing"), "total;dur=0, source;desc=\"cache\"");
  EXPECT_EQ(again->get_header_value("ETag"), etag);
  auto not_modified = preview(letter, {{"h", "2000"}}, {{"If-None-Match", etag}});
  EXPECT_EQ(not_modified->status, 304);
  EXPECT_TRUE(not_modified->body.empty());
  EXPECT_EQ(preview(letter, {{"h", "2000"}}, {{"If-None-Match", "*"}})->status, 304);
  EXPECT_NE(preview(letter, {{"h", "1400"}})->get_header_value("ETag"), etag);

  // Thumbnails: shrunk from the cached 500 bucket, then from memory; after a restart of the
  // memory cache, from disk.
  auto thumb = preview(letter, {{"h", " Thumb "}});
  EXPECT_NE(thumb->get_header_value("Server-Timing").find("\"derived\""), std::string::npos);
  Image t = image_of(thumb);
  EXPECT_EQ(std::max(t.width, t.height), 64);
  EXPECT_NE(preview(letter, {{"h", "thumb"}})->get_header_value("Server-Timing").find("\"cache\""), std::string::npos);
  auto other = test::one_page_pdf(art_ / "other.pdf", black_page(800, 400));
  auto rendered = preview(other, {{"h", "thumb"}});
  EXPECT_NE(rendered->get_header_value("Server-Timing").find("\"render\""), std::string::npos);
  EXPECT_EQ(image_of(rendered).width, 64);
  EXPECT_EQ(image_of(rendered).height, 32);

  // A rewritten file gets a new tag and the old one no longer matches.
  test::one_page_pdf(letter, black_page(612, 700));
  test::set_age(letter, 3600);  // a modification time surely not the first one's
  auto fresh = preview(letter, {{"h", "2000"}}, {{"If-None-Match", etag}});
  EXPECT_EQ(fresh->status, 200);
  EXPECT_NE(fresh->get_header_value("ETag"), etag);
  EXPECT_NE(fresh->get_header_value("Server-Timing").find("\"render\""), std::string::npos);
}

TEST_F(PreviewRoutes, UnusableCacheFolderOnlyCostsDiskHits) {
  test::write_file(t_.base_dir() / "PreviewCache", "a file where the cache folder belongs");
  auto pdf = test::one_page_pdf(art_ / "t.pdf", black_page(800, 400));
  auto first = preview(pdf, {{"h", "thumb"}});
  ASSERT_EQ(first->status, 200) << first->body;
  EXPECT_NE(first->get_header_value("Server-Timing").find("\"render\""), std::string::npos);
  EXPECT_EQ(preview(pdf, {{"h", "thumb"}})->get_header_value("Server-Timing"), "total;dur=0, source;desc=\"cache\"");
  EXPECT_TRUE(fs::is_regular_file(t_.base_dir() / "PreviewCache"));
}

TEST_F(PreviewRoutes, HiddenSeparationsLayersAndInksShowWhite) {
  struct Alt {
    const char* space;
    std::vector<double> full;
  } alts[] = {{"DeviceRGB", {}}, {"DeviceCMYK", {0, 0, 0, 1}}, {"DeviceGray", {0}}};
  for (const auto& a : alts) {
    test::PageDef p;
    test::SpotDef s;
    s.ink = "Spot 1";
    s.alternate = {0, 0, 0};
    s.alternate_space = a.space;
    s.alternate_components = a.full;
    p.spots = {s};
    p.content = test::fill_rect_spot("/CS0", 0, 0, 612, 792);
    auto pdf = test::one_page_pdf(art_ / (std::string("sep-") + a.space + ".pdf"), p);
    EXPECT_LT(centre_mean(image_of(preview(pdf))), 40) << a.space;
    for (const char* mode : {"separation", "ink"}) {
      auto hidden = preview(pdf, {{"hide", " Spot1 ,, "}, {"mode", mode}});
      if (std::string(mode) == "ink") hidden = preview(pdf, {{"hide", "Spot 1"}, {"mode", mode}});
      ASSERT_EQ(hidden->status, 200) << hidden->body;
      EXPECT_GT(centre_mean(image_of(hidden)), 245) << a.space << " " << mode;
    }
  }
  test::DocDef doc;
  doc.layers = {test::LayerDef{"Art", false, false}};
  test::PageDef p;
  p.layers = {0};
  p.content = test::in_layer(0, test::fill_rect_gray(0, 0, 612, 792));
  doc.pages = {p};
  test::build_pdf(doc, art_ / "layers.pdf");
  EXPECT_LT(centre_mean(image_of(preview(art_ / "layers.pdf"))), 40);
  EXPECT_GT(centre_mean(image_of(preview(art_ / "layers.pdf", {{"hide", "Art"}, {"mode", "ocg"}}))), 245);
}

TEST_F(PreviewRoutes, AHiddenLayerStaysHiddenWhateverItsUsageSays) {
  test::DocDef doc;
  // Shown on screen by its usage, as the program's own plate groups are; the second is off by default.
  doc.layers = {test::LayerDef{"White", false, false, true}, test::LayerDef{"Varnish", true, false, true}};
  test::PageDef p;
  p.layers = {0, 1};
  p.content = test::in_layer(0, test::fill_rect_gray(0, 0, 306, 792)) + test::in_layer(1, test::fill_rect_gray(306, 0, 306, 792));
  doc.pages = {p};
  test::build_pdf(doc, art_ / "usage.pdf");
  auto half_mean = [&](const Image& img, bool left) {
    Image half = img;
    half.width = img.width / 2;
    half.pixels.clear();
    for (int y = 0; y < img.height; ++y)
      for (int x = left ? 0 : img.width - half.width; x < (left ? half.width : img.width); ++x)
        for (int c = 0; c < 3; ++c) half.pixels.push_back(img.row(y)[x * 3 + c]);
    return centre_mean(half);
  };
  const Image shown = image_of(preview(art_ / "usage.pdf"));
  EXPECT_LT(half_mean(shown, true), 40);
  EXPECT_LT(half_mean(shown, false), 40);  // its usage outranks the default configuration
  for (const char* hide : {"White", "White,Varnish"}) {
    const Image hidden = image_of(preview(art_ / "usage.pdf", {{"hide", hide}, {"mode", "ocg"}}));
    EXPECT_GT(half_mean(hidden, true), 245) << hide;
    if (std::string(hide) == "White") {
      EXPECT_LT(half_mean(hidden, false), 40);  // an untouched group as it was
    } else {
      EXPECT_GT(half_mean(hidden, false), 245);
    }
  }
  // The artwork itself keeps its usage entries.
  EXPECT_NE(test::read_file(art_ / "usage.pdf")->find("/ViewState"), std::string::npos);
}

TEST_F(PreviewRoutes, APasswordProtectedPdfIsARenderErrorNotABlankPage) {
  const auto locked = art_ / "locked.pdf";
  fs::copy_file(fs::path(TOLLMARK_CORPUS_DIR) / "libreoffice-writer-password.pdf", locked);
  for (const char* h : {"500", "thumb", "2000"}) {
    auto r = preview(locked, {{"h", h}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500) << h;
    EXPECT_EQ(error_of(r).rfind("Render error: ", 0), 0u) << h << ": " << r->body;
    EXPECT_NE(error_of(r).find("password"), std::string::npos) << r->body;
  }
  auto detail = get("/api/preview/detail", {{"path", locked.string()}, {"vh", "1600"}, {"x0", "0"}, {"y0", "0"}, {"x1", "64"}, {"y1", "64"}});
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->status, 500) << detail->body;
  EXPECT_EQ(t_.app().service<PreviewMemoryCache>()->size(), 0u);

  // Encrypted with an owner password only: it opens without one and previews as usual.
  const auto plain = test::one_page_pdf(art_ / "plain.pdf", black_page());
  {
    QPDF pdf;
    pdf.processFile(plain.c_str());
    const std::string out = (art_ / "owner-only.pdf").string();  // the writer keeps the name's pointer
    QPDFWriter w(pdf, out.c_str());
    w.setR6EncryptionParameters("", "owner", true, false, false, false, false, false, qpdf_r3p_full, true);
    w.write();
  }
  auto r = preview(art_ / "owner-only.pdf");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_LT(centre_mean(image_of(r)), 40);
}

TEST_F(PreviewRoutes, PlateStreamsAreStrippedCustomerContentStays) {
  test::PageDef p;
  test::SpotDef plate;
  plate.resource = "/CS_Spot1";
  plate.ink = "White";
  plate.alternate = {0, 0, 0};  // a plate that would paint black over the art
  p.spots = {plate};
  p.media = test::Rect{0, 0, 600, 600};
  // The customer's stream only mentions the plate name in a comment and a lookalike name.
  p.content = "% drawn under /CS_Spot1\n" + test::fill_rect_gray(0, 0, 300, 600) + "/CS_Spot12 BMC EMC\n";
  p.more_contents = {test::fill_rect_spot("/CS_Spot1", 300, 0, 300, 600)};
  auto pdf = test::one_page_pdf(art_ / "plates.pdf", p);
  Image img = image_of(preview(pdf));
  ASSERT_EQ(img.height, 500);
  auto at = [&](int x, int y) { return img.row(y)[x * 3]; };
  EXPECT_LT(at(img.width / 4, 250), 40);       // the customer's art
  EXPECT_GT(at(img.width * 3 / 4, 250), 245);  // the plate is gone
}

// A 900 x 600 pt page filled by a 6000 x 4000 px image: heavy enough for a proxy.
test::PageDef photo_page() {
  test::PageDef p;
  test::ImageDef img;
  img.width_px = 6000;
  img.height_px = 4000;
  p.image = img;
  p.media = test::Rect{0, 0, 900, 600};
  p.content = test::draw_image("/Im0", 0, 0, 900, 600);
  return p;
}

TEST_F(PreviewRoutes, HeavyImagePageGetsItsProxyInTheBackground) {
  auto pdf = test::one_page_pdf(art_ / "photo.pdf", photo_page());
  auto first = preview(pdf, {{"h", "2000"}});
  ASSERT_EQ(first->status, 200) << first->body;
  EXPECT_EQ(image_of(first).height, 2000);
  auto& store = *t_.app().service<ProxyStore>();
  const auto source = proxy_when_built(pdf);
  ASSERT_NE(source.first, pdf);
  EXPECT_EQ(source.first.parent_path(), t_.base_dir() / "PreviewCache" / "proxies");
  EXPECT_LT(fs::file_size(source.first), fs::file_size(pdf) / 4);
  // From the proxy a page is never rendered above 1400 (a hide set makes a key not yet cached).
  auto from_proxy = preview(pdf, {{"h", "2000"}, {"hide", "None"}});
  ASSERT_EQ(from_proxy->status, 200);
  EXPECT_EQ(image_of(from_proxy).height, 1400);
  // A light page is remembered as having no proxy.
  auto light = test::one_page_pdf(art_ / "light.pdf", black_page());
  EXPECT_EQ(store.source(light, 0, ProxyStore::Ask::Wait).first, light);
  EXPECT_EQ(store.source(light, 5, ProxyStore::Ask::Wait).first, light);
}

// A heavy page whose image bytes lie in the file as they are (no compression), so that a copy can
// differ from it in the middle only.
fs::path uncompressed_photo(const fs::path& at) {
  const fs::path packed = test::one_page_pdf(at.parent_path() / ("packed-" + at.filename().string()), photo_page());
  QPDF pdf;
  pdf.processFile(packed.c_str());
  QPDFWriter w(pdf, at.c_str());
  w.setStreamDataMode(qpdf_s_uncompress);
  w.write();
  fs::remove(packed);
  return at;
}

TEST_F(PreviewRoutes, FilesAlikeInSizeHeadAndTailDoNotShareAProxy) {
  const fs::path first = uncompressed_photo(art_ / "first.pdf");
  std::string bytes = *test::read_file(first);
  ASSERT_GT(bytes.size(), 20'000'000u);
  // The second file: the same bytes but for a white band of image rows in the middle.
  const size_t band = 1'200'000;
  std::fill(bytes.begin() + static_cast<long>(bytes.size() / 2 - band / 2),
            bytes.begin() + static_cast<long>(bytes.size() / 2 + band / 2), '\xff');
  const fs::path second = art_ / "second.pdf";
  test::write_file(second, bytes);
  ASSERT_EQ(fs::file_size(first), fs::file_size(second));

  ASSERT_EQ(preview(first, {{"h", "2000"}})->status, 200);
  ASSERT_NE(proxy_when_built(first).first, first);
  auto& store = *t_.app().service<ProxyStore>();
  EXPECT_EQ(store.source(second, 0, ProxyStore::Ask::Look).first, second);  // no proxy of its own yet
  const Image img = image_of(preview(second));
  double middle = 0;
  for (int x = 0; x < img.width; ++x) middle += img.row(img.height / 2)[x * 3];
  EXPECT_GT(middle / img.width, 200) << "the second file shows the first one's content";
}

TEST_F(PreviewRoutes, DetailRegionsCapsAndTags) {
  auto pdf = test::one_page_pdf(art_ / "d.pdf", black_page(600, 800));
  struct Case {
    std::string vh, x0, y0, x1, y1;
    int status;
    std::string region;
    int width, height;
  } cases[] = {
      {"1600", "10", "20", "100", "90", 200, "1600,0,0", 128, 128},
      {"1600", "1100", "0", "1300", "64", 200, "1600,1088,0", 112, 64},  // snapped, then cut at the page edge (1200 px)
      {"1600", "1300", "0", "1400", "64", 400, "", 0, 0},               // wholly right of the page
      {"1600", "0", "0", "2000", "2000", 400, "", 0, 0},                // above the pixel budget
      {"abc", "0", "0", "64", "64", 400, "", 0, 0},
      {"1600", "5", "5", "5", "9", 400, "", 0, 0},
  };
  for (const auto& c : cases) {
    auto r = get("/api/preview/detail", {{"path", pdf.string()}, {"vh", c.vh}, {"x0", c.x0}, {"y0", c.y0}, {"x1", c.x1}, {"y1", c.y1}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.vh << " " << c.x0 << " " << r->body;
    if (c.status != 200) continue;
    EXPECT_EQ(r->get_header_value("X-Detail-Region"), c.region);
    Image img = image_of(r);
    EXPECT_EQ(img.width, c.width);
    EXPECT_EQ(img.height, c.height);
    const std::string etag = r->get_header_value("ETag");
    auto again = get("/api/preview/detail", {{"path", pdf.string()}, {"vh", c.vh}, {"x0", c.x0}, {"y0", c.y0}, {"x1", c.x1}, {"y1", c.y1}},
                     {{"If-None-Match", etag}});
    EXPECT_EQ(again->status, 304);
    EXPECT_EQ(again->get_header_value("X-Detail-Region"), c.region);
  }
  auto off = get("/api/preview/detail", {{"path", pdf.string()}, {"vh", "1600"}, {"x0", "1300"}, {"y0", "0"}, {"x1", "1400"}, {"y1", "64"}});
  EXPECT_EQ(error_of(off), "Region is off the page") << off->body;
  EXPECT_EQ(code_of(off), "region_off_page") << off->body;

  // A page whose image has 1600 px of height is never zoomed finer than that.
  test::PageDef p;
  test::ImageDef img;
  img.width_px = 1200;
  img.height_px = 1600;
  p.image = img;
  p.media = test::Rect{0, 0, 600, 800};
  p.content = test::draw_image("/Im0", 0, 0, 600, 800);
  auto photo = test::one_page_pdf(art_ / "photo.pdf", p);
  auto capped = get("/api/preview/detail", {{"path", photo.string()}, {"vh", "3200"}, {"x0", "128"}, {"y0", "128"}, {"x1", "256"}, {"y1", "256"}});
  ASSERT_EQ(capped->status, 200) << capped->body;
  EXPECT_EQ(capped->get_header_value("X-Detail-Region"), "1600,64,64");
  EXPECT_EQ(image_of(capped).width, 64);
}

TEST_F(PreviewRoutes, WarmUpFillsTheMemoryCache) {
  test::PageDef p;
  test::SpotDef a, b;
  a.resource = "/CS0";
  a.ink = "White";
  b.resource = "/CS1";
  b.ink = "Varnish";
  p.spots = {a, b};
  p.content = test::fill_rect_spot("/CS0", 0, 0, 300, 300) + test::fill_rect_spot("/CS1", 300, 300, 300, 300);
  auto pdf = test::one_page_pdf(art_ / "w.pdf", p);
  EXPECT_EQ(warm_up_combinations({"White", "Varnish"}),
            (std::vector<std::vector<std::string>>{{"White"}, {"Varnish"}, {"Varnish", "White"}}));
  EXPECT_EQ(warm_up_combinations({"a", "b", "c", "d", "e"}).size(), 0u);
  EXPECT_EQ(warm_up_combinations({"a", "b", "c", "d"}).size(), 15u);
  auto& cache = *t_.app().service<PreviewMemoryCache>();
  prerender_all(t_.app(), pdf.string(), {"White", " , ", "Varnish"}, "separation");
  EXPECT_EQ(cache.size(), 1u + 7u - 3u);  // equal unions share an entry
  for (auto hide : {std::string("White"), std::string("White,Varnish")}) {
    auto r = preview(pdf, {{"hide", hide}, {"mode", "separation"}});
    EXPECT_EQ(r->get_header_value("Server-Timing"), "total;dur=0, source;desc=\"cache\"") << hide;
  }
  EXPECT_EQ(preview(pdf)->get_header_value("Server-Timing"), "total;dur=0, source;desc=\"cache\"");
}

// The dashboard's art-folder list in headless Chromium: each PDF shows its thumbnail from the
// preview route, without script errors.
TEST_F(PreviewRoutes, DashboardListsThumbnails) {
  if (test::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  test::one_page_pdf(art_ / "cup.pdf", black_page());
  const auto r = test::dump_dom(t_.port(), "/", 8000);
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  EXPECT_EQ(r.out.find("data-script-errors=\""), std::string::npos) << r.out.substr(0, 2000);
  EXPECT_NE(r.out.find("class=\"art-thumb\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("h=thumb"), std::string::npos);
}

}  // namespace
}  // namespace tollmark::preview
