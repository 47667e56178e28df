// Earlier installs: the summary of a folder, the candidates on the wizard page and the import of
// settings, job history and archived files, through HTTP against a fake earlier install.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/connection.hpp"
#include "db/schema.hpp"
#include "settings/settings_defaults.hpp"
#include "setup/wizard/import_candidates.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "web/languages.hpp"

namespace tollmark::test {
namespace {
namespace fs = std::filesystem;

void add_jobs(const fs::path& db, const std::vector<std::string>& stamps, bool create) {
  db::Connection c(db);
  if (create) c.exec("CREATE TABLE jobs (id TEXT PRIMARY KEY, timestamp TEXT NOT NULL, filename TEXT NOT NULL)");
  int n = 0;
  for (const auto& s : stamps)
    c.execute("INSERT INTO jobs (id, timestamp, filename) VALUES (?, ?, ?)",
              {db::Value(db.stem().string() + std::to_string(n++)), db::Value(s), db::Value("a.pdf")});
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

    t_.app().settings.replace(web::default_config());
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

  struct Case {
    Json body;
    int status;
    const char* error;
  } cases[] = {{Json{{"path", "  "}}, 400, "No folder was given."},
               {Json::object(), 400, "No folder was given."},
               {Json{{"path", t_.base_dir().string()}}, 404, "This folder does not hold an earlier Tollmark install."},
               {Json{{"path", outer_.path().string()}}, 404, "This folder does not hold an earlier Tollmark install."}};
  for (const auto& k : cases) {
    r = post("/api/wizard/import-candidate-check", k.body);
    EXPECT_EQ(r->status, k.status) << k.body.dump();
    EXPECT_EQ(Json::parse(r->body), (Json{{"ok", false}, {"error", k.error}})) << k.body.dump();
  }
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
    EXPECT_EQ(setup::load_candidate_config(d.path() / "cfg.json").has_value(), c.usable) << c.text;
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
  EXPECT_EQ(s.get_text("update_url"), web::default_config()["update_url"]);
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
  db::Connection live(t_.app().db.path());
  EXPECT_EQ(live.scalar("SELECT COUNT(*) FROM jobs"), 3);
  Json notices = s.get("data_notices");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["kind"], "db_pre_import_copy");
  EXPECT_EQ(notices[0]["count"], 2);
  const fs::path kept = t_.base_dir() / notices[0]["file"].get<std::string>();
  EXPECT_TRUE(kept.filename().string().starts_with("tollmark_jobs.pre-import-"));
  EXPECT_EQ(mode_of(kept), 0600);
  db::Connection before(kept);
  EXPECT_EQ(before.scalar("SELECT COUNT(*) FROM jobs"), 2);

  EXPECT_EQ(fs::file_size(t_.base_dir() / "ProcessedPDFs" / "2025" / "a.pdf"), 1048576u);
  EXPECT_EQ(fs::last_write_time(t_.base_dir() / "ProcessedPDFs" / "2025" / "a.pdf"),
            fs::last_write_time(old_ / "ProcessedPDFs" / "2025" / "a.pdf"));
  EXPECT_EQ(t_.client()->Get("/wizard")->status, 302) << "the wizard is done";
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
  db::Connection live(t_.app().db.path());
  EXPECT_EQ(live.scalar("SELECT COUNT(*) FROM jobs"), 2);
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
  for (const auto& c : cases) EXPECT_EQ(setup::import_folder_from_process_ref(c.ref), c.folder) << c.ref;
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
  EXPECT_EQ(setup::import_scan_running_processes(), std::vector<std::string>{old.path().string()});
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
