// A part's printer folder on a network share that stops answering (a FUSE mount whose bindfs is
// stopped, as a dead SMB share hangs every call) or fails otherwise: the pages and routes that
// look at printer folders answer within a network folder's deadline, never hanging with the
// share, and say why they could not look.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "db/records_fixture.hpp"
#include "net/deadline.hpp"
#include "net/folder_probe.hpp"
#include "support/fuse_share.hpp"
#include "support/scoped_env.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "web/languages.hpp"

namespace tollmark::net {
namespace {

namespace fs = std::filesystem;

// What a route may take beyond the deadline for the rest of its work.
constexpr double MARGIN_S = 3;
// The share answers again by itself after this long, so that a route that hangs with it still
// returns (late) and the test fails instead of hanging.
constexpr double STALL_S = 30;

class StalledShareRoutes : public test::RecordsTest {
 protected:
  test::TempDir dir_{"tm-stalled-share"};
  test::FuseShare share_{dir_.path() / "backing", dir_.path() / "share"};
  test::ScopedEnv remote_{"QUARVEL_TREAT_REMOTE", (dir_.path() / "share").string()};

  void SetUp() override {
    if (!share_.available()) GTEST_SKIP() << share_.reason();
    RecordsTest::SetUp();
    web::load_translations(app());
    test::mark_setup_done(app());
    app().settings.set("media_printer_folders", Json{{"Mugs", share_.mount().string()}});
    insert_job({{"id", "a"}, {"filename", "Mug.pdf"}, {"category", "Mugs"},
                {"isi_path", (share_.mount() / "Mug.isi").string()}});
    // Ripped files waiting in the (local) output folder as re-rips of the job's first page, whose
    // current ripped file lies on the share: the Unassigned card compares the two.
    insert_artifact({{"job_id", "a"}, {"page_num", 1}, {"role", "isi"}, {"status", "parsed"},
                     {"actual_path", (share_.mount() / "Mug.isi").string()}});
    for (const std::string id : {"r1", "r2", "r3"}) {
      std::ofstream(dir_.path() / (id + ".isi")) << "not yet read";
      insert_row("unassigned_isi", {{"id", id}, {"path", (dir_.path() / (id + ".isi")).string()}, {"name", id + ".isi"},
                                    {"arrived_at", "2026-01-01 10:00:00"}, {"status", "unassigned"}, {"kind", "rerip"},
                                    {"job_id", "a"}, {"page_num", 1}});
    }
    ta_.start();
    // The probe saw the share answer a moment ago, as it has just before a share stops answering.
    ASSERT_TRUE(app().service<FolderProbe>()->probe_now(share_.mount().string()).reachable.value_or(false));
  }
};

TEST_F(StalledShareRoutes, PagesThatLookAtPrinterFoldersAnswerWithinTheDeadline) {
  share_.stop_answering(STALL_S);
  const std::string origin = "http://127.0.0.1:" + std::to_string(ta_.port());
  const std::vector<std::tuple<std::string, std::string>> routes = {
      {"GET", "/api/jobs?limit=50"},
      {"GET", "/api/unassigned"},
      {"GET", "/api/media/Mugs/seeds"},
  };
  for (const auto& [method, path] : routes) {
    // Each route meets the share as the first caller after its stall does: the probe's last record
    // still says it answers.
    app().service<FolderProbe>()->note_success(share_.mount().string());
    httplib::Client c("127.0.0.1", ta_.port());
    c.set_read_timeout(static_cast<time_t>(STALL_S + 10), 0);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = method == "GET" ? c.Get(path, {{"Origin", origin}}) : c.Post(path, {{"Origin", origin}}, "{}", "application/json");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(r) << method << " " << path;
    EXPECT_EQ(r->status, 200) << method << " " << path << ": " << r->body;
    EXPECT_LE(took, NETWORK_FOLDER_DEADLINE_S + MARGIN_S) << method << " " << path << " while the share hangs";
  }
}


// A folder check of the share while it errors, refuses this PC or hangs says why it could not
// look (a code and a sentence), never a bare "not there": a page offers to make a folder that is
// not there. Once the share answers, the folder is there.
TEST_F(StalledShareRoutes, AFolderCheckOfAFailingShareSaysWhyItCouldNotLook) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(ta_.port());
  // A folder of the share for each failure, never looked at before it (a look the kernel keeps
  // for a moment would answer for the share).
  const auto check = [&](test::FuseShare::Failure how) {
    httplib::Client c("127.0.0.1", ta_.port());
    c.set_read_timeout(static_cast<time_t>(STALL_S + 10), 0);
    const std::string body = Json{{"path", (share_.mount() / test::FuseShare::name(how)).string()}}.dump();
    auto r = c.Post("/api/check-folder", {{"Origin", origin}}, body, "application/json");
    return r ? Json::parse(r->body, nullptr, false) : Json();
  };
  const bool root = ::geteuid() == 0;  // a mount over the share needs root
  for (const auto how : {test::FuseShare::Failure::error, test::FuseShare::Failure::refused, test::FuseShare::Failure::hang}) {
    if (how != test::FuseShare::Failure::hang && !root) continue;
    fs::create_directories(share_.backing() / test::FuseShare::name(how));
    ASSERT_TRUE(how == test::FuseShare::Failure::hang ? (share_.stop_answering(STALL_S), true) : share_.fail(how))
        << test::FuseShare::name(how) << ": " << share_.reason();
    const Json got = check(how);
    share_.answer();
    EXPECT_EQ(got.value("exists", true), false) << test::FuseShare::name(how) << ": " << got.dump();
    EXPECT_FALSE(got.value("code", std::string()).empty()) << test::FuseShare::name(how) << ": " << got.dump();
    EXPECT_FALSE(got.value("message", std::string()).empty()) << test::FuseShare::name(how) << ": " << got.dump();
    const Json back = check(how);
    EXPECT_EQ(back.value("exists", false), true) << back.dump();
    EXPECT_FALSE(back.contains("code")) << back.dump();
  }
}

// A file on the share while the probe's last look found it not answering (a stall just ended, the
// probe not yet round again): its folder does not answer now, which is told as such, never as a
// file outside the program's folders. Once the probe sees the share answer, the file is read.
TEST_F(StalledShareRoutes, AFileOfAShareNotAnsweringIsToldSoNotOutsideTheFolders) {
  std::ofstream(share_.backing() / "Mug.isi") << "not ripped";
  const std::string origin = "http://127.0.0.1:" + std::to_string(ta_.port());
  const auto ask = [&](bool parse) {
    httplib::Client c("127.0.0.1", ta_.port());
    c.set_read_timeout(static_cast<time_t>(STALL_S), 0);
    auto r = parse ? c.Post("/api/parse-isi", {{"Origin", origin}}, Json{{"path", (share_.mount() / "Mug.isi").string()}}.dump(),
                            "application/json")
                   : c.Get("/api/jobs/a/download-file?field=isi_path", {{"Origin", origin}});
    return r ? std::make_pair(r->status, Json::parse(r->body, nullptr, false)) : std::make_pair(0, Json());
  };
  app().service<FolderProbe>()->note_failure(share_.mount().string(), "host_not_found", "gone");
  for (const bool parse : {true, false}) {
    const auto [status, body] = ask(parse);
    EXPECT_EQ(status, 503) << (parse ? "parse" : "download") << ": " << body.dump();
    EXPECT_EQ(body.value("code", ""), "folder_unanswered") << body.dump();
  }
  app().service<FolderProbe>()->note_success(share_.mount().string());
  for (const bool parse : {true, false}) {
    const auto [status, body] = ask(parse);
    EXPECT_NE(status, 503) << body.dump();
    EXPECT_NE(status, 403) << body.dump();
  }
}

}  // namespace
}  // namespace tollmark::net
