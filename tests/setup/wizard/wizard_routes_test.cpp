// The first-run wizard through HTTP on a fresh program folder: the page, the guesses on a fake C:
// drive, saving the folders and finishing onboarding.
#include <gtest/gtest.h>

#include <cstdlib>

#include "rip/ripped/isi_watcher.hpp"
#include "settings/settings_defaults.hpp"
#include "support/fake_rip_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/time.hpp"
#include "web/languages.hpp"
#include "support/setup_done.hpp"

namespace tollmark::test {
namespace {
namespace fs = std::filesystem;

// Each test gets an empty drive folder, an app with default settings and no session cookie. The
// server is started by the test itself, after it has laid out its folders.
class Wizard : public ::testing::Test {
 protected:
  void SetUp() override {
    // Windows paths are looked up below this folder, with the drive letter as the first
    // sub-folder. Both variables are process-wide, which is why TearDown removes them.
    setenv("QUARVEL_DRIVE_ROOT", drives_.path().c_str(), 1);
    setenv("USERNAME", "operator", 1);
    app().settings.replace(settings::default_config());
    web::load_translations(app());
  }
  void TearDown() override {
    unsetenv("QUARVEL_DRIVE_ROOT");
    unsetenv("USERNAME");
  }
  core::App& app() { return t_.app(); }
  void start() { ASSERT_GT(t_.start(), 0); }
  // The real place of a path on the fake C: drive: drive("RIP/Onyx.EXE") is what the program knows
  // as C:\RIP\Onyx.EXE.
  fs::path drive(const std::string& rel) { return drives_.path() / "C" / rel; }
  void mkdir(const std::string& rel) { fs::create_directories(drive(rel)); }

  // Acts as a small browser: it keeps the session cookie of a reply and sends it with later posts.
  // The GET requests in these tests go through the client directly and carry no cookie.
  httplib::Result post(const std::string& path, const Json& body) {
    httplib::Headers h;
    if (!cookie_.empty()) h.emplace("Cookie", cookie_);
    auto r = t_.client()->Post(path, h, body.dump(), "application/json");
    // A call that got no reply has no headers to read; it is handed back as it is.
    if (r) {
      auto sc = r->get_header_value("Set-Cookie");
      // Only the part before the first semicolon is kept: "tm_session=abc; Path=/" is sent back as
      // "tm_session=abc", as attributes do not belong in a Cookie header.
      if (sc.rfind("tm_session=", 0) == 0) cookie_ = sc.substr(0, sc.find(';'));
    }
    return r;
  }
  // The query is appended as written, so callers pass the question mark and any escapes
  // themselves.
  Json detect(const std::string& query = "") {
    auto r = t_.client()->Get("/api/wizard/detect" + query);
    EXPECT_EQ(r->status, 200);
    return Json::parse(r->body);
  }

  TempDir drives_{"tollmark-drives"};
  TestApp t_;
  std::string cookie_;
};

TEST_F(Wizard, PageEmbedsCandidatesUntilOnboardingIsComplete) {
  start();
  auto r = t_.client()->Get("/wizard");
  ASSERT_EQ(r->status, 200);
  // The page template has a placeholder for the candidates. With no earlier install it must become
  // an empty list, and the next check makes sure that no placeholder is left over.
  EXPECT_NE(r->body.find("window.__importCandidates = [];"), std::string::npos);
  EXPECT_EQ(r->body.find("__IMPORT_CANDIDATES_JSON__"), std::string::npos);

  app().settings.set("onyx_root", "C:\\RIP");
  r = t_.client()->Get("/wizard");
  EXPECT_EQ(r->status, 200) << "paths saved, onboarding not finished";
  app().settings.set("onboarding_completed", true);
  r = t_.client()->Get("/wizard");
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  // onboarding_completed is still true at this point, so the page opens again because of the blank
  // folder alone.
  set_as_stored(app(), "onyx_root", "   ");
  EXPECT_EQ(t_.client()->Get("/wizard")->status, 200) << "blank RIP folder: setup again";
}

TEST_F(Wizard, DetectGuessesFromTheDriveAndTheModel) {
  // The folders are chosen so that each rule has a rival: A holds only near matches, B and C both
  // hold the exact name, and Other holds it outside an OnyxThrive folder.
  mkdir("OnyxThrive A/Input/Korva Old");
  mkdir("OnyxThrive A/Input/korva zond series");  // other letter case: generic only
  mkdir("OnyxThrive B/Input/KORVA Zond Series");
  mkdir("OnyxThrive C/Input/KORVA Zond Series");
  mkdir("Other/Input/KORVA Zond Series");
  mkdir("Users/Tarnel/Desktop/ISI Files");
  mkdir("Brenmar360MPart");
  start();

  Json d = detect("?machine=tarnel");
  // B wins: A has the series name only in other letter case, and C comes after B. The mixed
  // slashes are part of the expected text, which is compared exactly.
  EXPECT_EQ(d["onyx_root"], (Json{{"value", "C:/OnyxThrive B\\Input\\KORVA Zond Series"}, {"found", true}}));
  // The user folder named like the model exists, so it is taken before that of the Windows user.
  EXPECT_EQ(d["isi_output_folder"], (Json{{"value", "C:\\Users\\Tarnel\\Desktop\\ISI Files"}, {"found", true}}));
  EXPECT_EQ(d["desktop_path"], (Json{{"value", "C:\\Users\\Tarnel\\Desktop"}, {"found", true}}));
  // There is no TarnelPart folder, so the name is built from the model and reported as not found.
  // The Brenmar folder does not stand in for a known model.
  EXPECT_EQ(d["parts_root"], (Json{{"value", "C:\\TarnelPart"}, {"found", false}}));
  EXPECT_EQ(d["onyx_exe"]["found"], false);

  // An unknown model: the first generic maker folder, the Windows user, the first parts folder found.
  d = detect("?machine=Unknown+Press");
  // Without a series to look for, a folder that merely starts with the maker's name is enough, and
  // A comes first.
  EXPECT_EQ(d["onyx_root"]["value"], "C:/OnyxThrive A\\Input\\Korva Old");
  // No user folder fits the model, so the path is built from USERNAME. That folder was never
  // created, hence found is false although a value is given.
  EXPECT_EQ(d["isi_output_folder"], (Json{{"value", "C:\\Users\\operator\\Desktop\\ISI Files"}, {"found", false}}));
  EXPECT_EQ(d["parts_root"], (Json{{"value", "C:\\Brenmar360MPart"}, {"found", true}}));

  // Blanks in the query: the setting names the model.
  app().settings.set("machine", "Osvik");
  // %20%20 decodes to two blanks, which count as no model given.
  d = detect("?machine=%20%20");
  // This model leads to the same series folder as tarnel does, while its parts folder is again
  // only a guess from the name.
  EXPECT_EQ(d["onyx_root"]["value"], "C:/OnyxThrive B\\Input\\KORVA Zond Series");
  EXPECT_EQ(d["parts_root"]["value"], "C:\\OsvikPart");
}

TEST_F(Wizard, DetectWithoutAnyFoldersLeavesOutTheParts) {
  // With neither a folder nor a user name to go by, the values must be empty texts and not paths
  // with a gap where the user belongs.
  unsetenv("USERNAME");
  start();
  Json d = detect();
  EXPECT_EQ(d["onyx_root"], (Json{{"value", ""}, {"found", false}}));
  EXPECT_EQ(d["isi_output_folder"], (Json{{"value", ""}, {"found", false}}));
  EXPECT_EQ(d["desktop_path"], (Json{{"value", ""}, {"found", false}}));
  // The key itself is absent, unlike the other guesses, which stay in the answer with an empty
  // value.
  EXPECT_FALSE(d.contains("parts_root"));
}

TEST_F(Wizard, SaveRefusesBadFieldsAndChangesNothing) {
  // The path exists and ends in .exe, so only a check for a regular file can refuse it.
  mkdir("RIP/onyx.exe");  // a folder named like a program
  mkdir("Parts");
  start();
  // Three of the cases pair a bad field with a good one. The good one must not be stored either,
  // which shows that the fields are all checked before the first is written.
  struct Case {
    Json body;
    const char* text;
  } cases[] = {
      {{{"onyx_exe", "C:\\RIP\\onyx.exe"}, {"onyx_root", "C:\\RIP"}}, "The RIP program must be an existing .exe file."},
      {{{"onyx_exe", "C:\\RIP\\missing.exe"}}, "The RIP program must be an existing .exe file."},
      {{{"autoprep_parts_root", "C:\\NoParts"}, {"onyx_root", "C:\\RIP"}}, "The parts library folder does not exist."},
      {{{"onyx_root", "   "}, {"autoprep_parts_root", "C:\\Parts"}}, "Enter the RIP folder."},
  };
  for (const auto& c : cases) {
    auto r = post("/api/wizard/save", c.body);
    ASSERT_EQ(r->status, 400) << c.body.dump();
    EXPECT_EQ(Json::parse(r->body), (Json{{"ok", false}, {"error", c.text}, {"code", "invalid"}})) << c.body.dump();
  }
  EXPECT_EQ(app().settings.get_text("onyx_root"), "");
  EXPECT_EQ(app().settings.get_text("autoprep_parts_root"), "");
  // The settings in memory are checked above; the absent file shows that nothing was written to
  // disk either.
  EXPECT_FALSE(fs::exists(t_.base_dir() / "tollmark_config.json"));
  EXPECT_EQ(t_.client()->Get("/api/presets")->status, 302) << "setup still unfinished";
}

TEST_F(Wizard, SaveStoresFoldersThenFinishEndsOnboarding) {
  FakeRipTree rip(drives_.path() / "rip");
  rip.add_preset("Glossy_624x600", "624x600");
  rip.add_preset("Matte_780x900", "780x900");
  write_file(drive("RIP/Onyx.EXE"), "MZ");
  // The version is read from the second line of text, 3.2 without its comma. The later line with 9
  // must not replace it.
  write_file(t_.base_dir() / "EULA.txt", "Our agreement\n\n  Version 3.2, 2026-01-01\nVersion 9\n");
  // These two are set beforehand to show that finishing leaves alone what its request does not
  // mention.
  app().settings.set("usage_analytics", true);
  app().settings.set("install_id", "kept-id");
  start();

  // Finishing is only reachable once the RIP folder is set.
  EXPECT_EQ(post("/api/wizard/finish", Json{{"eula_accepted", true}})->status, 302);

  // Each field carries something to tidy: blanks around the paths, null for a folder, which is
  // stored as an empty text, a model in lower case, which gets its known spelling, and a blank art
  // folder, which is dropped.
  auto r = post("/api/wizard/save", Json{{"onyx_root", "  " + rip.root_text() + " "},
                                         {"isi_output_folder", nullptr},
                                         {"machine", " tarnel "},
                                         {"art_folders", Json::array({"   ", "  C:\\Art  "})},
                                         {"onyx_exe", " C:\\RIP\\Onyx.EXE "}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json::parse(r->body), (Json{{"ok", true}, {"redirect", "/"}}));
  EXPECT_FALSE(cookie_.empty()) << "the save marks the session";
  // Read back from the file and not from the settings in memory, to prove that the save reached
  // the disk.
  Json cfg = Json::parse(read_text(t_.base_dir() / "tollmark_config.json"));
  EXPECT_EQ(cfg["onyx_root"], rip.root_text());
  EXPECT_EQ(cfg["isi_output_folder"], "");
  EXPECT_EQ(cfg["machine"], "Tarnel");
  EXPECT_EQ(cfg["art_folders"], Json::array({"C:\\Art"}));
  // The request calls the field onyx_exe, but it is stored as onyx_exe_path.
  EXPECT_EQ(cfg["onyx_exe_path"], "C:\\RIP\\Onyx.EXE");
  EXPECT_EQ(cfg["presets"].size(), 2u) << "the presets are scanned from the new RIP folder";

  // A single text for the art folders is ignored, null empties them; an unknown model is kept as typed.
  ASSERT_EQ(post("/api/wizard/save", Json{{"art_folders", "C:\\Art2"}, {"machine", "Press 9"}})->status, 200);
  EXPECT_EQ(app().settings.get("art_folders"), Json::array({"C:\\Art"}));
  EXPECT_EQ(app().settings.get_text("machine"), "Press 9");
  ASSERT_EQ(post("/api/wizard/save", Json{{"art_folders", nullptr}})->status, 200);
  EXPECT_EQ(app().settings.get("art_folders"), Json::array());
  EXPECT_EQ(app().settings.get_text("onyx_root"), rip.root_text()) << "absent onyx_root leaves it alone";

  // An absent, a false and an empty value are all refused with the same code, and onboarding must
  // still be open afterwards.
  for (const Json& body : {Json::object(), Json{{"eula_accepted", false}}, Json{{"eula_accepted", ""}}}) {
    r = post("/api/wizard/finish", body);
    ASSERT_EQ(r->status, 400);
    EXPECT_EQ(Json::parse(r->body), (Json{{"error", "licence_not_accepted"}, {"code", "licence_not_accepted"}}));
  }
  EXPECT_FALSE(app().settings.get_bool("onboarding_completed"));
  // The licence is accepted here, yet the one bad consent refuses the whole request, so onboarding
  // stays unfinished.
  EXPECT_EQ(post("/api/wizard/finish", Json{{"eula_accepted", true}, {"site_pulse", "yes"}})->status, 400)
      << "a consent must be a boolean";
  EXPECT_FALSE(app().settings.get_bool("onboarding_completed"));

  r = post("/api/wizard/finish", Json{{"eula_accepted", true}, {"site_pulse", true}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json::parse(r->body), (Json{{"ok", true}, {"redirect", "/?tour=1"}}));
  cfg = Json::parse(read_text(t_.base_dir() / "tollmark_config.json"));
  EXPECT_EQ(cfg["onboarding_completed"], true);
  EXPECT_EQ(cfg["eula_accepted_version"], "3.2");
  // The first 10 characters of the UTC time are the date; the time of day is not stored.
  EXPECT_EQ(cfg["eula_accepted_at"], util::now_utc_iso().substr(0, 10));
  EXPECT_EQ(cfg["site_pulse"], true);
  EXPECT_EQ(cfg["usage_analytics"], true) << "absent consent keeps its value";
  EXPECT_EQ(cfg["install_id"], "kept-id");

  r = t_.client()->Get("/wizard");
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  EXPECT_EQ(t_.client()->Get("/")->status, 200) << "the dashboard is reached";
}

TEST_F(Wizard, PathsOnlySaveKeepsPresetsAndLenientBodies) {
  FakeRipTree rip(drives_.path() / "rip");
  rip.add_preset("Glossy_624x600", "624x600");
  start();
  // paths_only is sent as the number 1, not as true, and must switch the mode on all the same.
  auto r = post("/api/wizard/save", Json{{"onyx_root", rip.root_text()}, {"paths_only", 1}});
  ASSERT_EQ(r->status, 200);
  // The RIP folder does hold a preset, so an empty list shows that no scan took place.
  EXPECT_EQ(app().settings.get("presets", Json::array()).size(), 0u);
  EXPECT_EQ(app().settings.get_text("onyx_root"), rip.root_text());
  EXPECT_EQ(rip::current_isi_watcher(app()), nullptr) << "paths only: the watchers are left alone";

  // Any other accepted save, an empty one too, replaces the output watcher.
  ASSERT_EQ(post("/api/wizard/save", Json::object())->status, 200);
  // No watcher existed before the empty save. This one is kept so that the next save can be seen
  // to put a different one in its place.
  auto first = rip::current_isi_watcher(app());
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(post("/api/wizard/save", Json::object())->status, 200);
  EXPECT_NE(rip::current_isi_watcher(app()), first);

  // Bodies that are no JSON object count as empty: the save is accepted and changes nothing.
  for (const char* raw : {"", "not json", "null", "[1,2]", "0"}) {
    // Posted through the client directly, because the helper would turn each body into valid JSON.
    r = t_.client()->Post("/api/wizard/save", raw, "application/json");
    ASSERT_EQ(r->status, 200) << raw;
  }
  EXPECT_EQ(app().settings.get_text("onyx_root"), rip.root_text());
}

}  // namespace
}  // namespace tollmark::test
