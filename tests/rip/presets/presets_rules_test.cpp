// Rules of the preset model: display names, folder names, settings files, media types, profiles,
// short codes and record normalisation.
#include <gtest/gtest.h>

#include "isi/media_types.hpp"
#include "platform/file_system.hpp"
#include "isi/profiles.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "rip/presets/preset_names.hpp"
#include "rip/presets/preset_records.hpp"
#include "support/temp_dir.hpp"

using namespace tollmark;
using namespace tollmark::rip;
using namespace tollmark::isi;

// Each row gives a raw name, the resolution and the known media types, and pins the label left
// after those parts are stripped. When stripping would leave nothing, as with "Mugs_624x600", the
// raw name comes back whole; an empty raw name yields "Onyx Profile".
TEST(PresetNames, SuggestedDisplayNames) {
  struct Case {
    const char* name;
    std::string raw, res;
    // A std::set iterates "Mug" before "Mug Large", so the function cannot strip in plain set
    // order: removing "Mug" first would turn "Mug Large_Gloss" into "Large Gloss" instead of
    // "Gloss".
    std::set<std::string> media;
    std::string want;
  } cases[] = {
      {"media and resolution go", "Mugs_Recommended G7 Profiles_720x1200", "720x1200", {"Mugs"}, "Recommended G7 Profiles"},
      {"own resolution with X", "Cups_720X1200", "720x1200", {}, "Cups"},
      {"own resolution spaced", "Cups 720 x 1200", "720x1200", {}, "Cups"},
      {"multiplication sign", "Cups_624 \u00d7 600", "", {}, "Cups"},
      {"longer media first", "Mug Large_Gloss", "", {"Mug", "Mug Large"}, "Gloss"},
      {"media inside a word stays", "Mugshot_Gloss", "", {"Mug"}, "Mugshot Gloss"},
      {"seed apart goes", "Tumbler seed", "", {}, "Tumbler"},
      {"seed after hyphen goes", "Tumbler-seed", "", {}, "Tumbler"},
      {"seed after underscore stays", "Tumbler_seed", "", {}, "Tumbler seed"},
      {"only resolution and media", "Mugs_624x600", "624x600", {"Mugs"}, "Mugs_624x600"},
      {"empty name", "", "", {}, "Onyx Profile"},
      {"backslash path", "C:\\RIP\\Input\\Gloss_624x600", "", {}, "Gloss"},
  };
  for (const auto& c : cases) {
    // The trace adds the row name to a failure message, and EXPECT_EQ lets the remaining rows run
    // after a mismatch.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(suggest_preset_display_name(c.raw, c.res, c.media), c.want);
  }
}

TEST(PresetNames, ShippedProfileTakesItsLabel) {
  Translate t = [](const std::string& key) { return key == "profile_premium_coated_label" ? "Premium" : key; };
  EXPECT_EQ(default_preset_name("Premium Coated_624x600", "624x600", {}, "premium coated", t), "Premium");
  EXPECT_EQ(default_preset_name("Gloss_624x600", "624x600", {}, "gloss", t), "Gloss");
}

TEST(PresetNames, DetectResolution) {
  EXPECT_EQ(detect_resolution("Cups_624x600"), "624x600");
  // Capital X and the multiplication sign are accepted on input, but the result is written with a
  // small x, so results can be compared as plain strings.
  EXPECT_EQ(detect_resolution("Cups_624X600"), "624x600");
  EXPECT_EQ(detect_resolution("Cups 624 \u00d7 600"), "624x600");
  // A four-digit width is rejected outright; the match must not slide forward and return
  // "247x600".
  EXPECT_EQ(detect_resolution("Cups_1247x600"), "");
  EXPECT_EQ(detect_resolution("Cups_1247x600_624x600"), "");  // only the first match counts
  EXPECT_EQ(detect_resolution("Cups"), "");
}

TEST(PresetFolders, ProfileFolderNames) {
  // The base name must be found here with exact case before a " - 2" folder counts as its copy.
  // "cups_624x600 - 2" therefore reports no duplicate, although its key is still "cups".
  std::set<std::string> siblings = {"Cups_624x600", "Cups_624x600 - 2"};
  struct Case {
    const char* name;
    std::string entry;
    bool with_siblings;
    // The key is the profile part, trimmed and lower-cased. It stays empty when the folder name
    // has no resolution suffix with a small x, which is stricter than detect_resolution.
    std::string key, dup;
  } cases[] = {
      {"plain", "Cups_624x600", true, "cups", ""},
      {"copy beside base", "Cups_624x600 - 2", true, "cups", "Cups_624x600"},
      {"copy alone", "Cups_624x600 - 2", false, "cups", ""},
      {"copy of other case", "cups_624x600 - 2", true, "cups", ""},
      {"capital X", "Cups_624X600", true, "", ""},
      {"no form", "Cups", true, "", ""},
      {"profile with blanks", " Premium Coated_780x900 ", true, "premium coated", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null sibling set means the neighbours are unknown: the key is still parsed, but no
    // duplicate can be reported.
    auto [key, dup] = parse_profile_folder_name(c.entry, c.with_siblings ? &siblings : nullptr);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(dup, c.dup);
  }
}

// Quoted and unquoted values follow opposite rules: the last quoted one wins, the first unquoted
// one wins, and a quoted value beats an unquoted one wherever it stands.
TEST(PresetFolders, DefaultSetEntries) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    // The marker keeps a missing entry distinct from an entry whose value is empty.
    std::string want;  // PrintMode, or "<none>"
  } cases[] = {
      {"quoted wins over unquoted", "PrintMode {624x600}\nPrintMode {\"780x900\"}\n", "780x900"},
      {"last quoted wins", "PrintMode {\"624x600\"}\nPrintMode {\"780x900\"}\n", "780x900"},
      {"first unquoted wins", "PrintMode { 624x600 }\nPrintMode {780x900}\n", "624x600"},
      {"line breaks inside", "  PrintMode\r\n{\r\n\"998x750\"\r\n}\r\n", "998x750"},
      {"bad bytes dropped", "PrintMode {\"624\xff" "x600\"}\n", "624x600"},
      {"no entry", "PrintDev {Zond}\n", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one path, so each write has to replace the previous content; the "no entry"
    // row would otherwise find an older PrintMode.
    auto file = test::write_file(dir / "Default.Set", c.content);
    auto entries = parse_default_set(*platform::local_file_system(), file);
    auto it = entries.find("PrintMode");
    EXPECT_EQ(it == entries.end() ? std::string("<none>") : it->second, c.want);
  }
  // A missing file gives an empty map, not an exception.
  EXPECT_TRUE(parse_default_set(*platform::local_file_system(), dir / "missing.Set").empty());
}

TEST(PresetFolders, HiddenEntries) {
  EXPECT_TRUE(is_hidden_entry("/x/.git"));
  EXPECT_TRUE(is_hidden_entry("/x/$RECYCLE.BIN"));
  EXPECT_TRUE(is_hidden_entry("/x/System Volume Information"));
  EXPECT_FALSE(is_hidden_entry("/x/Cups_624x600"));
}

TEST(MediaTypes, ReadingAssignments) {
  struct Case {
    const char* name;
    Json rec;
    std::vector<std::string> want;
  } cases[] = {
      {"legacy category", Json{{"category", "Mugs"}}, {"Mugs"}},
      {"single text", Json{{"assigned_categories", "Mugs"}}, {"Mugs"}},
      {"cleaned", Json{{"assigned_categories", {"Mugs", " Mugs ", "", nullptr, "Tumblers"}}}, {"Mugs", "Tumblers"}},
      {"legacy appended", Json{{"assigned_categories", {"Tumblers"}}, {"category", "Mugs"}}, {"Tumblers", "Mugs"}},
      {"numbers as text", Json{{"assigned_categories", {5, 0, false}}}, {"5"}},
  };
  // The loop variable is not const because preset_assignments may write the cleaned list back into
  // the record.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(preset_assignments(c.rec), c.want);
  }
  Json rec = {{"assigned_categories", {"Tumblers"}}, {"category", "Mugs"}};
  // Called for its side effect: the legacy category is merged into the stored list.
  preset_assignments(rec);
  EXPECT_EQ(rec["assigned_categories"], Json({"Tumblers", "Mugs"}));
  // A record with just the legacy field is read without gaining a list, so reading alone does not
  // convert it.
  Json legacy = {{"category", "Mugs"}};
  preset_assignments(legacy);
  EXPECT_FALSE(legacy.contains("assigned_categories"));
}

// The single-value category field can mirror one assignment at most. It holds "A" for the list A,
// and is blank for A, B or for a null argument, which clears the list.
TEST(MediaTypes, WritingAssignments) {
  Json rec = Json::object();
  EXPECT_EQ(set_preset_assignments(rec, Json{"A", "A", "B"}), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(rec["category"], "");
  set_preset_assignments(rec, Json{"A"});
  EXPECT_EQ(rec["category"], "A");
  set_preset_assignments(rec, Json());
  EXPECT_EQ(rec["assigned_categories"], Json::array());
  EXPECT_EQ(rec["category"], "");
}

// Names are the union of colour keys, tab order and preset assignments, and a padded name appears
// both as written and trimmed.
TEST(MediaTypes, NamesAndTabOrder) {
  Json cfg = {{"media_colors", {{" Padded ", "#fff"}}}, {"tab_order", {" Padded ", "Solo"}},
              {"presets", {{{"assigned_categories", {"Mugs"}}}}}};
  auto names = media_type_names(cfg);
  EXPECT_EQ(names, (std::set<std::string>{" Padded ", "Padded", "Solo", "Mugs"}));
  Json order = {{"tab_order", {"A", "", " B ", "A", 5}}};
  prune_tab_order(order);
  // Pruning drops the empty, padded and non-text entries instead of repairing them, yet keeps the
  // repeated "A".
  EXPECT_EQ(order["tab_order"], Json({"A", "A"}));
  Json none = Json::object();
  prune_tab_order(none);
  EXPECT_EQ(none["tab_order"], Json::array());
}

TEST(MediaTypes, PartNameRuleAndFolderComparison) {
  EXPECT_TRUE(part_name_ok("Caf\u00e9 2-go_A"));
  EXPECT_TRUE(part_name_ok("Becher\u00b2"));
  // The last sample is a plain e followed by a combining accent. It is refused, while the
  // single-character é above passes, so names must arrive in composed form.
  for (std::string bad : {"", "a.b", "a/b", "a\tb", "a:b", "e\u0301"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(part_name_ok(bad));
  }
  EXPECT_TRUE(same_folder_path("C:\\Parts\\Mugs\\", "c:/parts/mugs"));
  EXPECT_TRUE(same_folder_path(" C:/x ", "C:/x"));
  EXPECT_TRUE(same_folder_path(nullptr, ""));
  // The comparison works on text after evening out case, slashes, outer blanks and a trailing
  // slash. It does not resolve "." segments, so two spellings of one folder can still differ.
  EXPECT_FALSE(same_folder_path("C:/x/./y", "C:/x/y"));
}

TEST(Profiles, SlugsCodesAndShippedKeys) {
  EXPECT_EQ(profile_i18n_slug("  Foo--Bar  "), "foo_bar");
  EXPECT_EQ(profile_i18n_slug("3m matchprint cmyk"), "3m_matchprint_cmyk");
  EXPECT_EQ(profile_i18n_slug(""), "");
  // ASSERT stops the test here on a wrong size, before the indexing below could run past the end.
  // Adding a shipped profile means changing this count.
  ASSERT_EQ(shipped_profiles().size(), 13u);
  EXPECT_EQ(shipped_profiles()[0].hint_i18n_key, "profile_recommended_g7_profiles_hint");
  EXPECT_EQ(shipped_profiles()[1].hint_i18n_key, "");
  EXPECT_FALSE(is_shipped_profile_key(""));
  // Shipped keys are lower case and matched exactly.
  EXPECT_FALSE(is_shipped_profile_key("Premium Coated"));

  Json cfg = {{"profile_codes", {{"premium coated", "PC"}}}};
  struct Case {
    const char* name;
    Json preset;
    Json cfg;
    std::string want;
  } cases[] = {
      {"shipped code", {{"profile_key", "premium coated"}}, Json::object(), "Prem"},
      {"profile code wins", {{"profile_key", "premium coated"}, {"code_override", "X"}}, cfg, "PC"},
      {"own override", {{"code_override", "Mine"}}, Json::object(), "Mine"},
      {"name cut", {{"name", "  Matte Black"}}, Json::object(), "Matt"},
      {"blank name chosen", {{"name", "   "}, {"raw_name", "Raw"}}, Json::object(), ""},
      {"nothing", Json(), Json::object(), ""},
      {"unshipped key ignores override", {{"profile_key", "gloss"}, {"code_override", "G"}, {"name", "Gloss"}},
       Json::object(), "Glos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A code configured for the profile key beats the shipped code "Prem". The preset's own
    // override applies when there is no key; otherwise the trimmed name is cut to four characters.
    // A blank name gives an empty code and does not fall through to raw_name.
    EXPECT_EQ(preset_code(c.preset, c.cfg), c.want);
  }
}

TEST(Profiles, GroupsInUse) {
  Json cfg = {{"presets",
               {{{"id", "a1b2c3d4-e5f"}, {"profile_key", "  "}, {"assigned_categories", {"Mugs"}}},
                {{"id", "p1"}, {"profile_key", "premium coated"}, {"hidden", true}, {"assigned_categories", {"Mugs"}}},
                {{"id", "p2"}, {"profile_key", "gloss"}, {"duplicate_of", "Gloss_624x600"}},
                {{"id", "p3"}, {"profile_key", "matte"}, {"hidden", true}}}},
              {"profiles_in_use", {"pk:matte", "pk:gone", "pk:gloss"}}};
  // A blank profile key counts as none, so the preset forms a group of its own, named by its id.
  EXPECT_EQ(profile_group_key(cfg["presets"][0]), "single:a1b2c3d4-e5f");
  // From the stored list, "pk:gone" falls out for having no preset and "pk:gloss" because its one
  // preset is a duplicate. "pk:matte" stays though hidden, and the visible single preset is
  // appended.
  EXPECT_EQ(profiles_in_use(cfg), (std::vector<std::string>{"pk:matte", "single:a1b2c3d4-e5f"}));
  // Deriving ignores the stored list and goes by assignments, so the hidden but assigned "premium
  // coated" is included and the unassigned "matte" is not.
  EXPECT_EQ(derive_profiles_in_use(cfg), (std::vector<std::string>{"single:a1b2c3d4-e5f", "pk:premium coated"}));
  // Once presets apply to all media, assignments no longer decide and hidden presets drop out.
  cfg["presets_apply_to_all"] = true;
  EXPECT_EQ(derive_profiles_in_use(cfg), (std::vector<std::string>{"single:a1b2c3d4-e5f"}));

  Json fresh = {{"presets", {{{"id", "m"}, {"profile_key", "mugs"}, {"assigned_categories", {"Mugs"}}},
                             {{"id", "c"}, {"profile_key", "cups"}, {"hidden", true}}}}};
  remember_in_use(fresh, "pk:cups");
  // With no stored list, the derived groups are saved first and the new key is added after them;
  // storing "pk:cups" alone would lose "pk:mugs".
  EXPECT_EQ(fresh["profiles_in_use"], Json({"pk:mugs", "pk:cups"}));
  EXPECT_EQ(fresh["presets"][1]["hidden"], false);
  EXPECT_TRUE(presets_in_group(fresh, "pk:").empty());
  EXPECT_TRUE(presets_in_group(fresh, "PK:mugs").empty());
  // Preset "m" has a profile key, so it belongs to "pk:mugs" and cannot be reached through its id.
  EXPECT_TRUE(presets_in_group(fresh, "single:m").empty());
}

TEST(PresetRecords, Normalisation) {
  Json cfg = {{"media_printer_folders", {{"Mugs", "C:/p"}}},
              {"presets",
               {{{"id", "legacy"}, {"name", "Old"}, {"folder", "/rip//In/Cups_624x600/"}, {"category", "Mugs"}},
                {{"id", "list"}, {"name", "L"}, {"assigned_categories", {" A ", "A", "", "B"}}, {"category", "Z"}},
                {{"id", "text"}, {"name", "T"}, {"assigned_categories", "Mugs"}},
                {{"id", "manual"}, {"name", "Hand made"}},
                {{"id", "blank"}, {"name", " "}, {"raw_name", "Gloss_624x600"}, {"resolution", "624x600"},
                 {"source", ""}}}}};
  normalize_preset_records(cfg);
  const Json& p = cfg["presets"];
  EXPECT_EQ(p[0]["folder"], "/rip/In/Cups_624x600");
  EXPECT_EQ(p[0]["assigned_categories"], Json({"Mugs"}));
  // With no raw_name given, the last folder segment supplies it.
  EXPECT_EQ(p[0]["raw_name"], "Cups_624x600");
  EXPECT_EQ(p[0]["auto_name"], "Cups_624x600");
  EXPECT_EQ(p[0]["source"], "Onyx");
  EXPECT_EQ(p[0]["hidden"], false);
  EXPECT_EQ(p[0]["profile_key"], "");
  EXPECT_EQ(p[1]["assigned_categories"], Json({"A", "B"}));
  // An existing list takes precedence here: the legacy "Z" is discarded, whereas
  // preset_assignments would append it. Two assignments then leave the category blank.
  EXPECT_EQ(p[1]["category"], "");
  EXPECT_EQ(p[2]["assigned_categories"], Json({"Mugs"}));
  // A record without a folder is taken as hand-made, and its name doubles as raw_name.
  EXPECT_EQ(p[3]["source"], "Manual");
  EXPECT_EQ(p[3]["raw_name"], "Hand made");
  EXPECT_EQ(p[4]["name"], "Gloss");
  // A source that is present but empty is kept; the default fills in a missing field.
  EXPECT_EQ(p[4]["source"], "");
  Json again = cfg;
  normalize_preset_records(again);
  // Normalising must be idempotent, so a second pass over its own output changes nothing.
  EXPECT_EQ(again, cfg);
  Json empty = Json::object();
  normalize_preset_records(empty);
  EXPECT_FALSE(empty.contains("presets"));
}
