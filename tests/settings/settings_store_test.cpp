// The settings file: first start, saving in the exact on-disk form, restoring from the mirror,
// setting damaged files aside and the data notices of each outcome. The program folder is kept in
// memory: the store reaches it only through the App's file system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/settings_load.hpp"
#include "core/app.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/file_system.hpp"
#include "settings/settings_defaults.hpp"
#include "settings/settings_store.hpp"
#include "support/faulty_file_system.hpp"
#include "support/log_capture.hpp"
#include "support/memory_file_system.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"
#include "util/time.hpp"
#include "web/data_notices.hpp"

namespace tollmark {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;

// Gives each test its own App over a program folder in memory. Tests put files there through
// disk_, while the App goes through files_, a wrapper over the same disk that can be told to fail,
// so a failure set on files_ does not disturb what a test writes or reads itself. The constructor
// loads no settings: a test first lays out its files and then calls load_config, or fills the
// settings with replace().
class SettingsStore : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so these two settings outlast the test. They are
  // made before the App exists, so that nothing it reads while being built depends on the language
  // of the machine running the tests.
  SettingsStore() {
    ::unsetenv("QUARVEL_UI_LANGID");
    ::setenv("LANG", "C", 1);
    // The file calls return an error value that is false on success, so EXPECT_FALSE here and
    // below means "it worked". ASSERT cannot be used in a constructor, because it returns from the
    // function.
    EXPECT_FALSE(platform::make_folders(*disk_, dir()));
    core::AppPaths p;
    p.base_dir = dir();
    p.resource_dir = TOLLMARK_BUILD_DIR;
    app_ = std::make_unique<core::App>(p, files_);
  }
  fs::path dir() const { return "/tollmark-settings"; }
  fs::path config() const { return dir() / "tollmark_config.json"; }
  fs::path mirror() const { return dir() / "tollmark_config.json.bak"; }
  std::vector<std::string> names() const {
    std::vector<platform::FolderEntry> entries;
    EXPECT_FALSE(disk_->list_folder(dir(), entries));
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
  }
  // Keeps the names that begin with the prefix. With "tollmark_config.json." the mirror and the
  // copies set aside match, but the settings file itself does not, as its name has no further dot.
  std::vector<std::string> files_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& n : names())
      if (n.rfind(prefix, 0) == 0) out.push_back(n);
    return out;
  }
  // The program folder emptied, as a fresh start finds it.
  void empty_dir() {
    // The names are collected before the first removal, so the folder is not changed while it is
    // being listed. A failed ASSERT leaves only this helper, not the test that called it.
    for (const auto& n : names()) ASSERT_FALSE(platform::remove_tree(*disk_, dir() / n));
  }
  Json notices() { return app_->settings.get("data_notices"); }

  // What the disk helpers of the tests do, on the program folder in memory.
  void write_file(const fs::path& p, const std::string& text) { test::write_file(*disk_, p, text); }
  std::string read_text(const fs::path& p) { return test::read_text(*disk_, p); }
  bool exists(const fs::path& p) { return platform::exists(*disk_, p); }
  fs::file_time_type last_write_time(const fs::path& p) {
    platform::FileStatus st;
    EXPECT_FALSE(disk_->status(p, st)) << p;
    return st.write_time;
  }
  // Only the permission bits are returned. A file whose status cannot be read gives -1, which
  // equals no mode, so a comparison with 0600 fails for a missing file too.
  int file_mode(const fs::path& p) {
    platform::FileStatus st;
    if (disk_->status(p, st)) return -1;
    return st.mode & 0777;
  }

  // The order of the members matters: files_ is built from disk_, and members are destroyed in
  // reverse, so the App goes first and the log capture is still there while it shuts down.
  LogCapture log_;
  const std::shared_ptr<test::MemoryFileSystem> disk_ = std::make_shared<test::MemoryFileSystem>();
  std::shared_ptr<test::FaultyFileSystem> files_ = std::make_shared<test::FaultyFileSystem>(disk_);
  std::unique_ptr<core::App> app_;
};

TEST_F(SettingsStore, FirstStartWritesNothingAndTakesTheDefaults) {
  app::load_config(*app_);
  EXPECT_FALSE(exists(config()));
  EXPECT_FALSE(exists(mirror()));
  EXPECT_EQ(app_->settings.snapshot(), settings::default_config());
  // Pins the number of default keys. Adding or removing a default means changing this number, and
  // also the 48 in the test of stored keys, which is these 47 and one unknown key.
  EXPECT_EQ(settings::default_config().size(), 47u);
  EXPECT_EQ(settings::default_config()["update_url"], TOLLMARK_UPDATE_URL);
  EXPECT_FALSE(log_.contains("First run"));
}

TEST_F(SettingsStore, SaveWritesTheExactFormAndAByteIdenticalMirror) {
  app::load_config(*app_);
  app_->settings.update([](Json& cfg) {
    cfg["update_url"] = "";  // a build may carry the maker's address here
    // The name holds a two-byte and a four-byte UTF-8 character, so the reference file fixes how
    // both are written.
    cfg["printer_name"] = "Druckerei M\xC3\xBCller \xF0\x9F\x96\xA8";
    // An unknown key with a nested list, a fraction and an empty map: it must survive the save,
    // and its layout is compared as well.
    cfg["zz_unknown"] = Json{{"nested", Json::array({1, 2.5, "x"})}, {"e", Json::object()}};
  });
  ASSERT_FALSE(app_->settings.save());
  // The reference comes from the source tree on the real disk, not from the folder in memory. Any
  // change of the saved form, even of spacing or key order, needs this file changed with it.
  const std::string expected = test::read_text(fs::path(TOLLMARK_SOURCE_DIR) / "tests/settings/data/settings_saved_form.txt");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(read_text(config()), expected);
  EXPECT_EQ(read_text(mirror()), expected);
  EXPECT_EQ(file_mode(config()), 0600);
  EXPECT_EQ(file_mode(mirror()), 0600);
  EXPECT_TRUE(files_starting("tollmark_config.json.").size() == 1);  // the mirror only, no temp file
}

TEST_F(SettingsStore, ReloadOfASavedFileKeepsItAndAsksForNoSave) {
  app::load_config(*app_);
  app_->settings.set("zz_extra", "kept");
  ASSERT_FALSE(app_->settings.save());
  // A saved file carries config_version 2 and profiles_in_use: nothing to write back.
  const auto before = last_write_time(config());
  const std::string text = read_text(config());
  core::AppPaths p{dir(), TOLLMARK_BUILD_DIR};
  // A second App on the same disk stands for the next start of the program: it knows only what the
  // first one saved.
  core::App again(p, disk_);
  app::load_config(again);
  EXPECT_EQ(again.settings.get_text("zz_extra"), "kept");
  EXPECT_EQ(read_text(config()), text);
  // Equal text would not show a rewrite with the same bytes, so the write time is compared too.
  EXPECT_EQ(last_write_time(config()), before);
  EXPECT_TRUE(log_.contains("Config loaded: " + config().string() + " (0 presets)"));
}

TEST_F(SettingsStore, StoredKeysReplaceDefaultsWholeAndUnknownKeysFollowThem) {
  write_file(config(), R"({"zz_first": 1, "ink_prices": {"usd": {"black": 12.5}}, "language": "de",
                           "config_version": 2, "profiles_in_use": []})");
  app::load_config(*app_);
  Json cfg = app_->settings.snapshot();
  // The stored map takes the place of the default one and is not merged into it: only black is
  // left under usd.
  EXPECT_EQ(cfg["ink_prices"], Json::parse(R"({"usd": {"black": 12.5}})"));
  EXPECT_EQ(cfg["language"], "de");
  auto last = cfg.end();
  --last;
  EXPECT_EQ(last.key(), "zz_first");
  // 47 defaults and zz_first make 48, so the other four stored keys took the places of defaults.
  // The file names zz_first at the very beginning, yet it comes last and "machine" stays first.
  EXPECT_EQ(std::distance(cfg.begin(), cfg.end()), 48);
  EXPECT_EQ(cfg.begin().key(), "machine");
}

TEST_F(SettingsStore, CorruptFileWithAGoodMirrorIsSetAsideAndRestored) {
  // The text breaks off after a good "language" value. Nothing of it may be used: the settings
  // come from the mirror, and the damaged text is kept unchanged in the copy.
  write_file(config(), "{\"language\": \"de\", broken");
  write_file(mirror(), R"({"printer_name": "Line 2", "config_version": 2, "profiles_in_use": []})");
  app::load_config(*app_);
  EXPECT_EQ(app_->settings.get_text("printer_name"), "Line 2");
  auto copies = files_starting("tollmark_config.json.corrupt-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_text(dir() / copies[0]), "{\"language\": \"de\", broken");
  EXPECT_EQ(file_mode(dir() / copies[0]), 0600);
  Json n = notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0]["kind"], "config_restored");
  // The notice carries the bare name of the copy, without its folder.
  EXPECT_EQ(n[0]["file"], copies[0]);
  EXPECT_EQ(n[0]["id"].get<std::string>().size(), 12u);
  EXPECT_EQ(n[0].begin().key(), "id");
  // Both files were written again at once, with the same text.
  EXPECT_EQ(read_text(config()), read_text(mirror()));
  // The notice was added before the files were written, so it is still there after a restart that
  // happens before anyone has seen it.
  EXPECT_NE(read_text(config()).find("config_restored"), std::string::npos);
  EXPECT_TRUE(log_.contains("Config file corrupt or unreadable: "));
  EXPECT_TRUE(log_.contains("The damaged config was kept as " + copies[0]));
  EXPECT_TRUE(log_.contains("Config restored from tollmark_config.json.bak"));
}

TEST_F(SettingsStore, MissingFileWithAMirrorIsRestoredWithAnEmptyFileName) {
  write_file(mirror(), R"({"printer_name": "Line 3"})");
  app::load_config(*app_);
  EXPECT_EQ(app_->settings.get_text("printer_name"), "Line 3");
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0]["kind"], "config_restored");
  EXPECT_EQ(notices()[0]["file"], "");
  EXPECT_TRUE(exists(config()));
}

TEST_F(SettingsStore, NothingReadableGivesTheDefaultsAndSetsBothAside) {
  // Valid JSON, but a list where the settings must be an object, so it counts as damaged like
  // broken text does.
  write_file(config(), "[1, 2]");
  write_file(mirror(), "");
  app::load_config(*app_);
  EXPECT_EQ(app_->settings.get_text("language"), "en");
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0]["kind"], "config_reset");
  // The two prefixes do not overlap: the copy of the mirror goes on with "bak" where this one
  // needs "corrupt-", so each file is counted by itself.
  EXPECT_EQ(files_starting("tollmark_config.json.corrupt-").size(), 1u);
  EXPECT_EQ(files_starting("tollmark_config.json.bak.corrupt-").size(), 1u);
  EXPECT_TRUE(log_.contains("not a JSON object (list)"));
  EXPECT_TRUE(log_.contains("Config backup tollmark_config.json.bak is unreadable too: "));
  EXPECT_TRUE(log_.contains("No readable config or backup: starting from the default settings"));
  EXPECT_TRUE(exists(config()));
}

TEST_F(SettingsStore, UnreadableFileIsLeftAloneAndEverySaveIsRefused) {
  // A failed read says nothing about the content, which may be intact. So this case differs from a
  // damaged file: the mirror's values are used, but nothing is renamed or written in its place.
  ASSERT_FALSE(disk_->make_folder(config()));  // reading it fails with an error of the file system
  write_file(mirror(), R"({"printer_name": "From mirror"})");
  app::load_config(*app_);
  EXPECT_EQ(app_->settings.get_text("printer_name"), "From mirror");
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0]["kind"], "config_unreadable");
  EXPECT_EQ(notices()[0]["file"], "");
  EXPECT_TRUE(platform::is_folder(*disk_, config()));
  // The refusal lasts beyond the load: a later save would put the mirror's older values over a
  // file that may still be good.
  const platform::WriteError refused = app_->settings.save();  // refused, logged and said
  EXPECT_EQ(refused.code, std::errc::operation_not_permitted);
  // Callers can tell this refusal from a full disk, although both come back as a failed save.
  EXPECT_FALSE(refused.disk_full());
  EXPECT_TRUE(platform::is_folder(*disk_, config()));
  EXPECT_TRUE(log_.contains("Config file could not be read, kept as it is: "));
  EXPECT_TRUE(log_.contains("Config not saved: tollmark_config.json could not be read at startup"));
}

// Every value is checked for its kind at the start, texts, yes/no and numbers as lists and maps
// are: a file holding one of the wrong kind is set aside and the mirror taken, or without a good
// mirror that value alone is reset; the notice names it either way.
TEST_F(SettingsStore, AValueOfTheWrongKindIsRepairedAndNamed) {
  const std::pair<const char*, Json> wrong[] = {{"onyx_root", 12},         {"language", 7},
                                               {"onboarding_completed", "yes"}, {"alert_volume", "loud"},
                                               {"media_rotations", "x"}};
  // Five values, each with and without a good mirror, give ten rounds on one App. Each load must
  // replace what the round before left in the settings, or the single notice expected below would
  // become two.
  for (const auto& [key, value] : wrong) {
    for (bool good_mirror : {true, false}) {
      SCOPED_TRACE(std::string(key) + (good_mirror ? " / good mirror" : " / no mirror"));
      empty_dir();
      const Json good = {{"printer_name", "Line 3"}, {"onyx_root", "C:/RIP"}, {"language", "de"},
                         {"onboarding_completed", true}, {"alert_volume", 40}, {"media_rotations", {{"Mugs", 90}}}};
      Json bad = good;
      // One key is spoiled per round, so the notice must name that key and no other.
      bad[key] = value;
      write_file(config(), bad.dump());
      if (good_mirror) write_file(mirror(), good.dump());
      app::load_config(*app_);
      ASSERT_EQ(notices().size(), 1u) << notices();
      EXPECT_EQ(notices()[0]["kind"], good_mirror ? "config_restored" : "config_repaired");
      EXPECT_EQ(notices()[0]["keys"], Json::array({key}));
      EXPECT_EQ(app_->settings.get("printer_name"), "Line 3");
      const Json kept = app_->settings.get(key);
      if (good_mirror) EXPECT_EQ(kept, good[key]);
      else EXPECT_EQ(kept, key == std::string("media_rotations") ? Json::object() : settings::default_config()[key]);
      // What the start took is what is saved: the wrong value is not written over the mirror.
      EXPECT_EQ(util::parse_json(read_text(mirror()))[key], kept);
    }
  }
}

// An entry of the wrong kind inside a part map or a preset record is checked at the start as a
// value is: the mirror is taken, or without a good mirror that entry alone goes; the notice names
// it as "key.entry".
TEST_F(SettingsStore, AnEntryOfTheWrongKindInsideAMapOrAPresetIsRepairedAndNamed) {
  const Json good = {{"printer_name", "Line 3"},
                     {"media_printer_folders", {{"Mugs", "C:/Printer/Mugs"}, {"Cups", "C:/Printer/Cups"}}},
                     {"media_colors", {{"Mugs", "#ff0000"}}},
                     {"media_rotations", {{"Mugs", 90}}},
                     {"ink_prices", {{"usd", {{"black", 0.2}, {"white", 0.3}}}, {"eur", {{"black", 0.18}}}}},
                     {"presets", {Json{{"id", "p1"}, {"name", "Mugs 998"}, {"resolution", "998x750"}, {"folder", "C:/RIP/Mugs_998"},
                                       {"assigned_categories", {"Mugs"}}}}}};
  // The pointer says where the wrong value is put, and "named" is how the notice must call that
  // place. A preset is named by its id, as in presets.p1.folder; when the id itself is wrong its
  // position is used, as in presets.0.id.
  const struct {
    const char* pointer;
    Json value;
    const char* named;
  } wrong[] = {{"/media_printer_folders/Mugs", 12, "media_printer_folders.Mugs"},
               {"/media_colors/Mugs", Json::array(), "media_colors.Mugs"},
               {"/media_rotations/Mugs", "ninety", "media_rotations.Mugs"},
               {"/ink_prices/usd", "x", "ink_prices.usd"},
               {"/ink_prices/usd/black", "cheap", "ink_prices.usd.black"},
               {"/presets/0/folder", 12, "presets.p1.folder"},
               {"/presets/0/assigned_categories", Json::array({"Mugs", 3}), "presets.p1.assigned_categories"},
               {"/presets/0/id", 7, "presets.0.id"}};
  for (const auto& c : wrong) {
    for (bool good_mirror : {true, false}) {
      SCOPED_TRACE(std::string(c.pointer) + (good_mirror ? " / good mirror" : " / no mirror"));
      empty_dir();
      Json bad = good;
      const Json::json_pointer at(c.pointer);
      // Follows the pointer into the copy and replaces that one entry; "good" stays as it was for
      // the comparisons below.
      bad[at] = c.value;
      write_file(config(), bad.dump());
      if (good_mirror) write_file(mirror(), good.dump());
      app::load_config(*app_);
      ASSERT_EQ(notices().size(), 1u) << notices();
      EXPECT_EQ(notices()[0]["kind"], good_mirror ? "config_restored" : "config_repaired");
      EXPECT_EQ(notices()[0]["keys"], Json::array({c.named}));
      const Json loaded = app_->settings.snapshot();
      EXPECT_EQ(loaded["printer_name"], "Line 3");
      if (good_mirror) {
        EXPECT_EQ(loaded[at], good[at]);
      } else if (std::string(c.pointer) == "/presets/0/id") {
        // A preset without a usable id is dropped as a whole. The list is empty then, so the
        // pointer leads nowhere and the checks of the other branch cannot be used.
        EXPECT_TRUE(loaded["presets"].empty()) << loaded["presets"];
      } else {
        // The entry alone goes (a preset's migration may give the member its default again); the
        // others of its map or record stay as they were.
        const Json& holder = loaded[at.parent_pointer()];
        // A missing entry reads as null here, which differs from each wrong value in the table, so
        // both a removed entry and one given a new default pass.
        EXPECT_NE(holder.value(at.back(), Json()), c.value) << holder;
        // For /ink_prices/usd/black the holder is the usd map, and black must be gone from it.
        // Only in a preset record, where the parent pointer ends in "0", may the entry be present
        // again.
        if (holder.contains(at.back())) {
          EXPECT_EQ(at.parent_pointer().back(), "0") << "a map keeps no wrong entry: " << holder;
        }
        // With usd/black spoiled this checks that white is still 0.3; with the whole of usd
        // spoiled it checks that eur was left alone.
        for (const auto& [member, value] : good[at.parent_pointer()].items()) {
          if (member != at.back()) {
            EXPECT_EQ(holder.value(member, Json()), value) << member;
          }
        }
      }
    }
  }
}

TEST_F(SettingsStore, ReaderAcceptsByteOrderMarkAnsiTextAndNonFiniteWords) {
  // EF BB BF is the UTF-8 byte order mark that some editors put at the start of a file. It has to
  // be skipped before parsing, since JSON itself does not allow it.
  write_file(config(), "\xEF\xBB\xBF{\"printer_name\": \"BOM\", \"profiles_in_use\": []}");
  auto bom = settings::read_config_file(*disk_, config());
  ASSERT_TRUE(bom.ok()) << bom.error;
  EXPECT_EQ(bom.value["printer_name"], "BOM");

  // A lone FC or 80 is not valid UTF-8, so the text must be read as Windows-1252 instead and
  // handed on as UTF-8: FC becomes C3 BC, 80 becomes E2 82 AC.
  write_file(config(), "{\"printer_name\": \"M\xFCller \x80\"}");  // Windows-1252: ü and the euro sign
  auto ansi = settings::read_config_file(*disk_, config());
  ASSERT_TRUE(ansi.ok()) << ansi.error;
  EXPECT_EQ(ansi.value["printer_name"], "M\xC3\xBCller \xE2\x82\xAC");

  // Standard JSON has no such words. The reader takes them and returns a real NaN; it does not
  // drop the number at this stage.
  write_file(config(), "{\"a\": NaN, \"b\": -Infinity}");
  auto nf = settings::read_config_file(*disk_, config());
  ASSERT_TRUE(nf.ok()) << nf.error;
  EXPECT_TRUE(std::isnan(nf.value["a"].get<double>()));

  struct Bad {
    const char* name;
    std::string text;
    const char* fragment;
  } bad[] = {{"empty", "", ""},
             {"text", "\"x\"", "not a JSON object (str)"},
             {"number", "3", "not a JSON object (int)"},
             {"null", "null", "not a JSON object (NoneType)"},
             {"truncated", "{\"a\": ", ""}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    write_file(config(), c.text);
    auto r = settings::read_config_file(*disk_, config());
    // The status is what the load acts on: damaged leads to setting the file aside, while
    // not_found, checked at the end, leaves nothing to set aside.
    EXPECT_EQ(r.status, settings::ConfigRead::Status::damaged);
    EXPECT_NE(r.error.find(c.fragment), std::string::npos) << r.error;
  }
  EXPECT_EQ(settings::read_config_file(*disk_, dir() / "none.json").status, settings::ConfigRead::Status::not_found);
}

TEST_F(SettingsStore, SetAsideTakesTheNextFreeName) {
  // Each call moves the file away, so it is written again before the second call, and the last
  // check finds nothing under the original name.
  write_file(config(), "one");
  auto first = settings::set_aside(*disk_, config());
  ASSERT_TRUE(first);
  write_file(config(), "two");
  auto second = settings::set_aside(*disk_, config());
  ASSERT_TRUE(second);
  // Asks whether the second name begins with the first. That holds when both calls fell into one
  // second and the time in the names is equal; when the clock moved on in between, the names
  // differ by themselves and there is no suffix to check.
  if (first->string().substr(0, first->string().size()) == second->string().substr(0, first->string().size())) {
    // Same second: the second copy ends in "-2".
    EXPECT_EQ(second->string(), first->string() + "-2");
  }
  EXPECT_EQ(read_text(*first), "one");
  EXPECT_EQ(read_text(*second), "two");
  EXPECT_FALSE(exists(config()));
}

// A damaged file whose rename the disk refuses is kept by a copy under the same name, with its
// time; when the copy is refused too nothing claims to be kept and the log says both reasons.
TEST_F(SettingsStore, SetAsideCopiesWhenTheRenameIsRefusedAndSaysWhenNeitherWorks) {
  write_file(config(), "damaged");
  // Moves the file's time well into the past. A copy that took the time of copying would then
  // differ clearly from the original in the comparison below.
  ASSERT_FALSE(platform::set_file_times(*disk_, config(), util::now_epoch() - 5000));
  test::FaultyFileSystem faults(disk_);
  // Only the settings file itself refuses changes, so it cannot be renamed, but a new file beside
  // it can still be written. The original therefore stays in place next to its copy.
  faults.fail_writes_under(config(), EROFS);
  auto kept = settings::set_aside(faults, config());
  ASSERT_TRUE(kept);
  EXPECT_EQ(read_text(*kept), "damaged");
  EXPECT_EQ(last_write_time(*kept), last_write_time(config()));
  EXPECT_TRUE(exists(config()));

  // Now the whole folder refuses, and the copy fails as well. The empty result tells the caller
  // that there is no copy to name, and the damaged original must be untouched.
  faults.fail_writes_under(dir(), EROFS);
  EXPECT_FALSE(settings::set_aside(faults, config()));
  EXPECT_TRUE(log_.contains("Could not keep a copy of")) << log_.text();
  EXPECT_EQ(read_text(config()), "damaged");
}

TEST_F(SettingsStore, NonFiniteNumbersAreLeftOutOfTheFileButKeptInMemory) {
  app::load_config(*app_);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  app_->settings.update([&](Json& cfg) {
    cfg["ink_prices"]["usd"]["cyan"] = nan;
    cfg["zz_list"] = Json::array({1, std::numeric_limits<double>::infinity(), 2});
  });
  ASSERT_FALSE(app_->settings.save());
  // The plain parser rejects NaN and Infinity, so getting through it already shows that the file
  // is standard JSON.
  Json saved = Json::parse(read_text(config()));
  // The key itself must be missing. JSON libraries often write null for NaN, and that would come
  // back as a value of the wrong kind at the next start.
  EXPECT_FALSE(saved["ink_prices"]["usd"].contains("cyan"));
  EXPECT_EQ(saved["zz_list"], Json::array({1, 2}));
  EXPECT_TRUE(std::isnan(app_->settings.get("ink_prices")["usd"]["cyan"].get<double>()));
  // Two numbers are left out, one in a map and one in a list, but the save logs a single line.
  EXPECT_EQ(log_.count("Config holds a non-finite number; it is left out of the saved file"), 1);
}

TEST_F(SettingsStore, SaveIntoAMissingFolderFailsAndLeavesNothing) {
  app_->settings.set_path(dir() / "gone" / "tollmark_config.json");
  app_->settings.replace(settings::default_config());
  // Here an error is expected: a save does not create the missing folder, and it leaves no part of
  // a file behind.
  EXPECT_TRUE(app_->settings.save());
  EXPECT_FALSE(exists(dir() / "gone"));
}

TEST_F(SettingsStore, MirrorFailureIsOnlyAWarning) {
  app_->settings.replace(settings::default_config());
  // The mirror's temporary file (the second file the save writes) cannot be written.
  files_->fail_nth_write(2, EIO);
  // The settings file is written before the mirror, so the new values are already on the disk when
  // the second write fails. The save counts as done, and only the log tells of the missing mirror.
  EXPECT_FALSE(app_->settings.save());
  files_->stop_failing();
  EXPECT_TRUE(platform::is_file(*disk_, config()));
  EXPECT_FALSE(exists(mirror()));
  EXPECT_TRUE(log_.contains("Config saved, but not its backup copy: "));
}

TEST_F(SettingsStore, SaveFromInsideAnUpdateDoesNotBlock) {
  app_->settings.replace(settings::default_config());
  // Starts as an error, so the check below passes only if the save inside the update really ran
  // and succeeded.
  platform::WriteError err{std::make_error_code(std::errc::interrupted), {}};
  app_->settings.update([&](Json& cfg) {
    cfg["printer_name"] = "nested";
    // The save runs while the update is still going on. If it waited for the update to end, the
    // test would hang here; it must also write the document as changed so far, with "nested" in
    // it.
    err = app_->settings.save();
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(Json::parse(read_text(config()))["printer_name"], "nested");
}

TEST_F(SettingsStore, RevisionCountsChangesNotReadingsThroughUpdate) {
  auto& settings = app_->settings;
  settings.replace(settings::default_config());
  const uint64_t start = settings.revision();
  // Calling update() is not a change by itself: the document is the same afterwards, so the
  // revision must stay.
  settings.update([](Json& cfg) { cfg["printer_name"] = cfg["printer_name"]; });  // writes the same value
  EXPECT_EQ(settings.revision(), start);
  settings.update([](Json& cfg) { cfg["printer_name"] = "Line B"; });
  EXPECT_EQ(settings.revision(), start + 1);
  // An exception undoes the edit, so the name is "Line B" again and not "Line C". The revision
  // still moves on, so whoever compares revisions reads once too often rather than missing
  // something.
  EXPECT_THROW(settings.update([](Json& cfg) {
    cfg["printer_name"] = "Line C";
    throw std::runtime_error("refused");
  }),
               std::runtime_error);
  EXPECT_EQ(settings.get_text("printer_name"), "Line B");
  EXPECT_GT(settings.revision(), start + 1);
}

TEST_F(SettingsStore, DataNoticesAppendAsANewListAndSave) {
  app_->settings.replace(settings::default_config());
  // A value that is not a list must not stop a notice from being added; a new list with just that
  // notice takes its place.
  app_->settings.set("data_notices", "not a list");
  web::add_data_notice(*app_, "db_recovered", "", Json{{"count", 3}, {"file", "jobs.db"}});
  Json n = notices();
  ASSERT_EQ(n.size(), 1u);
  std::vector<std::string> keys;
  for (auto it = n[0].begin(); it != n[0].end(); ++it) keys.push_back(it.key());
  // "file" comes from the extra fields here but keeps its place before "at", while "count", a new
  // key, goes to the end.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "file", "at", "count"}));
  EXPECT_EQ(n[0]["file"], "jobs.db");
  EXPECT_EQ(n[0]["at"].get<std::string>().size(), 19u);
  web::add_data_notice(*app_, "db_reset");
  EXPECT_EQ(notices().size(), 2u);
  EXPECT_EQ(notices()[1]["kind"], "db_reset");
  // The test never calls save(): adding a notice writes the settings file by itself.
  EXPECT_EQ(Json::parse(read_text(config()))["data_notices"].size(), 2u);
}

TEST_F(SettingsStore, MangledFilesNeverStopTheLoad) {
  app::load_config(*app_);
  app_->settings.set("printer_name", "Gr\xC3\xBC\xC3\x9F");
  ASSERT_FALSE(app_->settings.save());
  const std::string good = read_text(config());
  // A fixed seed gives the same 40 damaged files on every run, so a failure can be repeated. The
  // unsigned arithmetic wraps around by definition.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 40; ++round) {
    std::string text = good;
    int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t at = next() % text.size();
      switch (next() % 3) {
        case 0: text[at] = static_cast<char>(next() & 0xFF); break;
        case 1: text.erase(at, 1 + next() % 20); break;
        // Ten choices: the nine characters of the literal and the zero byte that ends it.
        // Brackets, quotes and commas are more likely to break the structure than random bytes
        // are.
        default: text.insert(at, 1, "{}[]\",:0\xFF"[next() % 10]); break;
      }
      // Erasing may leave nothing, and the next edit takes a remainder by the text's size, which
      // must not be zero.
      if (text.empty()) text = "x";
    }
    write_file(config(), text);
    (void)disk_->remove(mirror());  // there or not
    // A new App for each round, so no settings or notices of an earlier file can hide a failure of
    // this one.
    core::App again(core::AppPaths{dir(), TOLLMARK_BUILD_DIR}, disk_);
    EXPECT_NO_THROW(app::load_config(again));
    EXPECT_TRUE(again.settings.snapshot().is_object());
    // Clears the mirror and the copies set aside in this round, so the next file cannot be rescued
    // by this round's mirror. The settings file does not match the prefix and is simply
    // overwritten.
    for (const auto& name : files_starting("tollmark_config.json.")) ASSERT_FALSE(disk_->remove(dir() / name));
  }
}

TEST_F(SettingsStore, DeeplyNestedFileIsDamagedAndSetAside) {
  // The brackets are balanced, so depth is the only thing wrong with this text. Code that calls
  // itself once per level could run out of stack on 200000 of them, and that would end the process
  // instead of giving an error.
  const std::string deep = "{\"language\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
  write_file(config(), deep);
  write_file(mirror(), R"({"printer_name": "Line 2", "config_version": 2, "profiles_in_use": []})");
  app::load_config(*app_);
  EXPECT_EQ(app_->settings.get_text("printer_name"), "Line 2");
  auto copies = files_starting("tollmark_config.json.corrupt-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_text(dir() / copies[0]), deep);
}

TEST_F(SettingsStore, SecretsNeverReachTheLog) {
  // The text breaks only after both values, so a parse error that quoted what it had read would
  // carry them into the log. The mirror holds them too, which covers the restore and the save that
  // follow.
  write_file(config(), "{\"secret_key\": \"s3cr3t-key-value\", \"remote_access_token\": \"t0ken-value\", oops");
  write_file(mirror(), R"({"secret_key": "s3cr3t-key-value", "remote_access_token": "t0ken-value"})");
  app::load_config(*app_);
  app_->settings.save();
  EXPECT_FALSE(log_.contains("s3cr3t-key-value"));
  EXPECT_FALSE(log_.contains("t0ken-value"));
}

}  // namespace
}  // namespace tollmark
