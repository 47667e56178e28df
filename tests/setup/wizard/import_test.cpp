// Earlier installs: the summary of a folder, the candidates on the wizard page and the import of
// settings, job history and archived files, through HTTP against a fake earlier install.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "core/connection.hpp"
#include "core/http.hpp"
#include "web/request_text.hpp"
#include "db/schema.hpp"
#include "settings/settings_defaults.hpp"
#include "platform/file_system.hpp"
#include "setup/wizard/import_candidates.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "web/languages.hpp"
#include "support/setup_done.hpp"

namespace tollmark::test {
namespace {
namespace fs = std::filesystem;

void add_jobs(const fs::path& db, const std::vector<std::string>& stamps, bool create) {
  core::Connection c(db);
  if (create) c.exec("CREATE TABLE jobs (id TEXT PRIMARY KEY, timestamp TEXT NOT NULL, filename TEXT NOT NULL)");
  int n = 0;
  for (const auto& s : stamps)
    c.execute("INSERT INTO jobs (id, timestamp, filename) VALUES (?, ?, ?)",
              {core::Value(db.stem().string() + std::to_string(n++)), core::Value(s), core::Value("a.pdf")});
}

int mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = outer_.path() / "Old Install";
    fs::create_directories(rip_.path() / "Presets");
    write_file(old_ / "tollmark_config.json",
               Json{{"onyx_root", (rip_.path() / "Presets").string()},
                    {"art_folders", Json::array({"/nowhere/art</x"})},
                    {"presets", Json::array({Json{{"name", "Glossy"}, {"raw_name", "Glossy_624x600"}},
                                             Json{{"name", "Same"}, {"raw_name", "Same"}},
                                             Json{{"name", "Mine"}, {"raw_name", ""}, {"auto_name", "Auto"}}})},
                    {"remote_access_token", "old-token"},
                    {"update_url", "http://old"},
                    {"onboarding_completed", false},
                    {"old_only_key", 7},
                    {"media_printer_folders", Json{{"Mugs", "/nowhere/mugs"}, {"Cups", "/nowhere/cups"}}}}
                   .dump());
    add_jobs(old_ / "tollmark_jobs.db", {"2024-01-02 10:00:00", "2025-03-04 05:06:07", "2023-01-01 00:00:00"}, true);
    write_file(old_ / "ProcessedPDFs" / "2025" / "a.pdf", std::string(1048576, 'x'));
    write_file(outer_.path() / "unins000.exe", "MZ");
    setenv("QUARVEL_IMPORT_SCAN_DIRS", (";" + old_.string() + "; ;" + outer_.path().string()).c_str(), 1);

    t_.app().settings.replace(settings::default_config());
    t_.app().settings.set("remote_access_token", "live-token");
    t_.app().settings.set("secret_key", "live-secret");
    web::load_translations(t_.app());
    db::init_db(t_.app());
    add_jobs(t_.app().db.path(), {"2026-01-01 00:00:00", "2026-01-02 00:00:00"}, false);
    ASSERT_GT(t_.start(), 0);
  }
  void TearDown() override { unsetenv("QUARVEL_IMPORT_SCAN_DIRS"); }
  httplib::Result post(const std::string& path, const Json& body) {
    return t_.client()->Post(path, body.dump(), "application/json");
  }

  TempDir outer_{"tollmark-old"};
  TempDir rip_{"tollmark-rip"};
  fs::path old_;
  TestApp t_;
};

TEST_F(Import, CandidateSummaryAndCheckRoute) {
  auto r = post("/api/wizard/import-candidate-check", Json{{"path", old_.string() + "/ProcessedPDFs/.."}});
  ASSERT_EQ(r->status, 200) << r->body;
  Json c = Json::parse(r->body)["candidate"];
  EXPECT_EQ(c["path"], old_.string());
  EXPECT_EQ(c["art_folder_count"], 1);
  EXPECT_EQ(c["preset_count"], 3);
  EXPECT_EQ(c["friendly_preset_count"], 2);
  EXPECT_EQ(c["job_count"], 3);
  EXPECT_EQ(c["newest_job_date"], "2025-03-04 05:06:07");
  EXPECT_GT(c["db_size_mb"].get<double>(), 0);
  EXPECT_EQ(c["has_pdfs"], true);
  EXPECT_EQ(c["pdfs_mb"], 1.0);
  EXPECT_EQ(c["uninstaller_path"], (outer_.path() / "unins000.exe").string());

  // Every refusal carries its code beside its sentence.
  struct Case {
    Json body;
    int status;
    const char* error;
    const char* code;
  } cases[] = {{Json{{"path", "  "}}, 400, "No folder was given.", "missing"},
               {Json::object(), 400, "No folder was given.", "missing"},
               {Json{{"path", nullptr}}, 400, "No folder was given.", "missing"},
               {Json{{"path", t_.base_dir().string()}}, 404, "This folder does not hold an earlier Tollmark install.",
                "not_previous_install"},
               {Json{{"path", outer_.path().string()}}, 404, "This folder does not hold an earlier Tollmark install.",
                "not_previous_install"}};
  for (const auto& k : cases) {
    r = post("/api/wizard/import-candidate-check", k.body);
    EXPECT_EQ(r->status, k.status) << k.body.dump();
    EXPECT_EQ(Json::parse(r->body), (Json{{"ok", false}, {"error", k.error}, {"code", k.code}})) << k.body.dump();
  }
  r = post("/api/wizard/import-candidate-check", Json{{"path", 12}});
  EXPECT_EQ(r->status, 400);
  EXPECT_FALSE(Json::parse(r->body).value("code", "").empty()) << r->body;
}

TEST_F(Import, UsableSettingsFiles) {
  TempDir d;
  struct Case {
    std::string text;
    bool usable;
  } cases[] = {{R"({"onyx_root": "C:\\RIP"})", true},
               {R"({"art_source": "D:\\Art"})", true},
               {R"({"art_folders": ["  ", null, "D:\\Art"]})", true},
               {R"({"presets": [{"name": "x"}]})", false},
               {R"({"onyx_root": "  ", "art_source": null, "art_folders": [" "]})", false},
               {"\xEF\xBB\xBF{\"onyx_root\": \"C:\\\\RIP\"}", false},
               {R"(["onyx_root"])", false},
               {"{broken", false}};
  for (const auto& c : cases) {
    write_file(d.path() / "cfg.json", c.text);
    EXPECT_EQ(setup::load_candidate_config(*platform::local_file_system(), d.path() / "cfg.json").has_value(), c.usable) << c.text;
  }
}

TEST_F(Import, WizardPageEmbedsTheCandidates) {
  write_file(old_ / "tollmark_config.json", Json{{"onyx_root", "C:\\</script><script>alert(1)"}}.dump());
  auto r = t_.client()->Get("/wizard");
  ASSERT_EQ(r->status, 200);
  const std::string marker = "window.__importCandidates = ";
  size_t at = r->body.find(marker);
  ASSERT_NE(at, std::string::npos);
  std::string embedded = r->body.substr(at + marker.size(), r->body.find(";</script>", at) - at - marker.size());
  EXPECT_EQ(embedded.find("</"), std::string::npos);
  Json list = Json::parse(embedded);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["path"], old_.string());
  EXPECT_EQ(list[0]["onyx_root"], "C:\\</script><script>alert(1)");
  EXPECT_NE(embedded.find("<\\/script>"), std::string::npos);
}

TEST_F(Import, TakesOverSettingsJobsAndArchive) {
  auto r = post("/api/wizard/import", Json{{"path", old_.string()}, {"copy_pdfs", true}});
  ASSERT_EQ(r->status, 200) << r->body;
  Json reply = Json::parse(r->body);
  EXPECT_EQ(reply["imported"]["config_keys"], 8);
  EXPECT_EQ(reply["imported"]["jobs"], 3);
  EXPECT_EQ(reply["imported"]["pdfs_mb"], 1.0);
  EXPECT_EQ(reply["onyx_root_ok"], true);
  EXPECT_EQ(reply["paths"]["onyx_root"], (rip_.path() / "Presets").string());
  EXPECT_EQ(reply["warnings"], Json::array({"Art folder not found: /nowhere/art</x",
                                            "ISI folder for 'Mugs' not found: /nowhere/mugs",
                                            "ISI folder for 'Cups' not found: /nowhere/cups"}));

  auto& s = t_.app().settings;
  EXPECT_EQ(s.get_text("remote_access_token"), "live-token") << "dropped keys keep this install's value";
  EXPECT_EQ(s.get_text("update_url"), settings::default_config()["update_url"]);
  EXPECT_EQ(s.get("old_only_key"), 7);
  EXPECT_EQ(s.get_text("secret_key"), "live-secret");
  EXPECT_TRUE(s.get_bool("onboarding_completed")) << "the imported RIP folder is ready";

  // The settings before the import are backed up (holding the secret key: owner only).
  const fs::path backup = t_.base_dir() / "tollmark_config.backup.json";
  EXPECT_EQ(mode_of(backup), 0600);
  const std::string text = read_text(backup);
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  EXPECT_EQ(Json::parse(text)["remote_access_token"], "live-token");

  // The live jobs are replaced, and kept in a copy that a data notice names.
  core::Connection live(t_.app().db.path());
  EXPECT_EQ(live.scalar("SELECT COUNT(*) FROM jobs"), 3);
  Json notices = s.get("data_notices");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["kind"], "db_pre_import_copy");
  EXPECT_EQ(notices[0]["count"], 2);
  const fs::path kept = t_.base_dir() / notices[0]["file"].get<std::string>();
  EXPECT_TRUE(kept.filename().string().starts_with("tollmark_jobs.pre-import-"));
  EXPECT_EQ(mode_of(kept), 0600);
  core::Connection before(kept);
  EXPECT_EQ(before.scalar("SELECT COUNT(*) FROM jobs"), 2);

  EXPECT_EQ(fs::file_size(t_.base_dir() / "ProcessedPDFs" / "2025" / "a.pdf"), 1048576u);
  EXPECT_EQ(fs::last_write_time(t_.base_dir() / "ProcessedPDFs" / "2025" / "a.pdf"),
            fs::last_write_time(old_ / "ProcessedPDFs" / "2025" / "a.pdf"));
  EXPECT_EQ(t_.client()->Get("/wizard")->status, 302) << "the wizard is done";
}

// The job statistics and the top families are kept between requests; the imported history shows
// in the very next reply of each.
TEST_F(Import, StatisticsAndTopFamiliesShowTheImportedHistoryAtOnce) {
  t_.app().settings.set("onyx_root", (rip_.path() / "Presets").string());
  {
    core::Connection c(old_ / "tollmark_jobs.db");
    c.exec("ALTER TABLE jobs ADD COLUMN category TEXT");
    c.exec("INSERT INTO jobs (id, timestamp, filename, category) VALUES "
           "('c1', '2025-01-01 10:00:00', 'Cap.pdf', 'Caps'), ('c2', '2025-01-02 10:00:00', 'Cap_v2.pdf', 'Caps')");
  }
  auto json_of = [&](const std::string& path) {
    auto r = t_.client()->Get(path);
    EXPECT_TRUE(r && r->status == 200) << path;
    return r ? Json::parse(r->body) : Json();
  };
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(json_of("/api/jobs/stats")["total_jobs"], 2);
    EXPECT_EQ(json_of("/api/versions/top")["families"], Json::array());
  }
  auto r = post("/api/wizard/import", Json{{"path", old_.string()}});
  ASSERT_EQ(r->status, 200) << r->body;
  ASSERT_EQ(Json::parse(r->body)["imported"]["jobs"], 5);
  EXPECT_EQ(json_of("/api/jobs/stats")["total_jobs"], 5);
  EXPECT_EQ(json_of("/api/versions/top")["families"],
            Json::array({Json{{"family_name", "Cap"}, {"category", "Caps"}, {"versions", 2}, {"rips", 2},
                              {"job_id", "c2"}}}));
}

// What acts on the PC itself serves only this PC: a caller elsewhere (one whose request was
// forwarded, with the remote-access code, and a device on the LAN) gets 403 and changes nothing.
// Every loopback address is this PC.
TEST_F(Import, AfterSetupOnlyThisPcActsOnIt) {
  auto& s = t_.app().settings;
  s.set("onyx_root", (rip_.path() / "Presets").string());
  const Json before = s.snapshot();
  struct Case {
    const char* path;
    Json body;
  } cases[] = {{"/api/wizard/import", Json{{"path", old_.string()}, {"copy_pdfs", true}}},
               {"/api/wizard/save", Json{{"onyx_root", outer_.path().string()}}},
               {"/api/wizard/close-peer", Json{{"port", 5111}}},
               {"/api/wizard/launch-uninstaller", Json{{"path", (outer_.path() / "unins000.exe").string()}}}};
  const Json refusal{{"error", web::tr(t_.app(), nullptr, "err_this_pc_only")}, {"code", "this_pc_only"}, {"ok", false}};
  const httplib::Headers forwarded{{"X-Forwarded-For", "192.168.1.50"}};
  auto c = t_.client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto r = c->Post(std::string(k.path) + "?ra=live-token", forwarded, k.body.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(Json::parse(r->body), refusal);

    core::Request req;
    req.method = "POST";
    req.path = k.path;
    req.remote_addr = "192.168.1.50";
    req.headers.emplace("Host", "127.0.0.1:" + std::to_string(t_.port()));
    req.headers.emplace("Content-Type", "application/json");
    req.body = k.body.dump();
    core::Response res = t_.app().router.dispatch(req);
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(Json::parse(res.body), refusal);
  }
  EXPECT_EQ(s.snapshot(), before);
  EXPECT_FALSE(fs::exists(t_.base_dir() / "tollmark_config.backup.json"));
  EXPECT_EQ(core::Connection(t_.app().db.path()).scalar("SELECT COUNT(*) FROM jobs"), 2);

  // 127.0.0.2 is this PC too (the access gate still asks it for the code).
  httplib::Client other("127.0.0.1", t_.port());
  other.set_interface("127.0.0.2");
  auto r = other.Post("/api/wizard/launch-uninstaller?ra=live-token", Json{{"path", "/nowhere/unins000.exe"}}.dump(),
                      "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400) << r->body;
  EXPECT_EQ(c->Post("/api/wizard/close-peer", Json{{"port", 1}}.dump(), "application/json")->status, 400);
  // Before setup is finished, too.
  set_as_stored(t_.app(), "onyx_root", "");
  r = c->Post("/api/wizard/close-peer?ra=live-token", forwarded, Json{{"port", 1}}.dump(), "application/json");
  EXPECT_EQ(r->status, 403) << r->body;
}

// The earlier file's values pass the checks of the settings route; this install keeps its session
// key, remote-access code and development features, and its value of anything refused.
TEST_F(Import, ImportedSettingsPassTheSettingsChecks) {
  auto& s = t_.app().settings;
  const Json dev_before = s.get("dev_features");
  const Json template_before = s.get("isi_naming_template");
  Json cfg = Json::parse(read_text(old_ / "tollmark_config.json"));
  cfg["secret_key"] = "chosen-by-the-sender";
  cfg["dev_features"] = Json::array({"languages", "lab"});
  cfg["language"] = "../../..";
  cfg["isi_naming_template"] = "../../{res}.isi";
  cfg["ink_currency"] = "dollars";
  cfg["alert_volume"] = 55;
  write_file(old_ / "tollmark_config.json", cfg.dump());

  auto r = post("/api/wizard/import", Json{{"path", old_.string()}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(s.get_text("secret_key"), "live-secret");
  EXPECT_EQ(s.get_text("remote_access_token"), "live-token");
  EXPECT_EQ(s.get("dev_features"), dev_before);
  EXPECT_EQ(s.get_text("language"), "en");
  EXPECT_EQ(s.get("isi_naming_template"), template_before);
  EXPECT_EQ(s.get_text("ink_currency"), "usd");
  EXPECT_EQ(s.get("alert_volume"), 55) << "valid values are taken over";
  const Json warnings = Json::parse(r->body)["warnings"];
  for (const char* key : {"isi_naming_template", "ink_currency", "language"})
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), Json(std::string("Setting not taken over: ") + key)),
              warnings.end())
        << key;
  const Json saved = Json::parse(read_text(s.path()));
  EXPECT_EQ(saved["secret_key"], "live-secret");
  EXPECT_EQ(saved["language"], "en");
}

// A file that is no job database of this program is refused before anything is replaced.
TEST_F(Import, RefusesADatabaseThatIsNoJobDatabase) {
  const fs::path old_db = old_ / "tollmark_jobs.db";
  struct Case {
    const char* name;
    std::string sql;  // empty: a file of text
  } cases[] = {{"text", ""},
               {"another program's database", "CREATE TABLE photos (id INTEGER)"},
               {"job table without its key columns", "CREATE TABLE jobs (x TEXT)"},
               {"a trigger", "CREATE TABLE jobs (id TEXT PRIMARY KEY, timestamp TEXT NOT NULL, filename TEXT NOT NULL);"
                             "CREATE TRIGGER wipe AFTER INSERT ON jobs BEGIN DELETE FROM jobs; END"},
               {"a view", "CREATE TABLE jobs (id TEXT PRIMARY KEY, timestamp TEXT NOT NULL, filename TEXT NOT NULL);"
                          "CREATE VIEW job_view AS SELECT * FROM jobs"}};
  const Json before = t_.app().settings.snapshot();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (const auto& p : {old_db, fs::path(old_db.string() + "-wal"), fs::path(old_db.string() + "-shm")}) fs::remove(p);
    if (k.sql.empty()) {
      write_file(old_db, std::string(9000, 'x'));
    } else {
      core::Connection c(old_db, core::OpenOptions::plain());
      c.exec(k.sql);
    }
    auto r = post("/api/wizard/import", Json{{"path", old_.string()}});
    ASSERT_EQ(r->status, 400) << r->body;
    EXPECT_EQ(Json::parse(r->body)["error"],
              "The earlier install's job database is damaged or is not a Tollmark job database. Nothing was imported.");
    EXPECT_EQ(t_.app().settings.snapshot(), before);
    EXPECT_EQ(core::Connection(t_.app().db.path()).scalar("SELECT COUNT(*) FROM jobs"), 2);
    for (const auto& e : fs::directory_iterator(t_.app().db.path().parent_path()))
      EXPECT_EQ(e.path().string().find(".qvtmp"), std::string::npos) << e.path();
  }
}

// While the import replaces the job database, the job list answers from the content before or
// after it, or is told to try again: never a failure.
TEST_F(Import, JobListDuringTheImportNeverFails) {
  t_.app().settings.set("onyx_root", (rip_.path() / "Presets").string());
  {
    // The layout of an older version: the columns added since are missing.
    fs::remove(old_ / "tollmark_jobs.db");
    core::Connection c(old_ / "tollmark_jobs.db");
    db::apply_schema(c, "old-pc", "old-pc");
    for (const char* column : {"removed_at", "files_deleted_at", "status", "adopted", "rip_token", "printer"})
      c.exec(std::string("ALTER TABLE jobs DROP COLUMN ") + column);
    core::Transaction tx(c);
    for (int i = 0; i < 20000; ++i)
      c.execute("INSERT INTO jobs (id, timestamp, filename) VALUES (?, '2024-01-01 00:00:00', 'a.pdf')",
                {core::Value("j" + std::to_string(i))});
    tx.commit();
  }
  LogCapture log;
  std::atomic<bool> done{false};
  std::mutex mu;
  std::map<int, int> statuses;
  std::vector<std::thread> readers;
  for (int i = 0; i < 16; ++i)
    readers.emplace_back([&] {
      auto c = t_.client();
      while (!done) {
        auto r = c->Get("/api/jobs?limit=20");
        std::lock_guard lk(mu);
        ++statuses[r ? r->status : 0];
      }
    });
  for (int round = 0; round < 3; ++round) {
    auto r = post("/api/wizard/import", Json{{"path", old_.string()}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(Json::parse(r->body)["imported"]["jobs"], 20000) << r->body;
  }
  done = true;
  for (auto& t : readers) t.join();
  for (const auto& [status, n] : statuses) EXPECT_TRUE(status == 200 || status == 503) << status << " x" << n;
  if (statuses.count(500)) ADD_FAILURE() << log.text().substr(0, 3000);
  EXPECT_GT(statuses[200], 0);
}

// An earlier install on a share is found and imported under its share name.
TEST_F(Import, EarlierInstallOnAShare) {
  TempDir unc("tollmark-unc");
  fs::create_directories(unc.path() / "host" / "share");
  fs::copy(old_, unc.path() / "host" / "share" / "old", fs::copy_options::recursive);
  setenv("QUARVEL_UNC_ROOT", unc.path().c_str(), 1);
  auto r = post("/api/wizard/import-candidate-check", Json{{"path", R"(\\host\share\old\)"}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json::parse(r->body)["candidate"]["path"], "//host/share/old");
  r = post("/api/wizard/import", Json{{"path", R"(\\host\share\old)"}});
  unsetenv("QUARVEL_UNC_ROOT");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json::parse(r->body)["imported"]["jobs"], 3);
}

TEST_F(Import, RefusalsChangeNothing) {
  for (const Json& body : {Json::object(), Json{{"path", ""}}, Json{{"path", outer_.path().string()}}}) {
    auto r = post("/api/wizard/import", body);
    ASSERT_EQ(r->status, 400);
    EXPECT_EQ(Json::parse(r->body)["error"], "This folder does not hold an earlier Tollmark install.");
  }
  EXPECT_FALSE(fs::exists(t_.base_dir() / "tollmark_config.backup.json"));

  // Without a job database or archive: no jobs, no warning about them, the live jobs stay.
  fs::remove(old_ / "tollmark_jobs.db");
  fs::remove_all(old_ / "ProcessedPDFs");
  fs::remove_all(rip_.path() / "Presets");
  auto r = post("/api/wizard/import", Json{{"path", old_.string()}, {"copy_pdfs", true}});
  ASSERT_EQ(r->status, 200);
  Json reply = Json::parse(r->body);
  EXPECT_EQ(reply["imported"]["jobs"], 0);
  EXPECT_EQ(reply["imported"]["pdfs_mb"], 0);
  EXPECT_EQ(reply["onyx_root_ok"], false);
  EXPECT_EQ(reply["warnings"][0], "Onyx hot folder not found: " + (rip_.path() / "Presets").string());
  EXPECT_FALSE(t_.app().settings.get_bool("onboarding_completed"));
  core::Connection live(t_.app().db.path());
  EXPECT_EQ(live.scalar("SELECT COUNT(*) FROM jobs"), 2);
}

// An import is one change or none: whichever file of it the disk refuses (the n-th written, as
// full), an import answered with an error leaves the settings, their backup and the jobs as they
// were, and one answered 200 has taken the settings over.
TEST_F(Import, ADiskFullPartWayImportsAllOrNothing) {
  const fs::path settings_file = t_.base_dir() / "tollmark_config.json";
  const fs::path backup = t_.base_dir() / "tollmark_config.backup.json";
  const auto text_of_file = [](const fs::path& p) { return fs::exists(p) ? read_text(p) : std::string("(none)"); };
  int refused = 0, taken = 0;
  for (uint64_t n = 1; n <= 24; ++n) {
    SCOPED_TRACE("the " + std::to_string(n) + "-th file written refused");
    const std::string settings_before = text_of_file(settings_file), backup_before = text_of_file(backup);
    const auto jobs_before = core::Connection(t_.app().db.path()).scalar("SELECT COUNT(*) FROM jobs");
    t_.faults().fail_nth_write(n, ENOSPC);
    auto r = post("/api/wizard/import", Json{{"path", old_.string()}, {"copy_pdfs", true}});
    t_.faults().stop_failing();
    ASSERT_TRUE(r);
    if (r->status == 200) {
      ++taken;
      EXPECT_EQ(t_.app().settings.get("old_only_key"), 7);
      EXPECT_EQ(Json::parse(text_of_file(settings_file)).value("old_only_key", 0), 7);
      continue;
    }
    ++refused;
    EXPECT_EQ(r->status, 507) << r->body;
    EXPECT_TRUE(text_of_file(settings_file) == settings_before) << "the settings changed: " << r->body;
    EXPECT_TRUE(text_of_file(backup) == backup_before) << "their backup changed: " << r->body;
    EXPECT_EQ(core::Connection(t_.app().db.path()).scalar("SELECT COUNT(*) FROM jobs"), jobs_before);
    EXPECT_EQ(t_.app().settings.get("old_only_key"), Json::parse(settings_before).value("old_only_key", Json()));
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(taken, 0);
}

TEST_F(Import, LanNetworksOutsideThePrivateSpaceAreNotTakenOver) {
  LogCapture log;
  Json old = Json::parse(read_text(old_ / "tollmark_config.json"));
  old["lan_networks"] = Json::array({"0.0.0.0/0", "10.1.0.0/16", "85.12.4.0/24"});
  write_file(old_ / "tollmark_config.json", old.dump());
  fs::remove(old_ / "tollmark_jobs.db");
  auto r = post("/api/wizard/import", Json{{"path", old_.string()}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(t_.app().settings.get("lan_networks"), Json::array({"10.1.0.0/16"}));
  EXPECT_TRUE(log.contains("Dropped the LAN network '0.0.0.0/0'"));
  EXPECT_TRUE(log.contains("Dropped the LAN network '85.12.4.0/24'"));
}

}  // namespace
}  // namespace tollmark::test

namespace tollmark::test {
namespace {

TEST(ImportScan, FoldersOfProcessReferences) {
  TempDir d;
  const fs::path exe = write_file(d.path() / "Inst" / "Quarvel.EXE", "MZ");
  struct Case {
    std::string ref;
    std::string folder;
  } cases[] = {{"\"" + exe.string() + "\"", (d.path() / "Inst").string()},
               {exe.string() + " --flag", ""},
               {"\"C:\\Python\\python.exe\" \"C:\\Src\\Tollmark\\tollmark.py\" --port 5111", "C:\\Src\\Tollmark"},
               {"C:\\Python\\python.exe C:\\Src\\tollmark.py", "C:\\Python\\python.exe C:\\Src"},
               {"   ", ""}};
  for (const auto& c : cases) EXPECT_EQ(setup::import_folder_from_process_ref(*platform::local_file_system(), c.ref), c.folder) << c.ref;
}

TEST(ImportScan, RunningInstancesAndKnownFoldersEachOnce) {
  TempDir tools, old;
  write_file(old.path() / "tollmark_config.json", R"({"art_source": "D:\\Art"})");
  const fs::path exe = write_file(old.path() / "Quarvel.exe", "MZ");
  const fs::path wmic = write_file(tools.path() / "wmic",
                                   "#!/bin/sh\nprintf '\\r\\nCommandLine=\\r\\nExecutablePath=" + exe.string() +
                                       "\\r\\n\\r\\nCommandLine=other.exe\\r\\nExecutablePath=\\r\\n'\n");
  fs::permissions(wmic, fs::perms::owner_all);
  setenv("QUARVEL_TOOL_DIR", tools.path().c_str(), 1);
  setenv("QUARVEL_IMPORT_SCAN_DIRS", (old.path().string() + ";;  ;" + old.path().string() + "/.").c_str(), 1);
  EXPECT_EQ(setup::import_scan_running_processes(*platform::local_file_system()), std::vector<std::string>{old.path().string()});
  TestApp t;
  Json found = setup::find_previous_installs(t.app());
  unsetenv("QUARVEL_TOOL_DIR");
  unsetenv("QUARVEL_IMPORT_SCAN_DIRS");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["path"], old.path().string());
  EXPECT_EQ(found[0]["art_folder_count"], 1);
}

}  // namespace
}  // namespace tollmark::test
