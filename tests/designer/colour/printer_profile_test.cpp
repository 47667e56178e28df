// Finding a preset's printer ICC profile in a fixture RIP tree: each outcome, case-blind folder and
// file names, the settings XML rules, the RIP root search and the ICC facts.
#include <gtest/gtest.h>

#include <fstream>

#include "designer/colour/printer_profile.hpp"
#include "support/fake_rip_tree.hpp"
#include "support/icc_profiles.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;
using designer::designer_onyx_icc_for_preset;

// The value carries a space on each side, so every row built with this helper also needs the
// lookup to trim: " ZondVinyl " has to match a file called ZondVinyl. The name goes in unescaped,
// so text with entities is written out in full by the rows that want it.
std::string icc_xml(const std::string& name) {
  return "<?xml version=\"1.0\"?><Settings><node name=\"ICC\" value=\" " + name + " \"/></Settings>";
}

// `media` is the whole text between the PrintMedia braces, ink set first and the media name in
// square brackets, as in "CMYK W [Vinyl]". Lines end in CRLF, and nothing is escaped, so a
// backslash in `dev` reaches the file as it is.
std::string default_set(const std::string& dev, const std::string& media, const std::string& mode) {
  return "PrintDev {\"" + dev + "\"}\r\nPrintMedia {\"" + media + "\"}\r\nPrintMode {\"" + mode + "\"}\r\n";
}

// `dir_` has to be declared before `rip_`: members are initialised in that order, and the
// constructor builds the tree from `dir_.path()`. Destruction runs the other way, so the folder
// outlives the tree object that points into it.
class PrinterProfileTest : public ::testing::Test {
 protected:
  PrinterProfileTest() : rip_(dir_.path()) {}
  Json preset(const std::string& name) { return Json{{"id", name}, {"folder", rip_.folder_text(name)}}; }
  // A preset whose Default.Set names printer Zond, media "Vinyl" with ink set "CMYK W" and mode "720".
  Json good_preset(const std::string& name = "Mugs") {
    // Sets up the preset's side alone. The printer database's folders are left to the test, which
    // can then choose their letter case, their settings XML and whether they hold a profile.
    rip_.add_preset(name);
    rip_.write_default_set(name, default_set("Zond", "CMYK W [Vinyl]", "720"));
    return preset(name);
  }
  fs::path good_mode() { return rip_.add_print_mode("Zond", "Vinyl", "CMYK W", "720", icc_xml("ZondVinyl")); }
  TempDir dir_;
  FakeRipTree rip_;
};

TEST_F(PrinterProfileTest, FindsTheProfileWithCaseBlindNames) {
  const Json p = good_preset();
  // The database's folders and the profile's extension differ from the settings in letter case.
  const fs::path mode = rip_.add_print_mode("ZOND", "vinyl", "cmyk w", "720", icc_xml("ZondVinyl"));
  write_file(mode / "ZondVinyl.ICC", cmyk_icc("Zond on vinyl"));
  // The empty third argument means that no RIP root is configured, so the root has to be found
  // from the preset's own folder.
  auto r = designer_onyx_icc_for_preset(*platform::local_file_system(), p, "");
  // An assertion rather than an expectation, because the path is dereferenced below; the reason is
  // printed to show which step gave up.
  ASSERT_TRUE(r.path) << r.reason;
  // The file name comes back as it is spelt on disk, with ".ICC", and not as a name put together
  // from the settings value.
  EXPECT_EQ(r.path->filename(), "ZondVinyl.ICC");
  EXPECT_EQ(r.reason, "");
  auto facts = designer::designer_icc_facts(*platform::local_file_system(), *r.path);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->description, "Zond on vinyl");
  EXPECT_TRUE(facts->cmyk_output);
}

TEST_F(PrinterProfileTest, OutcomesAsATable) {
  // One row is one fixture tree and the outcome expected from it. The rows mostly change one thing
  // from the working set (Zond, Vinyl, CMYK W, 720, ZondVinyl), so a failure points at the rule
  // named in the row.
  struct Case {
    const char* name;
    std::string default_set;  // empty: no Default.Set
    // Written with the print mode's folder, so it has no effect in the row where `printers_db` is
    // false.
    std::string settings_xml;
    std::string icc;  // bytes of ZondVinyl.Icc; empty: no file
    // False leaves out the whole mode folder, and with it the settings and the profile, whatever
    // the other fields say.
    bool printers_db = true;
    // The reason expected back. An empty one stands for success and also means that a path is
    // expected.
    std::string reason;
  } cases[] = {
      {"no Default.Set", "", icc_xml("ZondVinyl"), cmyk_icc("x"), true, "no_onyx"},
      {"no printer database", default_set("Zond", "CMYK W [Vinyl]", "720"), icc_xml("ZondVinyl"), cmyk_icc("x"), false,
       "no_onyx"},
      {"media without brackets", default_set("Zond", "CMYK W Vinyl", "720"), icc_xml("ZondVinyl"), cmyk_icc("x"), true,
       "no_reference"},
      {"nothing before the bracket", default_set("Zond", " [Vinyl]", "720"), icc_xml("ZondVinyl"), cmyk_icc("x"), true,
       "no_reference"},
      {"bracket inside the media", default_set("Zond", "CMYK W [Vi[nyl]", "720"), icc_xml("ZondVinyl"), cmyk_icc("x"),
       true, "no_reference"},
      {"printer ..", default_set("..", "CMYK W [Vinyl]", "720"), icc_xml("ZondVinyl"), cmyk_icc("x"), true,
       "no_reference"},
      {"printer with a backslash", default_set("Zond\\..", "CMYK W [Vinyl]", "720"), icc_xml("ZondVinyl"),
       cmyk_icc("x"), true, "no_reference"},
      {"empty first icc node", default_set("Zond", "CMYK W [Vinyl]", "720"),
       "<S><node name='icc' value=' '/><node name='icc' value='ZondVinyl'/></S>", cmyk_icc("x"), true, "no_reference"},
      {"icc name leaving the folder", default_set("Zond", "CMYK W [Vinyl]", "720"), icc_xml("../ZondVinyl"),
       cmyk_icc("x"), true, "no_reference"},
      {"malformed settings", default_set("Zond", "CMYK W [Vinyl]", "720"), "<S><node", cmyk_icc("x"), true,
       "no_reference"},
      {"unknown mode", default_set("Zond", "CMYK W [Vinyl]", "1440"), icc_xml("ZondVinyl"), cmyk_icc("x"), true,
       "not_found"},
      {"no profile file", default_set("Zond", "CMYK W [Vinyl]", "720"), icc_xml("ZondVinyl"), "", true, "not_found"},
      {"rgb monitor profile", default_set("Zond", "CMYK W [Vinyl]", "720"), icc_xml("ZondVinyl"), srgb_icc(), true,
       "not_cmyk"},
      {"cmyk input profile", default_set("Zond", "CMYK W [Vinyl]", "720"), icc_xml("ZondVinyl"),
       cmyk_icc("scan", 0x73636E72), true, "not_cmyk"},
      {"junk bytes", default_set("Zond", "CMYK W [Vinyl]", "720"), icc_xml("ZondVinyl"), "not a profile at all", true,
       "not_cmyk"},
      {"namespaced node in capitals", default_set("Zond", "CMYK W [Vinyl]", "720"),
       "<S xmlns='urn:x'><NODE name='ICC' value='ZondVinyl'/></S>", cmyk_icc("x"), true, ""},
      // Declared entities are never expanded, so the name stays "&e;" and no such profile exists.
      {"internal entity in the name", default_set("Zond", "CMYK W [Vinyl]", "720"),
       "<!DOCTYPE S [<!ENTITY e \"ZondVinyl\">]><S><node name='icc' value='&e;'/></S>", cmyk_icc("x"), true,
       "not_found"},
      {"external entity naming a file", default_set("Zond", "CMYK W [Vinyl]", "720"),
       "<!DOCTYPE S [<!ENTITY e SYSTEM \"icc-name.txt\">]><S><node name='icc' value='&e;'/></S>", cmyk_icc("x"),
       true, "not_found"},
      {"entity in the element text only", default_set("Zond", "CMYK W [Vinyl]", "720"),
       "<!DOCTYPE S [<!ENTITY e \"ZondVinyl\">]><S><node name='icc' value='ZondVinyl'>&e;</node></S>",
       cmyk_icc("x"), true, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new folder for each row keeps the files of one row from satisfying the lookup of the next;
    // the fixture's own tree is not used here.
    TempDir dir;
    FakeRipTree rip(dir.path());
    const std::string name = "P" + std::to_string(n++);
    rip.add_preset(name);
    // An empty text writes no file at all, which is a different case from an empty Default.Set.
    if (!c.default_set.empty()) rip.write_default_set(name, c.default_set);
    if (c.printers_db) {
      // The database folders are the same in each row, whatever its Default.Set asks for. That is
      // how the "unknown mode" row works: it asks for 1440 while 720 is the mode that exists, so
      // the names are valid and the answer is not_found, not no_reference.
      const fs::path mode = rip.add_print_mode("Zond", "Vinyl", "CMYK W", "720", c.settings_xml);
      if (!c.icc.empty()) write_file(mode / "ZondVinyl.Icc", c.icc);
      // A file an external entity could name; read, it would give the profile's name.
      write_file(mode / "icc-name.txt", "ZondVinyl");
    }
    auto r = designer_onyx_icc_for_preset(*platform::local_file_system(), Json{{"id", name}, {"folder", rip.folder_text(name)}}, "");
    EXPECT_EQ(r.reason, c.reason) << c.name;
    // Path and reason exclude each other: a path is there exactly when the reason is empty, so a
    // caller may test either one.
    EXPECT_EQ(r.path.has_value(), c.reason.empty()) << c.name;
  }
  // A preset record without a folder, and with no configured root, ends in a plain no_onyx and not
  // in an exception.
  EXPECT_EQ(designer_onyx_icc_for_preset(*platform::local_file_system(), Json{{"id", "x"}}, "").reason, "no_onyx");
}

TEST_F(PrinterProfileTest, SettingsFileFallsBackToTheFirstNamedSettingsXml) {
  const Json p = good_preset();
  // No settings text is passed, so the lookup has to choose between the files written below.
  const fs::path mode = rip_.add_print_mode("Zond", "Vinyl", "CMYK W", "720");
  write_file(mode / "b.SETTINGS.xml", icc_xml("Other"));
  // Written second but first by name, so the result depends on name order and not on the order of
  // creation. The differing case of ".settings.xml" and ".SETTINGS.xml" shows that the ending is
  // matched without regard to case.
  write_file(mode / "A.settings.xml", icc_xml("ZondVinyl"));
  EXPECT_EQ(designer::color_mode_icc_name(*platform::local_file_system(), mode), "ZondVinyl");
  // A file called just ".Settings.xml" takes over as soon as it exists, although both named files
  // are still in the folder.
  write_file(mode / ".Settings.xml", icc_xml("Exact"));
  EXPECT_EQ(designer::color_mode_icc_name(*platform::local_file_system(), mode), "Exact");
  // A folder that does not exist gives an empty result, the same as one without a usable name, and
  // does not throw.
  EXPECT_FALSE(designer::color_mode_icc_name(*platform::local_file_system(), mode / "missing"));
}

TEST_F(PrinterProfileTest, RipRootFromTheHotFolderOrOnyxRoot) {
  const fs::path onyx = rip_.onyx_dir();
  // This folder lies beside the RIP tree, so searching from it cannot reach the root. Any root
  // found for this preset has to come from the `onyx_root` argument.
  const Json outside{{"id", "x"}, {"folder", (dir_.path() / "elsewhere" / "hot").string()}};
  EXPECT_FALSE(designer::designer_onyx_root(*platform::local_file_system(), outside, ""));
  // Gives the tree its db/Printers folder, after which the preset's hot folder leads to the root
  // with no setting at all.
  fs::create_directories(onyx / "db" / "Printers");
  EXPECT_EQ(designer::designer_onyx_root(*platform::local_file_system(), preset("Mugs"), ""), onyx);
  // onyx_root naming the input folder, in any letter case; naming the root itself finds nothing.
  fs::create_directories(onyx / "INPUT");
  // The argument names a folder inside the root and the answer is its parent: ".../INPUT" gives
  // the folder that holds INPUT.
  EXPECT_EQ(designer::designer_onyx_root(*platform::local_file_system(), outside, (onyx / "INPUT").string()), onyx);
  EXPECT_FALSE(designer::designer_onyx_root(*platform::local_file_system(), outside, onyx.string()));
}

TEST(ColorPlainName, RefusesNamesThatLeaveTheirFolder) {
  // `out` is the trimmed name, or nullopt when the name could not stand for a single folder entry.
  // Three dots pass, since "." and ".." are the dot names with a meaning of their own.
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {{"  Zond  ", "Zond"}, {"", std::nullopt},    {"  ", std::nullopt},  {".", std::nullopt},
               {"..", std::nullopt}, {"a/b", std::nullopt}, {"a\\b", std::nullopt}, {"C:x", std::nullopt},
               {"...", "..."}};
  for (const auto& c : cases) EXPECT_EQ(designer::color_plain_name(c.in), c.out) << c.in;
  // Kept out of the table because `in` is a C string and would end at the zero byte, testing plain
  // "a". The explicit length of 3 keeps the byte and the "b" after it.
  EXPECT_FALSE(designer::color_plain_name(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace tollmark::test
