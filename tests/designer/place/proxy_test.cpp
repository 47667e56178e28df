// Library proxies through HTTP: sizes of image and PDF proxies, one live job per proxy, failure
// markers, new versions of pinned files, and items that are gone or lie outside the pinned folders.
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "designer/place/job_runner.hpp"
#include "designer/place/library.hpp"
#include "designer/place/uploads_fixture.hpp"
#include "place_fixture.hpp"
#include "jobs/art_folders/art_scanner.hpp"
#include "support/eventually.hpp"
#include "support/pdf_builder.hpp"

namespace tollmark::test {
namespace {

// The defaults stand for a reply that is no PNG: width 0 and colour type -1 match nothing the
// tests expect, so an error body fails their checks.
struct PngFacts {
  int width = 0, height = 0, colour_type = -1;
};
PngFacts png_facts(const std::string& png) {
  // A PNG has its width at bytes 16 to 19, its height at 20 to 23 and its colour type at 25, so 26
  // bytes are the least that can be read here. The compare starts at 1 because byte 0 of the
  // signature is not a letter.
  if (png.size() < 26 || png.compare(1, 3, "PNG") != 0) return {};
  auto be32 = [&](size_t at) {
    // Without the casts a signed char of 0x80 or more would be sign-extended and spoil the higher
    // bytes. Bytes 00 00 08 00 give 8 << 8 = 2048.
    return (static_cast<uint8_t>(png[at]) << 24) | (static_cast<uint8_t>(png[at + 1]) << 16) |
           (static_cast<uint8_t>(png[at + 2]) << 8) | static_cast<uint8_t>(png[at + 3]);
  };
  return {static_cast<int>(be32(16)), static_cast<int>(be32(20)), static_cast<uint8_t>(png[25])};
}

class ProxyTest : public UploadsTest {
 protected:
  void SetUp() override {
    UploadsTest::SetUp();
    jobs::ArtScanner::Options o;
    o.scanner_thread = false;
    app().service<jobs::ArtScanner>()->set_options(o);
    // A sibling of the base directory, not a folder in it: /x/t gives /x/t-art. TearDown therefore
    // removes it by itself.
    art_ = ta_.base_dir().parent_path() / (ta_.base_dir().filename().string() + "-art");
    fs::create_directories(art_);
    app().settings.set("art_folders", Json::array({art_.string()}));
  }
  void TearDown() override {
    // A failed ASSERT can end a test before its own release(). The held job waits on members of
    // this fixture, so it must be let go before they are destroyed.
    release();
    std::error_code ec;
    fs::remove_all(art_, ec);
  }
  std::string proxy_path(const std::string& item_id) { return "/api/designer/library/" + item_id + "/proxy"; }
  // Asks for the proxy until the answer is no longer 202; that answer.
  JsonReply settled_proxy(const std::string& item_id) {
    JsonReply r;
    // The first request may itself queue the job; the later ones poll it. The last reply is kept
    // whatever its status, so 404 and 422 also end the wait and callers must check for 200. After
    // a timeout the 202 is returned with the failure recorded.
    EXPECT_TRUE(eventually([&] {
      r = call("GET", proxy_path(item_id));
      return r.status != 202;
    }, 30));
    return r;
  }
  std::string job_state(const std::string& job) {
    return call("GET", "/api/designer/jobs/" + job).body.value("state", "");
  }
  // Holds the designer worker until release() so that jobs queue up behind it.
  void hold_worker() {
    designer::place_submit(app(), "hold", [this](const designer::JobProgress&) {
      std::unique_lock lk(hold_mu_);
      // The predicate covers a release() that comes before the worker gets here. As released_ is
      // never set back, a fixture can hold the worker only once.
      hold_cv_.wait(lk, [this] { return released_; });
      return Json(nullptr);
    });
  }
  void release() {
    {
      // The flag changes under the mutex; otherwise the notify could fall between the worker's
      // check of the predicate and its sleep, and be lost.
      std::lock_guard lk(hold_mu_);
      released_ = true;
    }
    hold_cv_.notify_all();
  }

  fs::path art_;
  std::mutex hold_mu_;
  std::condition_variable hold_cv_;
  bool released_ = false;
};

TEST_F(ProxyTest, ImageProxiesFitIntoTheirBoxAndAreNeverEnlarged) {
  struct Case {
    int w, h, out_w, out_h;
  };
  // Halving 2048 x 1025 gives a height of 512.5, expected as 512. 800 x 600 already fits and
  // stays. 3000 x 1 would shrink to a third of a row, but a side never drops below 1.
  for (const Case& c : {Case{2048, 1025, 1024, 512}, Case{800, 600, 800, 600}, Case{3000, 1, 1024, 1}}) {
    auto item = upload_whole(png_bytes(c.w, c.h), "p.png");
    ASSERT_EQ(item.status, 200) << item.raw;
    auto r = settled_proxy(item.body["id"]);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.headers.find("Content-Type")->second, "image/png");
    const auto facts = png_facts(r.raw);
    EXPECT_EQ(facts.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(facts.height, c.out_h) << c.w << "x" << c.h;
    EXPECT_EQ(facts.colour_type, 2) << "RGB without alpha";
    // The listing now reads it ready.
    EXPECT_EQ(finish(item.body["id"].get<std::string>().substr(2)).body["proxy"], "ready");
  }
}

TEST_F(ProxyTest, PdfProxiesShowPageOneAtTwoThousandPixelsOnATransparentGround) {
  if (!app().rasteriser_available) GTEST_SKIP() << "no rasteriser";
  PageDef page;
  page.content = fill_rect_gray(0, 0, 100, 100);
  pages_pdf(art_ / "letter.pdf", 2, page);
  const std::string id = designer::place_pinned_id((art_ / "letter.pdf").string());
  auto first = call("GET", proxy_path(id));
  ASSERT_EQ(first.status, 202) << first.raw;
  // A second request while the job is queued or running gets the same job.
  auto second = call("GET", proxy_path(id));
  // The job may have finished between the two requests; the answer is then the picture, with no
  // job to compare.
  if (second.status == 202) {
    EXPECT_EQ(second.body["job"], first.body["job"]);
  }
  auto r = settled_proxy(id);
  ASSERT_EQ(r.status, 200) << r.raw;
  const auto facts = png_facts(r.raw);
  EXPECT_EQ(facts.height, 2048);
  // A letter page is 8.5 x 11, so the width is 2048 * 8.5 / 11 = 1582.5; the tolerance accepts
  // either rounding.
  EXPECT_NEAR(facts.width, 1583, 1);
  EXPECT_EQ(facts.colour_type, 6) << "RGBA";
  const Json listed = call("GET", "/api/designer/library").body["pinned"][0];
  EXPECT_EQ(listed["proxy"], "ready");

  // The file saved again: a new version, so a new proxy under a new name.
  struct stat st {};
  ::stat((art_ / "letter.pdf").c_str(), &st);
  // Only the modification time moves, by at least nine seconds; the bytes and the access time
  // stay. The new time alone must make a new version.
  const timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 10, 0}};
  ::utimensat(AT_FDCWD, (art_ / "letter.pdf").c_str(), later, 0);
  auto again = call("GET", proxy_path(id));
  EXPECT_EQ(again.status, 202) << again.raw;
  EXPECT_NE(again.body.value("job", ""), first.body["job"].get<std::string>());
  // The second job must have written its file before the count. Two files mean that the first
  // version's proxy is still there.
  EXPECT_EQ(settled_proxy(id).status, 200);
  size_t proxies = 0;
  for (const auto& e : fs::directory_iterator(data_root() / "proxies")) proxies += e.path().extension() == ".png";
  EXPECT_EQ(proxies, 2u);
}

TEST_F(ProxyTest, AFailedProxyLeavesAMarkerAndIsNotTriedAgain) {
  std::ofstream(art_ / "broken.pdf") << "%PDF-1.4\nnot a pdf at all\n";
  const std::string id = designer::place_pinned_id((art_ / "broken.pdf").string());
  auto first = call("GET", proxy_path(id));
  ASSERT_EQ(first.status, 202) << first.raw;
  ASSERT_TRUE(eventually([&] { return job_state(first.body["job"]) == "failed"; }, 30));
  EXPECT_EQ(call("GET", "/api/designer/jobs/" + first.body["job"].get<std::string>()).body["error"],
            (Json{{"code", "unreadable"}}));
  // An immediate 422 instead of another 202 shows that the failure was remembered and no new job
  // was queued.
  auto r = call("GET", proxy_path(id));
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body["field"], "item");
  EXPECT_EQ(r.body["code"], "unreadable");
  EXPECT_EQ(call("GET", "/api/designer/library").body["pinned"][0]["proxy"], "failed");
}

TEST_F(ProxyTest, AProxyThatWouldShrinkATallImageTooHardIsRefusedBeforeItsRowsAreRead) {
  // 65536 x 4000000 RGB from a tiny file: each band of its 17 x 1024 proxy would hold 3913 rows of
  // 192 KiB.
  hold_worker();  // so that the proxy job the finish queues is still waiting when asked for
  auto item = upload_whole(tall_tiff(65536, 4000000, 3, true), "tall.tif");
  ASSERT_EQ(item.status, 200) << item.raw;
  EXPECT_EQ(item.body["pixels"], Json::array({65536, 4000000}));
  const std::string id = item.body["id"];
  // Were the worker free, the job could have failed by now, and the reply would be a 422 without a
  // job id to follow.
  auto waiting = call("GET", proxy_path(id));
  ASSERT_EQ(waiting.status, 202) << waiting.raw;
  release();
  ASSERT_TRUE(eventually([&] { return job_state(waiting.body["job"]) == "failed"; }, 30));
  // 512 MiB holds 2730 rows of 192 KiB; a band of 3913 rows needs about 734 MiB.
  EXPECT_EQ(call("GET", "/api/designer/jobs/" + waiting.body["job"].get<std::string>()).body["error"],
            (Json{{"code", "too_large"}, {"limit", "up to 512 MiB of image rows read at once when shrinking"}}));
  auto r = call("GET", proxy_path(id));
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body["field"], "item");
}

TEST_F(ProxyTest, ItemsThatAreGoneOrOutsideThePinnedFoldersAreNotFound) {
  // A link inside the pinned folder that leads out of it.
  const fs::path outside = ta_.base_dir() / "secret.pdf";
  one_page_pdf(outside);
  fs::create_symlink(outside, art_ / "link.pdf");
  call("GET", "/api/designer/library");
  // The first three ids have the usual form but lead to a link out of the folder, a missing file
  // and an unknown upload. The others vary the form: upper case, one character short, an unknown
  // prefix and a bare parent path.
  const std::vector<std::string> ids = {
      designer::place_pinned_id((art_ / "link.pdf").string()),
      designer::place_pinned_id((art_ / "never.pdf").string()),
      "u_" + std::string(32, 'a'),
      "u_" + std::string(32, 'A'),
      "p_" + std::string(31, 'a'),
      "x_" + std::string(32, 'a'),
      "..",
  };
  for (const auto& id : ids) EXPECT_EQ(call("GET", proxy_path(id)).status, 404) << id;
  // Proxies of pinned files are stored here, so its absence shows that none was made for the
  // link's target.
  EXPECT_FALSE(fs::exists(data_root() / "proxies"));
}

TEST_F(ProxyTest, AnUploadDeletedWhileItsProxyWaitsIsNotRecreated) {
  hold_worker();
  auto item = upload_whole(png_bytes(10, 10), "p.png");
  ASSERT_EQ(item.status, 200);
  const std::string item_id = item.body["id"];
  const std::string upload = item_id.substr(2);
  // The finish queued the proxy; asking for it gives that same waiting job.
  auto waiting = call("GET", proxy_path(item_id));
  ASSERT_EQ(waiting.status, 202);
  EXPECT_EQ(call("GET", proxy_path(item_id)).body["job"], waiting.body["job"]);
  EXPECT_EQ(call("DELETE", "/api/designer/uploads/" + upload).status, 200);
  release();
  // The job ends as done, not failed, although its upload is gone. Only after it has ended does a
  // missing folder prove that it wrote nothing back.
  ASSERT_TRUE(eventually([&] { return job_state(waiting.body["job"]) == "done"; }, 30));
  EXPECT_FALSE(fs::exists(upload_folder(upload)));
  EXPECT_EQ(call("GET", proxy_path(item_id)).status, 404);
}

}  // namespace
}  // namespace tollmark::test
