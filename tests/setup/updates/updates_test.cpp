// Updates through HTTP against a fake maker's server: signed manifests (good, tampered, wrong key),
// download with its digest check, the staged installer surviving the clean-up, apply.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <thread>

#include "core/app.hpp"
#include "core/services.hpp"
#include "db/schema.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_digest.hpp"
#include "platform/file_names.hpp"
#include "setup/maker_server.hpp"
#include "setup/pulse_store.hpp"
#include "setup/update_staging.hpp"
#include "util/digest.hpp"
#include "setup/updates/release_manifest.hpp"
#include "setup/updates/updater.hpp"
#include "support/dribble_peer.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/release_key.hpp"
#include "support/setup_done.hpp"
#include "support/test_app.hpp"
#include "util/base64.hpp"
#include "util/time.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    installer_ = "#!/bin/sh\necho ran > '" + (t_.base_dir() / "installer-ran").string() + "'\n";
    fs::path tmp = t_.base_dir() / "x.sh";
    platform::write_file_atomic(t_.app().files(), tmp, installer_);
    digest_ = platform::sha256_file_hex(*platform::local_file_system(), tmp).value();
    fs::remove(tmp);
    stable_ = key_.envelope(manifest("99.0.0", digest_, installer_.size()));
    beta_ = key_.envelope(manifest("99.1.0-beta1", digest_, installer_.size()));
    served_ = installer_;
    serve();
    mark_setup_done(t_.app());
    t_.app().settings.set("update_url", server_.base() + "/");
    t_.app().service<setup::Updater>()->set_public_key(key_.public_b64);
    t_.app().service<setup::Updater>()->set_exit([this] { exited_ = true; });
    t_.start();
    c_ = t_.client();
  }
  // Installs what the fake server answers (copies, so the server thread never reads a member the
  // test changes).
  void serve() {
    server_.on([stable = stable_, beta = beta_, served = served_](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/version.json") return res.set_content(stable, "application/json");
      if (req.path == "/beta/version.json") return res.set_content(beta, "application/json");
      if (req.path == "/dl/Tollmark-99.0.0-setup.exe") return res.set_content(served, "application/octet-stream");
      res.status = 404;
    });
  }
  std::string manifest(const std::string& version, const std::string& sha, size_t size) {
    return Json{{"version", version}, {"url", server_.base() + "/dl/Tollmark-99.0.0-setup.exe"}, {"sha256", sha},
                {"size", size}, {"notes", "Fixes"}}
        .dump();
  }
  Json get(const std::string& path) {
    auto r = c_->Get(path);
    EXPECT_TRUE(r);
    return Json::parse(r->body);
  }
  std::shared_ptr<httplib::Response> post(const std::string& path, const std::string& body = "{}") {
    auto r = c_->Post(path, body, "application/json");
    EXPECT_TRUE(r);
    return std::make_shared<httplib::Response>(*r);
  }
  fs::path staged() const { return t_.base_dir() / "_update" / "Tollmark-99.0.0-setup.exe"; }

  TestKey key_;
  FakeHttpServer server_;
  TestApp t_;
  std::unique_ptr<httplib::Client> c_;
  std::string installer_, digest_, stable_, beta_, served_;
  std::atomic<bool> exited_{false};
};

TEST_F(Updates, ManifestChecksTable) {
  TestKey other;
  std::string good = manifest("99.0.0", digest_, 10);
  Json tampered = Json::parse(key_.envelope(good));
  tampered["manifest"] = manifest("99.0.1", digest_, 10);
  struct Case {
    std::string envelope, key, code;
  } cases[] = {
      {key_.envelope(good), key_.public_b64, ""},
      {tampered.dump(), key_.public_b64, "update_bad_signature"},
      {other.envelope(good), key_.public_b64, "update_bad_signature"},
      {key_.envelope(good), "", "update_no_key"},
      {"[1,2]", key_.public_b64, "update_bad_manifest"},
      {"{\"manifest\": \"{}\", \"sig\": \"%%%\"}", key_.public_b64, "update_bad_signature"},
      {key_.envelope("[]"), key_.public_b64, "update_bad_manifest"},
      {key_.envelope(manifest("../../x", digest_, 10)), key_.public_b64, "update_bad_manifest"},
      {key_.envelope(manifest("99.0.0", "abc", 10)), key_.public_b64, "update_bad_manifest"},
      {key_.envelope(manifest("99.0.0", digest_, 0)), key_.public_b64, "update_bad_manifest"},
  };
  for (const auto& c : cases) {
    auto check = setup::check_release_manifest(c.envelope, c.key);
    EXPECT_EQ(check.code, c.code) << c.envelope;
    EXPECT_EQ(check.release.has_value(), c.code.empty()) << c.envelope;
  }
}

TEST_F(Updates, CheckFollowsTheChannelAndRefusesATamperedManifest) {
  Json r = get("/api/check-update");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["latest"], "99.0.0");
  EXPECT_EQ(r["update_available"], true);
  EXPECT_EQ(server_.seen().back().header("User-Agent"), std::string("Quarvel/") + core::VERSION);
  t_.app().shipped_build = false;
  get("/api/check-update");
  EXPECT_EQ(server_.seen().back().header("User-Agent"), std::string("Quarvel/") + core::VERSION + " (dev)");
  EXPECT_NE(t_.app().service<setup::PulseStore>()->last_update_check_at(), 0.0);

  t_.app().settings.set("update_channel", "beta");
  EXPECT_EQ(get("/api/check-update")["latest"], "99.1.0-beta1");
  EXPECT_EQ(server_.seen().back().path, "/beta/version.json");

  Json bad = Json::parse(beta_);
  bad["manifest"] = manifest("99.2.0", digest_, 5);
  beta_ = bad.dump();
  serve();
  r = get("/api/check-update");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["code"], "update_bad_signature");
}

TEST_F(Updates, OnlySecureOrLoopbackAddressesAreUsed) {
  EXPECT_EQ(setup::server_base_of(" https://maker.example/api// "), "https://maker.example/api");
  EXPECT_EQ(setup::server_base_of("http://127.0.0.1:8080/"), "http://127.0.0.1:8080");
  EXPECT_EQ(setup::server_base_of("http://maker.example"), "");
  EXPECT_EQ(setup::server_base_of("http://127.0.0.1@evil.example"), "");
  EXPECT_EQ(setup::server_base_of("ftp://maker.example"), "");
  EXPECT_EQ(setup::server_base_of("   "), "");
  // Plain http only when the parsed host is a loopback address or exactly "localhost".
  struct Case {
    const char* url;
    bool used;
  } plain[] = {
      {"http://localhost:8080", true},           {"http://LOCALHOST/", true},
      {"http://127.45.6.7", true},                {"http://[::1]:9000", true},
      {"http://localhost.example.net", false},    {"http://localhost:8080@evil.example", false},
      {"http://127.0.0.1.example.net", false},    {"http://127.evil.example", false},
      {"http://localhostile", false},             {"http://[::1].example", false},
      {"http://[::2]", false},                    {"http://128.0.0.1", false},
  };
  for (const auto& c : plain) EXPECT_EQ(!setup::server_base_of(c.url).empty(), c.used) << c.url;
  t_.app().settings.set("update_url", "http://localhost.example.net");
  EXPECT_EQ(get("/api/check-update")["code"], "update_not_configured");
  t_.app().settings.set("update_url", "http://maker.example");
  EXPECT_EQ(get("/api/check-update")["code"], "update_not_configured");
  EXPECT_EQ(server_.seen().size(), 0u);
}

TEST_F(Updates, AnInstallerOfTheWrongDigestIsNotKept) {
  served_ = installer_;
  served_[served_.size() - 2] = 'X';  // same size, other bytes
  serve();
  auto r = post("/api/update/download");
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(Json::parse(r->body)["code"], "update_digest_mismatch");
  EXPECT_FALSE(fs::exists(staged()));
  EXPECT_FALSE(fs::exists(staged().string() + ".part"));
  served_ = installer_ + "more";
  serve();
  EXPECT_EQ(post("/api/update/download")->status, 502);
  EXPECT_FALSE(fs::exists(staged()));
  EXPECT_TRUE(get("/api/update/status")["staged"].is_null());
}

// A download whose installer, or whose kept manifest, the disk does not take: a full disk is 507
// "disk_full", a read-only or failing one 500 naming the write, no reply names a path of this PC,
// and nothing is staged. With room again the same download is staged whole.
TEST_F(Updates, ADownloadTheDiskDoesNotTakeIsToldAndStagesNothing) {
  const auto nothing_staged = [&] {
    std::error_code ec;
    return !fs::exists(t_.base_dir() / "_update", ec) || fs::is_empty(t_.base_dir() / "_update", ec);
  };
  struct Case {
    int error;
    uint64_t nth;  // 0: every write under the program folder; n: the n-th file written
    int status;
  } cases[] = {{ENOSPC, 0, 507}, {EROFS, 0, 500}, {EIO, 0, 500}, {ENOSPC, 1, 507}, {ENOSPC, 2, 507}, {EIO, 2, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + " write " + std::to_string(c.nth));
    if (c.nth) t_.faults().fail_nth_write(c.nth, c.error);
    else t_.faults().fail_writes_under(t_.base_dir(), c.error);
    auto r = post("/api/update/download");
    t_.faults().stop_failing();
    EXPECT_EQ(r->status, c.status) << r->body;
    const Json body = Json::parse(r->body);
    if (c.status == 507) EXPECT_EQ(body["code"], "disk_full") << r->body;
    else EXPECT_EQ(body["code"], "update_write_failed") << r->body;
    EXPECT_FALSE(body.value("error", "").empty()) << r->body;
    EXPECT_EQ(r->body.find(t_.base_dir().string()), std::string::npos) << r->body;
    EXPECT_TRUE(nothing_staged());
    EXPECT_TRUE(get("/api/update/status")["staged"].is_null());
  }
  {
    SCOPED_TRACE("the installer's name refused");
    // Only the rename that gives the installer its name fails: its manifest, written before, goes too.
    t_.faults().fail_writes_under(staged(), EROFS);
    auto refused = post("/api/update/download");
    t_.faults().stop_failing();
    EXPECT_EQ(refused->status, 500) << refused->body;
    EXPECT_EQ(Json::parse(refused->body)["code"], "update_write_failed") << refused->body;
    EXPECT_TRUE(nothing_staged());
  }
  {
    SCOPED_TRACE("the installer not made runnable");
    // An installer that could not be started later is no download: told, and neither file stays.
    t_.faults().fail_modes_and_times(EPERM);
    auto refused = post("/api/update/download");
    t_.faults().stop_failing();
    EXPECT_EQ(refused->status, 500) << refused->body;
    EXPECT_EQ(Json::parse(refused->body)["code"], "update_write_failed") << refused->body;
    EXPECT_TRUE(nothing_staged());
  }
  auto r = post("/api/update/download");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(*test::read_file(staged()), installer_);
  EXPECT_EQ(get("/api/update/status")["staged"]["version"], "99.0.0");
}

TEST_F(Updates, DownloadedInstallerSurvivesTheCleanUpAndIsApplied) {
  auto r = post("/api/update/download");
  ASSERT_EQ(r->status, 200) << r->body;
  ASSERT_TRUE(fs::exists(staged()));
  setup::prune_update_staging(t_.app());
  EXPECT_TRUE(fs::exists(staged()));
  EXPECT_EQ(get("/api/update/status")["staged"]["version"], "99.0.0");

  // While the busy check cannot tell (no job database yet), apply refuses unless forced.
  r = post("/api/update/apply");
  EXPECT_EQ(r->status, 409);
  EXPECT_FALSE(Json::parse(r->body)["busy"].empty());
  EXPECT_FALSE(fs::exists(t_.base_dir() / "installer-ran"));
  // "force" is yes or no: anything else (a text of megabytes among them) is refused naming it, and
  // nothing is started.
  for (const std::string& force : {std::string("\"") + std::string(1 << 20, 'x') + "\"", std::string("1"), std::string("[true]")}) {
    SCOPED_TRACE(force.substr(0, 10));
    r = post("/api/update/apply", R"({"force": )" + force + "}");
    EXPECT_EQ(r->status, 400) << r->body.substr(0, 200);
    EXPECT_EQ(Json::parse(r->body).value("field", ""), "force") << r->body.substr(0, 200);
  }
  EXPECT_FALSE(fs::exists(t_.base_dir() / "installer-ran"));
  EXPECT_FALSE(exited_.load());

  db::init_db(t_.app());
  r = post("/api/update/apply");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_TRUE(fs::exists(t_.base_dir() / "_update" / "restart-pending"));
  EXPECT_TRUE(eventually([&] { return fs::exists(t_.base_dir() / "installer-ran"); }));
  EXPECT_TRUE(eventually([&] { return exited_.load(); }));
}

TEST_F(Updates, ApplyChecksTheInstallerAgain) {
  ASSERT_EQ(post("/api/update/download")->status, 200);
  {
    std::ofstream out(staged(), std::ios::app);
    out << "# changed after the download\n";
  }
  auto r = post("/api/update/apply", R"({"force": true})");
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(Json::parse(r->body)["code"], "update_digest_mismatch");
  EXPECT_FALSE(fs::exists(t_.base_dir() / "_update" / "restart-pending"));
  EXPECT_FALSE(exited_.load());
}

TEST_F(Updates, ApplyAnswersOnlyThisPc) {
  auto r = c_->Post("/api/update/apply", {{"X-Forwarded-For", "10.0.0.9"}}, "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->status == 401 || r->status == 403) << r->status;
  EXPECT_FALSE(fs::exists(t_.base_dir() / "_update" / "restart-pending"));
}

TEST_F(Updates, StopEndsAManifestFetchInFlight) {
  // A server that sends its answer a byte every half second holds the fetch until the program stops.
  DribblePeer peer(0.5, 400);
  t_.app().settings.set("update_url", peer.base());
  c_->set_read_timeout(120, 0);
  std::optional<std::string> reply;  // the body, once an answer came
  std::thread asking([&] {
    if (auto r = c_->Get("/api/check-update")) reply = r->body;
  });
  ASSERT_TRUE(peer.wait_accepted(1));
  t_.app().stop_workers();
  asking.join();
  ASSERT_TRUE(reply);
  Json body = Json::parse(*reply);
  EXPECT_EQ(body["code"], "update_unreachable");
  EXPECT_NE(body["error"].get<std::string>().find("the call was stopped"), std::string::npos) << body;
  ASSERT_TRUE(peer.wait_ended());
  EXPECT_EQ(peer.finished(), 0u);
}

TEST_F(Updates, AnInstallerThatCannotStartIsAnsweredAndTheProgramKeepsRunning) {
  // A script whose interpreter does not exist: the installer cannot be executed.
  installer_ = "#!/nonexistent/tollmark-test-interpreter\n";
  fs::path tmp = t_.base_dir() / "x.sh";
  platform::write_file_atomic(t_.app().files(), tmp, installer_);
  digest_ = platform::sha256_file_hex(*platform::local_file_system(), tmp).value();
  fs::remove(tmp);
  stable_ = key_.envelope(manifest("99.0.0", digest_, installer_.size()));
  served_ = installer_;
  serve();
  ASSERT_EQ(post("/api/update/download")->status, 200);
  db::init_db(t_.app());
  auto r = post("/api/update/apply");
  EXPECT_EQ(r->status, 500) << r->body;
  EXPECT_EQ(Json::parse(r->body)["code"], "update_start_failed");
  EXPECT_FALSE(fs::exists(t_.base_dir() / "_update" / "restart-pending"));
  for (const auto& w : t_.app().workers.snapshot()) EXPECT_NE(w->name(), "UpdateExit");
  EXPECT_FALSE(exited_.load());
}

TEST_F(Updates, TextsOfTheRefusals) {
  // A manifest beyond its limit is a bad manifest, not an unreachable server.
  stable_ = key_.envelope(manifest("99.0.0", digest_, installer_.size()) + std::string(70000, ' '));
  serve();
  Json r = get("/api/check-update");
  EXPECT_EQ(r["code"], "update_bad_manifest");
  EXPECT_EQ(r["error"], "The release manifest is too large");
  // The busy refusal of an update speaks of the update, not of quitting.
  web::load_translations(t_.app());
  stable_ = key_.envelope(manifest("99.0.0", digest_, installer_.size()));
  serve();
  ASSERT_EQ(post("/api/update/download")->status, 200);
  auto busy = post("/api/update/apply");  // no job database yet: the busy check cannot tell
  EXPECT_EQ(busy->status, 409);
  EXPECT_EQ(Json::parse(busy->body)["error"],
            "Some jobs are still going through the RIP. Wait until they are finished, then install the update again.");
}

TEST(RestartMarker, AMarkerThatCannotBeDeletedAnswersFalse) {
  LogCapture log;
  TestApp t;
  // A folder of that name with something in it: found, fresh, and not deletable.
  fs::create_directories(t.base_dir() / setup::UPDATE_STAGING_DIR / setup::RESTART_MARKER_NAME / "held");
  EXPECT_FALSE(setup::consume_restart_marker(t.app()));
  EXPECT_TRUE(log.contains("Restart marker check failed: ")) << log.text();
}

// A marker is judged by the moment it holds, by the program's clock, not by its file's time (the
// disk's clock): a fresh stamp counts in a file of old time, an old or far-ahead stamp does not in a
// fresh file; a marker of no stamp is judged by its file's time.
TEST(RestartMarker, AMarkerIsJudgedByItsStampOnTheProgramsClock) {
  TestApp t;
  const fs::path marker = t.base_dir() / setup::UPDATE_STAGING_DIR / setup::RESTART_MARKER_NAME;
  ASSERT_FALSE(platform::make_folders(t.app().files(), marker.parent_path()));
  const double now = util::now_epoch();
  struct Case {
    const char* what;
    std::string stamp;
    double file_time;
    bool fresh;
  };
  for (const Case& c : {Case{"a fresh stamp in a file of old time", std::to_string(now - 5), now - 7200, true},
                        Case{"an old stamp in a fresh file", std::to_string(now - 7200), now, false},
                        Case{"a stamp far ahead of the clock", std::to_string(now + 7200), now, false},
                        Case{"no stamp, a fresh file", "", now - 5, true},
                        Case{"no stamp, an old file", "", now - 7200, false}}) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(platform::write_file_atomic(t.app().files(), marker, c.stamp));
    test::set_file_times(marker, c.file_time);
    EXPECT_EQ(setup::consume_restart_marker(t.app()), c.fresh);
    EXPECT_FALSE(fs::exists(marker));
  }
}

// A marker the disk will not let go (a failing or read-only disk): it would count as a fresh
// restart at every start, so it counts as none, and the log says why.
TEST(RestartMarker, AMarkerTheDiskKeepsAnswersFalse) {
  LogCapture log;
  TestApp t;
  const fs::path marker = t.base_dir() / setup::UPDATE_STAGING_DIR / setup::RESTART_MARKER_NAME;
  ASSERT_FALSE(platform::make_folders(t.app().files(), marker.parent_path()));
  ASSERT_FALSE(platform::write_file_atomic(t.app().files(), marker, std::to_string(util::now_epoch())));
  t.faults().fail_writes_under(marker, EROFS);
  EXPECT_FALSE(setup::consume_restart_marker(t.app()));
  EXPECT_TRUE(log.contains("Restart marker check failed: ")) << log.text();
  EXPECT_TRUE(fs::exists(marker));
  t.faults().stop_failing();
  EXPECT_TRUE(setup::consume_restart_marker(t.app()));
  EXPECT_FALSE(fs::exists(marker));
}

// A marker the disk cannot look at (a failing disk) is no restart: it stays, the log says why, and
// it counts once the disk answers again.
TEST(RestartMarker, AMarkerTheDiskCannotLookAtAnswersFalse) {
  LogCapture log;
  TestApp t;
  const fs::path marker = t.base_dir() / setup::UPDATE_STAGING_DIR / setup::RESTART_MARKER_NAME;
  ASSERT_FALSE(platform::make_folders(t.app().files(), marker.parent_path()));
  ASSERT_FALSE(platform::write_file_atomic(t.app().files(), marker, std::to_string(util::now_epoch())));
  t.faults().fail_reads_under(marker, EIO);
  EXPECT_FALSE(setup::consume_restart_marker(t.app()));
  EXPECT_TRUE(log.contains("Restart marker check failed: " + std::error_code(EIO, std::generic_category()).message()))
      << log.text();
  EXPECT_TRUE(fs::exists(marker));
  t.faults().stop_failing();
  EXPECT_TRUE(setup::consume_restart_marker(t.app()));
}

// Stale staged files the disk will not let go stay, named in the log, and go at a later clean-up.
TEST(UpdateStaging, AFileTheDiskKeepsIsLoggedAndRemovedLater) {
  LogCapture log;
  TestApp t;
  const fs::path dir = t.base_dir() / "_update";
  ASSERT_FALSE(platform::make_folders(t.app().files(), dir));
  for (const char* name : {"Tollmark-1.0.0-setup.exe", "a.part"}) ASSERT_FALSE(platform::write_file_atomic(t.app().files(), dir / name, "x"));
  t.faults().fail_writes_under(dir / "a.part", EIO);
  setup::prune_update_staging(t.app());
  EXPECT_FALSE(fs::exists(dir / "Tollmark-1.0.0-setup.exe"));
  EXPECT_TRUE(fs::exists(dir / "a.part"));
  EXPECT_TRUE(log.contains("Update staging: could not remove a.part")) << log.text();
  t.faults().stop_failing();
  setup::prune_update_staging(t.app());
  EXPECT_FALSE(fs::exists(dir / "a.part"));
}

TEST(UpdateStaging, UnreadableEntriesDoNotStopTheCleanUp) {
  TestApp t;
  fs::path dir = t.base_dir() / "_update";
  fs::create_directories(dir);
  for (const char* name : {"Tollmark-1.0.0-setup.exe", "Tollmark-x-setup.exe", "a.part", "Tollmark-99.0.0-setup.exe"})
    platform::write_file_atomic(t.app().files(), dir / name, "x");
  fs::create_symlink(dir / "nowhere", dir / "Tollmark-98.0.0-broken.exe");
  setup::prune_update_staging(t.app());
  EXPECT_FALSE(fs::exists(dir / "Tollmark-1.0.0-setup.exe"));
  EXPECT_FALSE(fs::exists(dir / "Tollmark-x-setup.exe"));
  EXPECT_FALSE(fs::exists(dir / "a.part"));
  EXPECT_TRUE(fs::exists(dir / "Tollmark-99.0.0-setup.exe"));
}

}  // namespace
}  // namespace tollmark::test
