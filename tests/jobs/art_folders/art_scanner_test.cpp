// The art scanner's passes and the art-file routes: folder states, a slow share that holds one
// listing across passes, pruning, and the listing, rescan and preview routes through HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "core/http.hpp"
#include "jobs/art_folders/art_scanner.hpp"
#include "jobs/art_folders/jobs_http.hpp"
#include "jobs/art_folders/pdf_at.hpp"
#include "rip/submit/art_files.hpp"
#include "support/faulty_file_system.hpp"
#include "support/log_capture.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::pdf_at;

// Folders whose listing waits until released; counts the listings started per folder.
struct SlowShares {
  // The listing callback, release() and count() all take this lock, as listings can run while the
  // test thread reads the counts.
  std::mutex m;
  std::condition_variable cv;
  std::set<std::string> slow;
  std::map<std::string, int> started;
  // Once set it stays set, so later listings of a slow folder no longer wait.
  bool released = false;
  void release() {
    {
      std::lock_guard lk(m);
      released = true;
    }
    cv.notify_all();
  }
  // A folder that was never listed counts as 0, because the lookup creates its entry.
  int count(const std::string& key) {
    std::lock_guard lk(m);
    return started[key];
  }
};

class ArtScannerTest : public test::JobsHttpTest {
 protected:
  // The listing callback keeps its own reference, so the mutex and condition variable live as long
  // as the callback does.
  std::shared_ptr<SlowShares> shares = std::make_shared<SlowShares>();
  std::shared_ptr<ArtScanner> scanner;
  test::TempDir beside;  // art folders lie beside the program folder, never inside it
  fs::path art;
  // Kept as a member so that a test can change one value and hand over the whole set again,
  // callback included.
  ArtScanner::Options options;
  void SetUp() override {
    JobsHttpTest::SetUp();
    art = beside.path() / "art";
    // This is the app's own scanner, so passes run directly and requests through HTTP work on the
    // same records.
    scanner = app().service<ArtScanner>();
    ArtScanner::Options& o = options;
    // Short, so that a pass meeting a held listing gives up on it quickly.
    o.timeout_s = 0.3;
    o.interval_s = 0.05;
    o.list_folder = [this, s = shares](const std::string& folder) -> std::optional<Json> {
      std::unique_lock lk(s->m);
      // Counted before any waiting, so a listing that hangs is already included.
      ++s->started[folder];
      // Waiting gives up the mutex, so other folders can still be listed. The condition is checked
      // first, so a release that came earlier is not missed.
      if (s->slow.count(folder)) s->cv.wait(lk, [&] { return s->released; });
      // The real listing runs without the lock and does not hold up other folders or count().
      lk.unlock();
      return rip::art_scan_folder(app(), folder);
    };
    scanner->set_options(o);
  }
  // A failed ASSERT can end a test before it releases its share, and a listing held then would
  // otherwise wait on.
  void TearDown() override { shares->release(); }
  // Writes the setting directly, without the checks of the pinning route.
  void pin(std::vector<std::string> folders) { app().settings.set("art_folders", Json(folders)); }
  Json group(const std::string& key) { return scanner->groups({key})[0]; }
};

TEST_F(ArtScannerTest, FolderStatesAcrossPasses) {
  pdf_at(art / "a.pdf");
  const std::string gone = (beside.path() / "gone").string();
  fs::create_directories(gone);
  pin({art.string(), gone});
  // Zero means that no pass has finished yet.
  EXPECT_EQ(scanner->scan_at(), 0);
  scanner->scan_pass();
  EXPECT_GT(scanner->scan_at(), 0);
  Json ok = group(art.string());
  EXPECT_EQ(ok["state"], "ok");
  EXPECT_EQ(ok["files"][0]["name"], "a.pdf");
  EXPECT_EQ(ok["files"][0]["copying"], true);  // new and fresh
  const Json seen = group(gone)["last_seen"];
  EXPECT_TRUE(seen.is_number());

  fs::remove_all(gone);
  scanner->scan_pass();
  EXPECT_EQ(group(art.string())["files"][0]["copying"], false);  // unchanged since the last listing
  Json missing = group(gone);
  EXPECT_EQ(missing["state"], "missing");
  EXPECT_EQ(missing["files"], Json::array());
  // The time comes from the pass that could still list the folder; a failed pass does not move it.
  EXPECT_EQ(missing["last_seen"], seen);

  pin({});
  scanner->scan_pass();
  EXPECT_EQ(group(art.string())["state"], "pending");  // pruned
}

TEST_F(ArtScannerTest, ASlowShareHoldsOneListingAndKeepsItsPreviousFiles) {
  pdf_at(art / "a.pdf");
  const std::string fast = (beside.path() / "fast").string();
  fs::create_directories(fast);
  pin({art.string(), fast});
  // This pass runs before anything is slow and supplies the earlier listing that must stay
  // visible.
  scanner->scan_pass();
  ASSERT_EQ(group(art.string())["state"], "ok");
  const Json seen = group(art.string())["last_seen"];

  shares->slow.insert(art.string());
  // The first of these passes starts a listing and gives up after 0.3 seconds. The second finds it
  // still running and must not start another.
  scanner->scan_pass();
  scanner->scan_pass();
  Json slow = group(art.string());
  EXPECT_EQ(slow["state"], "unreachable");
  EXPECT_EQ(slow["scanning"], true);
  EXPECT_EQ(slow["files"].size(), 1u);  // the previous listing stays visible
  EXPECT_EQ(slow["last_seen"], seen);
  EXPECT_EQ(group(fast)["state"], "ok");
  EXPECT_EQ(shares->count(art.string()), 2);  // one before it hung, one held across both passes

  // The held listing ends while the next pass waits on it: the pass waits as long as it takes, and
  // the release comes well after the pass has found the listing still running.
  options.timeout_s = 120;
  scanner->set_options(options);
  // The release needs its own thread, since scan_pass() blocks this one until the held listing
  // ends.
  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    shares->release();
  });
  scanner->scan_pass();
  releaser.join();
  EXPECT_EQ(group(art.string())["state"], "ok");
  // Still 2: the pass took the result of the held listing instead of starting a third.
  EXPECT_EQ(shares->count(art.string()), 2);
}

TEST_F(ArtScannerTest, ASingleFolderPassLeavesOtherGroupsAndAFailingListingIsLogged) {
  const std::string other = (beside.path() / "other").string();
  fs::create_directories(art);
  fs::create_directories(other);
  pin({art.string(), other});
  scanner->scan_pass();
  pin({art.string()});
  // Given a folder, the pass lists just that one and leaves the other records alone, so the
  // unpinned folder keeps its state.
  scanner->scan_pass(art.string());
  EXPECT_EQ(group(other)["state"], "ok");  // unpinned, but only a full pass prunes

  ArtScanner::Options o;
  o.timeout_s = 0.3;
  // The exception must not escape the pass. It ends up in the log with the folder and its message,
  // and the folder counts as missing, not unreachable.
  o.list_folder = [](const std::string&) -> std::optional<Json> { throw std::runtime_error("share went away"); };
  scanner->set_options(o);
  test::LogCapture logs;
  scanner->scan_pass();
  EXPECT_TRUE(logs.contains("Art scan failed for " + art.string() + ": share went away"));
  EXPECT_EQ(group(art.string())["state"], "missing");
}

TEST_F(ArtScannerTest, RoutesListRescanAndServe) {
  start();
  pdf_at(art / "sub" / "deep" / "x.pdf");
  pdf_at(art / "cup.pdf");
  fs::create_directories(beside.path() / "outside");
  test::write_file(beside.path() / "outside" / "secret.pdf", "%PDF");
  fs::create_symlink(beside.path() / "outside" / "secret.pdf", art / "link.pdf");
  // Pinned with a closing slash, which the listing below returns without.
  pin({art.string() + "/"});

  auto r = call("GET", "/api/art-files");
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["art_folders"], Json::array({art.string()}));
  EXPECT_EQ(r.body["groups"][0]["state"], "ok");  // the first request waited for the first pass
  EXPECT_TRUE(r.body["scanned_at"].is_number());
  EXPECT_EQ(r.body["scan_interval"], ART_SCAN_INTERVAL_S);

  // Doubled slashes and another letter case still lead to the pinned folder, and the reply names
  // the pin, not the path asked for.
  std::string inner = art.string() + "//SUB/Deep/x.pdf";
  r = call("POST", "/api/art-files/rescan", Json{{"path", inner}});
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["group"]["path"], art.string());
  EXPECT_EQ(call("POST", "/api/art-files/rescan", Json{{"path", "  "}}).status, 400);
  // A sibling that merely shares the beginning of the pin's name belongs to no group.
  EXPECT_EQ(call("POST", "/api/art-files/rescan", Json{{"path", art.string() + "2"}}).status, 404);

  auto preview = [&](const std::string& p) { return call("GET", "/api/art-preview?path=" + core::url_encode(p)); };
  r = preview((art / "cup.pdf").string());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.raw.rfind("%PDF", 0), 0u);
  // The folder itself lies inside the pin, so it is not forbidden; it is just not a file to send.
  EXPECT_EQ(preview(art.string()).status, 404);
  EXPECT_EQ(preview(art.string() + "/../outside/secret.pdf").status, 403);
  EXPECT_EQ(preview((art / "link.pdf").string()).status, 403);
  EXPECT_EQ(preview("").status, 400);
  fs::create_directories(app().paths.base_dir / "ProcessedPDFs");
  test::write_file(app().paths.base_dir / "ProcessedPDFs" / "p.pdf", "%PDF");
  // The lexical guard accepts ProcessedPDFs even without a pin, but the preview route refuses it.
  EXPECT_EQ(preview((app().paths.base_dir / "ProcessedPDFs" / "p.pdf").string()).status, 403);

  pin({});
  r = call("GET", "/api/art-files");
  EXPECT_EQ(r.body["groups"], Json::array());
  EXPECT_EQ(r.body["art_folders"], Json::array());
}

TEST_F(ArtScannerTest, ThePreviewSendsOnlyPdfFilesJudgedWhereTheirLinksLead) {
  start();
  fs::create_directories(art / "sub");
  pdf_at(art / "cup.pdf");
  test::write_file(art / "LOUD.PDF", "%PDF-1.7\n%%EOF\n");
  test::write_file(art / "settings.json", R"({"secret_key": "s"})");
  // Name and content must both fit: this file has the right name with the wrong content, and
  // notes.txt is the reverse.
  test::write_file(art / "settings.pdf", R"({"secret_key": "s"})");
  test::write_file(art / "notes.txt", "%PDF-1.7 but named as text");
  // Four bytes, one short of the %PDF- that a file must begin with.
  test::write_file(art / "short.pdf", "%PDF");
  test::write_file(art / "empty.pdf", "");
  fs::create_symlink(art / "notes.txt", art / "sub" / "alias.pdf");  // inside, but not a PDF's name
  fs::create_symlink(art / "cup.pdf", art / "sub" / "cup-link.pdf");
  // The target's name decides, so this link is served despite its .txt ending, while alias.pdf is
  // refused because it leads to notes.txt.
  fs::create_symlink(art / "cup.pdf", art / "sub" / "cup-link.txt");
  pin({art.string()});
  struct Case {
    fs::path path;
    int status;
  } cases[] = {
      {art / "cup.pdf", 200},          {art / "LOUD.PDF", 200},     {art / "sub" / "cup-link.pdf", 200},
      {art / "sub" / "cup-link.txt", 200},  // the file it leads to is a PDF
      {art / "settings.json", 404},    {art / "settings.pdf", 404}, {art / "notes.txt", 404},
      {art / "short.pdf", 404},        {art / "empty.pdf", 404},    {art / "sub" / "alias.pdf", 404},
  };
  for (const auto& c : cases) {
    auto r = call("GET", "/api/art-preview?path=" + core::url_encode(c.path.string()));
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(r.raw.rfind("%PDF-", 0), 0u) << c.path;
    } else {
      // Wrong name, wrong content and an empty file all get the same text as a file that does not
      // exist.
      EXPECT_EQ(r.body["error"], app().i18n.t("err_file_not_found")) << c.path << ": " << r.raw;
    }
  }
  // A PDF the disk or share does not let be looked at or read is told as such, never as no file.
  test::while_unreadable(ta_.faults(), art / "cup.pdf", [&](const std::string& how) {
    SCOPED_TRACE(how);
    const auto r = call("GET", "/api/art-preview?path=" + core::url_encode((art / "cup.pdf").string()));
    // 503 keeps a file that exists but cannot be read apart from the 404 cases above.
    EXPECT_EQ(r.status, 503) << r.raw;
    EXPECT_EQ(r.body["code"], "art_file_unreadable");
  });
}

TEST_F(ArtScannerTest, WithTheScannerThreadOffEachListingRunsAFullPassOnItsOwnThread) {
  // Fresh options drop the counting callback and short times from SetUp, and they are set before
  // start().
  ArtScanner::Options o;
  o.scanner_thread = false;
  scanner->set_options(o);
  start();
  pdf_at(art / "cup.pdf");
  pin({art.string()});

  auto r = call("GET", "/api/art-files");
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["groups"][0]["state"], "ok");
  EXPECT_EQ(r.body["groups"][0]["files"][0]["name"], "cup.pdf");
  // The listing above was therefore made without a scanner worker.
  for (const auto& w : app().workers.snapshot()) EXPECT_NE(w->name(), "art-scanner");

  // Every start lists afresh: a file added since shows on the next request at once.
  pdf_at(art / "mug.pdf");
  r = call("GET", "/api/art-files");
  EXPECT_EQ(r.body["groups"][0]["files"].size(), 2u) << r.raw;
}

}  // namespace
}  // namespace tollmark::jobs
