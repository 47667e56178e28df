// Migration of a loaded settings document and the repair of virtual preset folders.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/preset_repair.hpp"
#include "app/settings_migration.hpp"
#include "core/app.hpp"
#include "platform/file_system.hpp"
#include "rip/presets/preset_records.hpp"
#include "settings/settings_defaults.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tollmark {
namespace {

namespace fs = std::filesystem;

// Feeds settings documents built in memory to app::migrate_loaded_config and
// app::repair_virtual_preset_folders, then checks the edited document, the returned value and the
// log lines. The migration gets two views of the same settings: the document with the defaults
// filled in, which it edits in place, and the stored keys alone. Its result says whether the
// settings must be written back. The fixture supplies a temporary program folder, an app on top of
// it and a log capture, while MigrationOptions lets a test put its own function in place of the
// folder scan.
class SettingsMigration : public ::testing::Test {
 protected:
  SettingsMigration() : dir_("tollmark-migrate") {
    core::AppPaths p;
    p.base_dir = dir_.path();
    p.resource_dir = dir_.path();
    app_ = std::make_unique<core::App>(p);
  }
  // The workers stop while app_, the folder and the log capture still exist; the members go only
  // after this body has run.
  ~SettingsMigration() override { app_->stop_workers(); }
  // The document as the load builds it: the defaults overlaid with the stored keys.
  static Json loaded(const Json& saved) {
    // The overlay works on top-level keys: a stored object or list replaces its default whole and
    // is not merged with it. An empty saved document leaves the plain defaults.
    Json cfg = settings::default_config();
    for (auto it = saved.begin(); it != saved.end(); ++it) cfg[it.key()] = it.value();
    return cfg;
  }
  fs::path rip_root() const { return dir_.path() / "Onyx"; }
  // Keeps the order of the presets, so comparing the result also checks their order. Each preset
  // must have an "id", as a const Json may not be indexed with a missing key.
  static Json ids(const Json& presets) {
    Json out = Json::array();
    for (const auto& p : presets) out.push_back(p["id"]);
    return out;
  }

  // Members are destroyed in reverse order: the app first, then its folder, and the log capture
  // last. Keep log_ first, so that it also sees what the app logs while it is built and taken
  // down.
  test::LogCapture log_;
  test::TempDir dir_;
  std::unique_ptr<core::App> app_;
};

TEST_F(SettingsMigration, TableOfLegacyDocuments) {
  struct Case {
    const char* name;
    Json saved;
    // The expected return value, which is not the same as "something changed": dropping
    // isi_printer_folder or filling art_folders from art_source expects false.
    bool needs_save;
    // May be nullptr where only the return value matters; the loop tests for that before it calls.
    std::function<void(const Json&)> check;
  };
  // Cases that expect false store a config_version and an empty profiles_in_use, because leaving
  // out either one asks for a save by itself. The version cases show the limits: missing, 1 and
  // 1.5 ask for a save, while 3 and the text "1" stay as stored and ask for none.
  std::vector<Case> cases = {
      {"folder map with one blank folder", Json::parse(R"({"folder_map": {"624x600": "D:\\Onyx\\Cups", "780x750": "  "}})"),
       true,
       [](const Json& c) {
         // Two entries go in and one preset comes out, since a folder of two spaces counts as
         // blank. ASSERT leaves only this lambda, which is enough to keep the index below off an
         // empty list.
         ASSERT_EQ(c["presets"].size(), 1u);
         const Json& p = c["presets"][0];
         EXPECT_EQ(p["name"], "624x600");
         EXPECT_EQ(p["resolution"], "624x600");
         EXPECT_EQ(p["folder"], rip::normalize_preset_path("D:\\Onyx\\Cups"));  // completed by the records step
         // The id is generated, so only its shape is checked: 12 characters with a hyphen at index
         // 8, that is eight characters, the hyphen and three more.
         EXPECT_EQ(p["id"].get<std::string>().size(), 12u);
         EXPECT_EQ(p["id"].get<std::string>()[8], '-');
         EXPECT_FALSE(c.contains("folder_map"));
       }},
      {"folder map with only blank folders", Json::parse(R"({"folder_map": {"624x600": ""}})"), true,
       [](const Json& c) {
         // With no usable folder the result is an empty list, and the old map is still removed.
         EXPECT_EQ(c["presets"], Json::array());
         EXPECT_FALSE(c.contains("folder_map"));
       }},
      {"folder map beside stored presets",
       Json::parse(R"({"folder_map": {"624x600": "x"}, "presets": [{"id": "p1", "folder": "y"}]})"), true,
       [](const Json& c) {
         // Stored presets win: the map is neither merged into them nor removed.
         EXPECT_EQ(c["presets"].size(), 1u);
         EXPECT_EQ(c["presets"][0]["id"], "p1");
         EXPECT_TRUE(c.contains("folder_map"));
       }},
      {"folder map that is a list", Json::parse(R"({"folder_map": ["x"], "isi_printer_folder": "P:\\"})"), true,
       [](const Json& c) {
         // A list where an object is expected makes the folder map step fail and leaves its key in
         // place. That isi_printer_folder is gone all the same shows that one failing step does
         // not stop the others.
         EXPECT_TRUE(c.contains("folder_map"));
         EXPECT_FALSE(c.contains("isi_printer_folder"));
       }},
      {"legacy printer folder", Json::parse(R"({"isi_printer_folder": "P:\\Out", "config_version": 2, "profiles_in_use": []})"),
       false,
       [](const Json& c) {
         EXPECT_FALSE(c.contains("isi_printer_folder"));
         EXPECT_EQ(c["media_printer_folders"], Json::object());
       }},
      {"art source into empty art folders",
       Json::parse(R"({"art_source": "D:\\Art", "config_version": 2, "profiles_in_use": []})"), false,
       [](const Json& c) {
         // The value is copied, not moved: art_source keeps it too. The next case shows that a
         // list which already has an entry is not added to.
         EXPECT_EQ(c["art_folders"], Json::array({"D:\\Art"}));
         EXPECT_EQ(c["art_source"], "D:\\Art");
       }},
      {"art source beside art folders",
       Json::parse(R"({"art_source": "D:\\Art", "art_folders": ["E:\\A"], "config_version": 2, "profiles_in_use": []})"),
       false, [](const Json& c) { EXPECT_EQ(c["art_folders"], Json::array({"E:\\A"})); }},
      {"version missing", Json::parse(R"({"profiles_in_use": []})"), true,
       [](const Json& c) { EXPECT_EQ(c["config_version"], 2); }},
      {"version 1", Json::parse(R"({"config_version": 1, "profiles_in_use": []})"), true, nullptr},
      {"version 1.5", Json::parse(R"({"config_version": 1.5, "profiles_in_use": []})"), true, nullptr},
      {"version 3", Json::parse(R"({"config_version": 3, "profiles_in_use": []})"), false,
       [](const Json& c) { EXPECT_EQ(c["config_version"], 3); }},
      {"version as text", Json::parse(R"({"config_version": "1", "profiles_in_use": []})"), false,
       [](const Json& c) { EXPECT_EQ(c["config_version"], "1"); }},
      {"profiles in use missing", Json::parse(R"({"config_version": 2})"), true,
       [](const Json& c) { EXPECT_TRUE(c["profiles_in_use"].is_array()); }},
      {"profiles in use stored empty", Json::parse(R"({"config_version": 2, "profiles_in_use": []})"), false,
       [](const Json& c) { EXPECT_EQ(c["profiles_in_use"], Json::array()); }},
      {"nothing readable", Json::object(), true, nullptr},
      {"LAN networks outside the private space",
       Json::parse(R"({"config_version": 2, "profiles_in_use": [],
                       "lan_networks": [" 192.168.5.7/24 ", "0.0.0.0/0", "85.12.4.0/24", 5, "no net", "fd00::/8"]})"),
       true, [](const Json& c) { EXPECT_EQ(c["lan_networks"], Json::array({"192.168.5.0/24", "fd00::/8"})); }},
      {"private LAN networks", Json::parse(R"({"config_version": 2, "profiles_in_use": [], "lan_networks": ["10.9.0.0/16"]})"),
       false, [](const Json& c) { EXPECT_EQ(c["lan_networks"], Json::array({"10.9.0.0/16"})); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json cfg = loaded(c.saved);
    // The stored keys go in beside the filled document because a default that was filled in can't
    // be told from a stored value in cfg alone.
    EXPECT_EQ(app::migrate_loaded_config(*app_, cfg, c.saved), c.needs_save);
    if (c.check) c.check(cfg);
  }
  // The capture spans the whole table, so these lines are checked once after the loop. This one
  // comes from the map that is a list; the text ends at the colon to leave the wording of the
  // error open.
  EXPECT_TRUE(log_.contains("Config load step 'folder_map' failed; the rest of the config is kept as it is: "));
  EXPECT_TRUE(log_.contains("Config load step 'preset migration v2' failed"));
  EXPECT_TRUE(log_.contains("Preset migration v2: repaired 0 virtual presets whose folders had drifted off their seed"));
  for (const char* dropped : {"'0.0.0.0/0'", "'85.12.4.0/24'", "'5'", "'no net'"})
    EXPECT_EQ(log_.count(std::string("Dropped the LAN network ") + dropped + " (loaded settings)"), 1) << dropped;
}

TEST_F(SettingsMigration, ArtFoldersThatCouldNotBePinnedAreDroppedWithALogLine) {
  // The fixture gives the app this folder as both base and resource folder, so it is the program
  // folder that the rule protects.
  const fs::path program = dir_.path();
  // The number and the empty text are in the kept list on purpose: this step drops only folders it
  // can judge and refuse, and passes other entries through.
  const Json kept = Json::array({"D:\\Art", "\\\\nas\\share\\Art", 5, ""});
  // Refused are roots, paths without a full start, the program folder with its parent and a folder
  // inside it, and a path with a control character. The kept entries follow them, so the
  // comparison also checks that their order survives.
  Json pins = Json::array({"/", "D:\\", "Art", "\\Art", program.string(), program.parent_path().string(),
                           (program / "Art").string(), "D:\\Art\x01"});
  for (const auto& k : kept) pins.push_back(k);
  const Json saved{{"art_folders", pins}, {"config_version", 2}, {"profiles_in_use", Json::array()}};
  Json cfg = loaded(saved);
  EXPECT_TRUE(app::migrate_loaded_config(*app_, cfg, saved));  // written back without them
  EXPECT_EQ(cfg["art_folders"], kept);
  EXPECT_TRUE(log_.contains("Art folder '/' dropped from the settings (err_art_folder_root)"));
  EXPECT_TRUE(log_.contains("Art folder '" + program.string() + "' dropped from the settings (err_art_folder_program)"));

  // A list of kept entries alone comes back unchanged and asks for no save, so a cleaned document
  // is not written again at the next load.
  Json clean = loaded(Json{{"art_folders", kept}, {"config_version", 2}, {"profiles_in_use", Json::array()}});
  EXPECT_FALSE(app::migrate_loaded_config(*app_, clean, saved));
  EXPECT_EQ(clean["art_folders"], kept);
}

TEST_F(SettingsMigration, RescanReplacesThePresetsWhenTheRipFolderExists) {
  fs::create_directories(rip_root());
  // Version and profiles are stored so that no other step asks for a save; the false below then
  // shows that replacing the presets by a scan doesn't ask for one either.
  Json saved = Json{{"onyx_root", rip_root().string()}, {"config_version", 2}, {"profiles_in_use", Json::array()}};
  Json cfg = loaded(saved);
  app::MigrationOptions o;
  o.rescan = [](core::App&, const Json& in) {
    EXPECT_TRUE(in.contains("onyx_root"));
    return Json::parse(R"([{"id": "scanned"}])");
  };
  EXPECT_FALSE(app::migrate_loaded_config(*app_, cfg, saved, o));
  EXPECT_EQ(ids(cfg["presets"]), Json::array({"scanned"}));

  // The same scan function is passed, but the folder does not exist, so "kept" must survive. The
  // save asked for here comes from the missing version and profiles_in_use.
  Json missing = Json{{"onyx_root", (dir_.path() / "nope").string()}, {"presets", Json::parse(R"([{"id": "kept"}])")}};
  Json cfg2 = loaded(missing);
  EXPECT_TRUE(app::migrate_loaded_config(*app_, cfg2, missing, o));
  EXPECT_EQ(ids(cfg2["presets"]), Json::array({"kept"}));
}

TEST_F(SettingsMigration, SlowRescanIsCutOffAndTheStoredPresetsStay) {
  fs::create_directories(rip_root());
  Json saved = Json{{"onyx_root", rip_root().string()},
                    {"presets", Json::parse(R"([{"id": "stored"}])")},
                    {"config_version", 2},
                    {"profiles_in_use", Json::array()}};
  Json cfg = loaded(saved);
  app::MigrationOptions o;
  o.rescan_limit_s = 0.05;
  // Captures nothing from the test, because it may still be sleeping after the migration has
  // returned.
  o.rescan = [](core::App&, const Json&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return Json::parse(R"([{"id": "late"}])");
  };
  auto t0 = std::chrono::steady_clock::now();
  app::migrate_loaded_config(*app_, cfg, saved, o);
  // The limit is 50 ms and the scan takes at least 400 ms. A bound of 350 ms leaves a slow machine
  // 300 ms of slack and still fails if the migration waits for the scan.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(350));
  EXPECT_EQ(ids(cfg["presets"]), Json::array({"stored"}));
  EXPECT_TRUE(log_.contains("did not answer within"));
}

TEST_F(SettingsMigration, FailingRescanIsLoggedAndTheRestRuns) {
  fs::create_directories(rip_root());
  // profiles_in_use is left out so that a step other than the scan has work to do; the true result
  // shows that it still ran.
  Json saved = Json{{"onyx_root", rip_root().string()}, {"config_version", 2}};
  Json cfg = loaded(saved);
  app::MigrationOptions o;
  // The return type must be spelled out: a body that only throws would be deduced as void and
  // would not fit a function returning Json.
  o.rescan = [](core::App&, const Json&) -> Json { throw std::runtime_error("share went away"); };
  EXPECT_TRUE(app::migrate_loaded_config(*app_, cfg, saved, o));  // profiles in use still derived
  EXPECT_TRUE(log_.contains("Config load step 'ONYX scan' failed; the rest of the config is kept as it is: share went away"));
}

TEST(PresetRepair, SeedFolderNames) {
  for (const char* good : {"seed624x600", "SEED624X600", "Seed1x2"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(app::is_seed_folder_name(good));
  }
  // Each name breaks one part of the pattern: the numbers, the width, the height, the end, the
  // start or the separator. The whole name must match, so even a trailing space is refused.
  for (const char* bad : {"seed", "seedx600", "seed624x", "seed624x600 ", "xseed624x600", "seed624y600", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(app::is_seed_folder_name(bad));
  }
}

TEST_F(SettingsMigration, VirtualPresetFoldersAreRepaired) {
  fs::create_directories(rip_root() / "Seed624x600");
  fs::create_directories(rip_root() / "seed780x750");
  fs::create_directories(rip_root() / "SEED780x750");  // sorts first: the lower-case one wins
  fs::create_directories(rip_root() / "Seed111x111");  // no known resolution
  // Bears the very name the "no seed" preset needs, so that preset is repaired only if files are
  // wrongly taken for seeds.
  test::write_file(rip_root() / "seed998x900", "a file, not a folder");
  // The print mode of the seed's own settings wins over the resolution in its name.
  test::write_file(rip_root() / "Seed998x750" / "Info" / "Default.Set", "PrintMode {\"1247 X 900\"}\n");
  const std::string root = rip_root().string();
  // The checks below address the presets by position, so a new one belongs at the end.
  Json cfg = Json{{"onyx_root", root},
                  {"presets", Json::array({
                                  Json{{"name", "drifted"}, {"virtual", true}, {"folder", root + "/Cups"},
                                       {"resolution", "624x600"}, {"category", "Cups"}},
                                  Json{{"name", "upper"}, {"virtual", true}, {"folder", root + "/SEED624X600"},
                                       {"resolution", "624x600"}, {"seed_folder", ""}},
                                  Json{{"name", "named"}, {"virtual", true}, {"folder", root + "/Seed624x600"},
                                       {"seed_folder", "Other"}},
                                  Json{{"name", "not virtual"}, {"virtual", false}, {"folder", root + "/Pens"},
                                       {"resolution", "624x600"}},
                                  Json{{"name", "plain"}, {"folder", root + "/Pens"}, {"resolution", "624x600"}},
                                  Json{{"name", "trailing"}, {"virtual", true}, {"folder", root + "/Seed780x750/"},
                                       {"resolution", "780x750"}},
                                  Json{{"name", "case"}, {"virtual", true}, {"folder", root + "/Pens"},
                                       {"resolution", "624X600"}},
                                  Json{{"name", "no seed"}, {"virtual", true}, {"folder", root + "/Pens"},
                                       {"resolution", "998x900"}},
                                  Json{{"name", "from info"}, {"virtual", true}, {"folder", root + "/Mugs"},
                                       {"resolution", "1247x900"}},
                                  Json{{"name", "name only"}, {"virtual", true}, {"folder", root + "/Mugs"},
                                       {"resolution", "998x750"}},
                              })}};
  // Counts the presets whose folder changed: "drifted", "trailing" and "from info". Preset "upper"
  // only gets its seed_folder filled in, which doesn't count.
  EXPECT_EQ(app::repair_virtual_preset_folders(*platform::local_file_system(), cfg), 3);
  const Json& p = cfg["presets"];
  EXPECT_EQ(p[0]["folder"], root + "/Seed624x600");
  EXPECT_EQ(p[0]["seed_folder"], "Seed624x600");
  // The folder is judged by its name, in any case, and the name is recorded as the preset spells
  // it.
  EXPECT_EQ(p[1]["folder"], root + "/SEED624X600");
  EXPECT_EQ(p[1]["seed_folder"], "SEED624X600");
  EXPECT_EQ(p[2]["seed_folder"], "Other");
  EXPECT_EQ(p[3]["folder"], root + "/Pens");
  EXPECT_EQ(p[4]["folder"], root + "/Pens");
  // The trailing slash keeps this from passing as a seed folder, so it is looked up again by
  // resolution.
  EXPECT_EQ(p[5]["folder"], root + "/seed780x750");
  // Resolutions are compared by exact case: "624X600" does not find the seed for 624x600.
  EXPECT_EQ(p[6]["folder"], root + "/Pens");
  EXPECT_EQ(p[7]["folder"], root + "/Pens");
  // Seed998x750 holds the print mode "1247 X 900", so it serves 1247x900. For the same reason the
  // last preset, which asks for 998x750, finds no seed and stays.
  EXPECT_EQ(p[8]["folder"], root + "/Seed998x750");
  EXPECT_EQ(p[8]["seed_folder"], "Seed998x750");
  EXPECT_EQ(p[9]["folder"], root + "/Mugs");
  EXPECT_EQ(log_.count("Repairing virtual preset 'drifted' (category=Cups, res=624x600): folder was '" + root +
                       "/Cups' (non-seed), restoring to seed '" + root + "/Seed624x600'"),
            1);
}

TEST_F(SettingsMigration, RepairWithoutARipFolderChangesNothing) {
  Json presets = Json::array({Json{{"virtual", true}, {"folder", "/x/Cups"}, {"resolution", "624x600"}}});
  for (const std::string& root : {std::string(), (dir_.path() / "missing").string()}) {
    SCOPED_TRACE(root);
    Json cfg = Json{{"onyx_root", root}, {"presets", presets}};
    EXPECT_EQ(app::repair_virtual_preset_folders(*platform::local_file_system(), cfg), 0);
    // Compares whole presets, so an added seed_folder would fail here as well.
    EXPECT_EQ(cfg["presets"], presets);
  }
}

}  // namespace
}  // namespace tollmark
