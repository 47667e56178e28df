// The preset folder scan over a fake RIP tree, and the preset-folder and HMI-state watchers.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/app.hpp"
#include "rip/presets/hmi_state_watcher.hpp"
#include "platform/file_system.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "rip/presets/preset_watcher.hpp"
#include "support/eventually.hpp"
#include "support/fake_rip_tree.hpp"
#include "support/temp_dir.hpp"
#include "util/time.hpp"

using namespace tollmark;
using namespace tollmark::rip;
namespace fs = std::filesystem;

namespace {

// Hands each key back unchanged, so no expected value below depends on the wording of a language.
const Translate kIdentity = [](const std::string& k) { return k; };

// Gives a pointer into `list`, so the list must outlive it. A record without a raw_name counts as
// "" and is passed over; with no match the result is null.
const Json* by_raw(const Json& list, const std::string& raw) {
  for (const auto& r : list)
    if (r.value("raw_name", "") == raw) return &r;
  return nullptr;
}

}  // namespace

// Thirteen entries go into the tree and eight records are expected. Info, the dot folder, $sys,
// System Volume Information and the loose text file must yield none.
TEST(PresetScan, FolderNamesToRecords) {
  test::TempDir dir;
  test::FakeRipTree tree(dir.path());
  tree.add_preset("Cups_624x600");
  tree.add_preset("Cups_624x600 - 2");
  tree.add_preset("Gloss_624X600");
  // The second argument outweighs the size in the folder's name: "780 X 900" is expected as
  // 780x900 although the name says 624x600.
  tree.add_preset("Plates_624x600", "780 X 900");
  tree.add_preset("Bowls_624x600", "624x600 HQ");
  tree.add_preset("Zeta_998x750");
  // A suffix shaped like a size is not enough for a resolution: this one comes out empty, while
  // the profile key is still cut to "alpha".
  tree.add_preset("alpha_1247x600");
  tree.add_preset("Info");
  tree.add_preset(".hidden_624x600");
  tree.add_preset("$sys");
  tree.add_preset("System Volume Information");
  tree.add_seed("624x600");
  tree.add_file("readme.txt");

  // The root is given with a slash at its end, yet the folder of each record must equal the tree's
  // own text, so that slash may not show up in what is stored.
  Json out = scan_onyx_presets(*platform::local_file_system(), tree.root_text() + "/", Json(), {}, kIdentity);
  struct Case {
    std::string raw, resolution, profile_key, duplicate_of;
    bool hidden;
  } cases[] = {
      {"Cups_624x600", "624x600", "cups", "", false},
      {"Cups_624x600 - 2", "624x600", "cups", "Cups_624x600", true},
      {"Gloss_624X600", "624x600", "", "", false},
      {"Plates_624x600", "780x900", "plates", "", false},
      {"Bowls_624x600", "624x600", "bowls", "", false},
      {"Zeta_998x750", "998x750", "zeta", "", false},
      {"alpha_1247x600", "", "alpha", "", false},
      {"seed624x600", "624x600", "", "", false},
  };
  // The count catches a folder that should have been skipped; the loop below only looks up the
  // expected names and would not notice an extra record.
  ASSERT_EQ(out.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const Json* r = by_raw(out, c.raw);
    // A fatal check, since the lines after it dereference the pointer.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ((*r)["resolution"], c.resolution);
    EXPECT_EQ((*r)["profile_key"], c.profile_key);
    EXPECT_EQ((*r)["duplicate_of"], c.duplicate_of);
    EXPECT_EQ((*r)["hidden"], c.hidden);
    EXPECT_EQ((*r)["folder"], tree.folder_text(c.raw));
    EXPECT_EQ((*r)["source"], "Onyx");
    EXPECT_EQ((*r)["missing"], false);
    // Only the length of the id is pinned, not its text.
    EXPECT_EQ((*r)["id"].get<std::string>().size(), 12u);
  }
  // Ordinal name order: capitals first.
  EXPECT_EQ(out[0]["raw_name"], "Bowls_624x600");
  EXPECT_EQ(out[out.size() - 1]["raw_name"], "seed624x600");
  // The shown name loses the size suffix, while raw_name keeps the whole folder name.
  EXPECT_EQ(by_raw(out, "Cups_624x600")->at("name"), "Cups");
}

// Seven records go in and five come out: the two that share the Cups folder become one, and the
// one for the reserved name "info" is dropped, even in lower case.
TEST(PresetScan, KnownRecordsSurviveAndVanishedOnesGoMissing) {
  test::TempDir dir;
  test::FakeRipTree tree(dir.path());
  tree.add_preset("Cups_624x600");
  const std::string root = tree.root_text();
  Json existing = Json::array({
      {{"id", "keep-id-0001"}, {"name", "My Cups"}, {"folder", tree.folder_text("Cups_624x600")},
       {"assigned_categories", {"Mugs"}}, {"hidden", true}},
      {{"id", "merged-0002"}, {"name", ""}, {"folder", tree.folder_text("Cups_624x600")},
       {"assigned_categories", {"Cups"}}, {"resolution", "780x900"}},
      {{"id", "gone-0003"}, {"name", "Gone"}, {"folder", tree.folder_text("Gone_624x600")}},
      {{"id", "prefix-0004"}, {"name", "Prefix"}, {"folder", root + "put/X_624x600"}},
      {{"id", "outside-0005"}, {"name", "Elsewhere"}, {"folder", "/elsewhere/X"}, {"missing", false}},
      {{"id", "manual-0006"}, {"name", "Manual"}},
      {{"id", "info-0007"}, {"name", "Info"}, {"folder", tree.folder_text("info")}},
  });
  Json out = scan_onyx_presets(*platform::local_file_system(), root, existing, {}, kIdentity);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0]["id"], "keep-id-0001");
  EXPECT_EQ(out[0]["name"], "My Cups");
  // The merge joins the categories of both records, those of the first one in front.
  EXPECT_EQ(out[0]["assigned_categories"], Json({"Mugs", "Cups"}));
  // The folder on disk decides the resolution: the 780x900 of the second record gives way to the
  // 624x600 in the folder's name.
  EXPECT_EQ(out[0]["resolution"], "624x600");
  EXPECT_EQ(out[0]["hidden"], false);  // hidden only when both merged records were
  EXPECT_EQ(out[1]["id"], "gone-0003");
  EXPECT_EQ(out[1]["missing"], true);
  EXPECT_EQ(out[2]["id"], "prefix-0004");
  // With a root of /rip this folder would read /ripput/X_624x600: it begins with the root's text
  // without lying inside the root.
  EXPECT_EQ(out[2]["missing"], true);  // the prefix test is textual
  EXPECT_EQ(out[3]["missing"], true);  // outside the RIP folder as it is now: it takes no sends
  // A record without a folder has nothing to look for on disk and is kept in its place.
  EXPECT_EQ(out[4]["id"], "manual-0006");
  // The caller's list is not changed.
  EXPECT_EQ(existing[0]["assigned_categories"], Json({"Mugs"}));

  // The folder comes back: missing is cleared again.
  tree.add_preset("Gone_624x600");
  // The result of the first scan is the input of the second, as on a real rescan, so the returning
  // folder must find its old record by folder and keep the old id.
  Json again = scan_onyx_presets(*platform::local_file_system(), root, out, {}, kIdentity);
  EXPECT_EQ(by_raw(again, "Gone_624x600")->at("id"), "gone-0003");
  EXPECT_EQ(by_raw(again, "Gone_624x600")->at("missing"), false);
}

// A root that can't be read must not cost the user any records: they come back, with the absent
// source filled in as "Manual". An empty root with a null list gives an empty array, not null.
TEST(PresetScan, MissingRootGivesRecordsBack) {
  Json existing = Json::array({{{"id", "a"}, {"name", "A"}}});
  Json out = scan_onyx_presets(*platform::local_file_system(), "/no/such/root", existing, {}, kIdentity);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["source"], "Manual");
  EXPECT_EQ(scan_onyx_presets(*platform::local_file_system(), "", Json(), {}, kIdentity), Json::array());
}

// The dot folder is skipped by the scan, so "Cups_624x600 - 2" has no base to be a duplicate of.
// It must stay visible, or the preset could not be seen at all.
TEST(PresetScan, HiddenBaseIsNoSibling) {
  test::TempDir dir;
  test::FakeRipTree tree(dir.path());
  tree.add_preset(".Cups_624x600");
  tree.add_preset("Cups_624x600 - 2");
  Json out = scan_onyx_presets(*platform::local_file_system(), tree.root_text(), Json(), {}, kIdentity);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["duplicate_of"], "");
  EXPECT_EQ(out[0]["hidden"], false);
}

// The two temp folders are declared before the app and the tree, which take their paths. Members
// are destroyed in reverse order, so the folders also outlive both.
class PresetWatcherTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::TempDir program;  // the program folder, apart from the RIP folder: no preset may lie in it
  core::App app{core::AppPaths{program.path(), program.path()}};
  test::FakeRipTree tree{dir.path()};
};

TEST_F(PresetWatcherTest, NoticesANewPresetFolder) {
  tree.add_preset("Cups_624x600");
  app.settings.set("onyx_root", tree.root_text());
  PresetWatcher w(app, 0.02);
  ASSERT_TRUE(w.start());
  EXPECT_FALSE(w.poll_once());  // the start's snapshot is the baseline
  tree.add_file("note.txt");
  tree.add_preset(".hidden");
  tree.write_default_set("Cups_624x600", "PrintMode {\"780x900\"}");
  // A loose file, a hidden folder and a rewritten default set leave the set of preset folders as
  // it was, so none of them counts as a change.
  EXPECT_FALSE(w.poll_once());
  // No poll_once() follows here: the watcher's thread may see the folder first, and a second look
  // would then report no change. The test waits for the stored list instead, which holds both
  // folders.
  tree.add_preset("Plates_780x900");
  // The watcher's own thread notices it; a machine under load (a sanitizer's build) may take seconds.
  EXPECT_TRUE(test::eventually([&] { return app.settings.get("presets", Json::array()).size() == 2; }, 60));
  ASSERT_TRUE(fs::exists(app.config_path()));
  w.stop();
}

// An unset root and a root that does not exist are both refused by start(), and no thread is left
// running.
TEST_F(PresetWatcherTest, StaysIdleWithoutARoot) {
  PresetWatcher w(app, 0.02);
  EXPECT_FALSE(w.start());
  EXPECT_FALSE(w.running());
  app.settings.set("onyx_root", "/no/such/folder");
  EXPECT_FALSE(w.start());
}

TEST_F(PresetWatcherTest, RescanCountsEveryFolderAndSaves) {
  tree.add_preset("Cups_624x600");
  app.settings.set("onyx_root", tree.root_text());
  // The long interval keeps the watcher's own thread out of the way, so the calls to poll_once()
  // below are the ones that meet each change.
  PresetWatcher w(app, 60);
  ASSERT_TRUE(w.start());
  tree.add_preset("Bowls_624x600");
  tree.remove("Cups_624x600");
  EXPECT_TRUE(w.poll_once());
  Json presets = app.settings.get("presets");
  // Cups leaves no missing record behind: the snapshot at the start is only a baseline and stores
  // no presets, so Cups was never on the list.
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets[0]["raw_name"], "Bowls_624x600");
  tree.remove("Bowls_624x600");
  EXPECT_TRUE(w.poll_once());  // every preset folder gone: still a change
  // Bowls was stored by the rescan before, so it stays on the list and is marked missing.
  EXPECT_EQ(app.settings.get("presets")[0]["missing"], true);
}

TEST(HmiState, RecordsFromTheStateFile) {
  const double now = 1'700'000'000;
  struct Case {
    const char* name;
    Json parsed;
    // An empty optional means the content is no state at all, such as an array or a text as ts. A
    // state that is merely too old or undated gives the default one instead.
    std::optional<Json> want;
  } cases[] = {
      {"fresh", {{"ts", now - 10}, {"connected", true}, {"state", "Printing"}, {"extra", 1}},
       Json{{"connected", true}, {"state", "Printing"}, {"status", ""}, {"error", false}, {"error_message", ""}}},
      {"stale", {{"ts", now - 10.5}, {"connected", true}}, default_hmi_state()},
      {"no ts", {{"connected", true}}, default_hmi_state()},
      {"a little ahead", {{"ts", now + 30}, {"error", true}},
       Json{{"connected", false}, {"state", ""}, {"status", ""}, {"error", true}, {"error_message", ""}}},
      {"far ahead", {{"ts", now + 61}, {"error", true}}, default_hmi_state()},
      {"types passed through", {{"ts", now}, {"connected", "yes"}},
       Json{{"connected", "yes"}, {"state", ""}, {"status", ""}, {"error", false}, {"error_message", ""}}},
      {"array", Json::array({1}), std::nullopt},
      {"ts as text", {{"ts", "1"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows stand at both sides of the limits: 10 s old still counts and 10.5 s does not; 30 s
    // ahead counts and 61 s does not.
    EXPECT_EQ(hmi_state_from(c.parsed, now), c.want);
  }
}

TEST(HmiState, WatcherFallsBackWhenTheFileGoesStale) {
  test::TempDir dir;
  core::App app{core::AppPaths{dir.path(), dir.path()}};
  HmiStateWatcher w(app, 0.02);
  const auto file = dir.path() / "hmi_state.json";
  test::write_file(file, Json{{"ts", util::now_epoch()}, {"connected", true}, {"error_message", "Door open"}}.dump());
  w.start();
  Json state;
  // Waits for the watcher's thread, at most about 2 s (200 rounds of 10 ms), and leaves as soon as
  // the state arrives.
  for (int i = 0; i < 200; ++i) {
    state = w.get_state();
    if (state["connected"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(state["error_message"], "Door open");
  // Eleven seconds is past the 10 s a state may be old, so "connected" in the file must no longer
  // be believed.
  test::write_file(file, Json{{"ts", util::now_epoch() - 11}, {"connected", true}}.dump());
  for (int i = 0; i < 200; ++i) {
    state = w.get_state();
    if (state["connected"] == false) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(state, default_hmi_state());
  test::write_file(file, "{not json");
  // Read directly rather than by waiting: the state is the default one before and after, so a wait
  // could not tell whether the broken file had been read.
  w.read_once();
  EXPECT_EQ(w.get_state(), default_hmi_state());
  w.stop();
}
