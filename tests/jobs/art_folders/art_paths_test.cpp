// The art-folder guard: Windows-style path tables for the lexical test, and real folders with
// links for the test that routes use before they open a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "net/art_paths.hpp"
#include "support/test_app.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// Each row stores its pins in the settings of one shared app and asks whether a path text lies
// under them. Slashes and backslashes compare equal, letter case counts, and .. is resolved before
// the comparison. A pin matches whole names, so D:\Art admits D:\Art\cup.pdf but not
// D:\Art2\cup.pdf.
TEST(ArtPathGuard, LexicalTestOverWindowsPaths) {
  test::TestApp t;
  struct Case {
    Json pins;
    std::string path;
    bool allowed;
  } cases[] = {
      {Json::array({"D:\\Art"}), "D:\\Art\\cup.pdf", true},
      {Json::array({"D:\\Art"}), "D:/Art/sub/cup.pdf", true},
      {Json::array({"D:\\Art"}), "D:\\Art", true},
      {Json::array({"D:\\Art"}), "D:\\Art2\\cup.pdf", false},
      {Json::array({"D:\\Art"}), "D:\\Art\\..\\Other\\cup.pdf", false},
      {Json::array({"D:\\Art"}), "d:\\art\\cup.pdf", false},
      {Json::array({"D:\\Art\\"}), "D:\\Art\\cup.pdf", true},
      {Json::array({"D:\\"}), "D:\\cup.pdf", true},
      {Json::array({"D:\\"}), "D:\\jobs\\cup.pdf", true},
      {Json::array({"\\\\host\\share\\"}), "\\\\host\\share\\art\\cup.pdf", true},
      {Json::array({"\\\\host\\share"}), "\\\\host\\shared\\cup.pdf", false},
      {Json::array(), "D:\\Art\\cup.pdf", false},
      {Json::array({"quarvel-example:"}), "quarvel-example:demo.pdf", false},
      {Json::array({"D:\\Art"}), "", false},
  };
  for (const auto& c : cases) {
    // This replaces the whole list, so no row sees the pins of the row before it.
    t.app().settings.set("art_folders", c.pins);
    EXPECT_EQ(net::is_path_in_art_folders(t.app(), c.path), c.allowed) << c.pins.dump() << " " << c.path;
  }
  // Tutorial paths have their own case-sensitive test. The table shows that pinning the bare
  // prefix does not admit them as art.
  EXPECT_TRUE(net::is_tutorial_example_path("quarvel-example:demo.pdf"));
  EXPECT_FALSE(net::is_tutorial_example_path("QUARVEL-EXAMPLE:demo.pdf"));
  t.app().settings.set("art_folders", Json::array());
  // With no pins at all, a path under ProcessedPDFs in the base folder still passes. Its sibling
  // ProcessedPDFs2 does not, so that folder is matched by its whole name too.
  EXPECT_TRUE(net::is_path_in_art_folders(t.app(), (t.base_dir() / "ProcessedPDFs" / "ab" / "x.pdf").string()));
  EXPECT_FALSE(net::is_path_in_art_folders(t.app(), (t.base_dir() / "ProcessedPDFs2" / "x.pdf").string()));
}

TEST(ArtPathGuard, OpeningFollowsLinksAndRefusesOnesThatLeaveThePin) {
  test::TestApp t;
  const fs::path art = t.base_dir() / "art";
  const fs::path outside = t.base_dir() / "secret";
  fs::create_directories(art / "sub");
  fs::create_directories(outside);
  test::write_file(art / "sub" / "cup.pdf", "%PDF");
  test::write_file(outside / "key.pdf", "%PDF");
  fs::create_symlink(outside / "key.pdf", art / "leak.pdf");
  fs::create_directory_symlink(outside, art / "leakdir");
  // Unlike the two links before it, this one stays inside the pin, which separates following links
  // from refusing them all.
  fs::create_directory_symlink(art / "sub", art / "alias");
  t.app().settings.set("art_folders", Json::array({art.string()}));

  EXPECT_EQ(net::guarded_art_path(t.app(), (art / "sub" / "cup.pdf").string()), fs::canonical(art / "sub" / "cup.pdf"));
  // The result is the resolved file, not the link that was asked for.
  EXPECT_EQ(net::guarded_art_path(t.app(), (art / "alias" / "cup.pdf").string()), fs::canonical(art / "sub" / "cup.pdf"));
  for (const fs::path& p : {art / "leak.pdf", art / "leakdir" / "key.pdf", outside / "key.pdf"})
    EXPECT_FALSE(net::guarded_art_path(t.app(), p.string())) << p;
  // The guard has just refused this same link, so the lexical test alone cannot decide whether a
  // file may be opened.
  EXPECT_TRUE(net::is_path_in_art_folders(t.app(), (art / "leak.pdf").string()));  // lexically inside

  // A pinned folder that is itself a link is judged by where it leads.
  fs::create_directory_symlink(art, t.base_dir() / "art-link");
  // The file resolves to a path under art, which does not begin with the text art-link, so the pin
  // has to be resolved as well before the two are compared.
  t.app().settings.set("art_folders", Json::array({(t.base_dir() / "art-link").string()}));
  EXPECT_TRUE(net::guarded_art_path(t.app(), (t.base_dir() / "art-link" / "sub" / "cup.pdf").string()));
}

// The folder key is lower case, uses backslashes and loses its closing separator. It is looser
// than the lexical guard above, which tells D:\Art from d:\art.
TEST(ArtPaths, FileFolderKeyAndVariableExpansion) {
  EXPECT_EQ(net::normalize_file_folder("D:/Art/Cups/"), "d:\\art\\cups");
  EXPECT_EQ(net::normalize_file_folder("d:\\art\\cups"), "d:\\art\\cups");
  EXPECT_EQ(net::normalize_file_folder(""), "");
  ::setenv("TM_ART_TEST_VAR", "C:\\Users\\op", 1);
  ::unsetenv("TM_ART_TEST_UNSET");
  EXPECT_EQ(net::expand_env_vars("%TM_ART_TEST_VAR%\\Art"), "C:\\Users\\op\\Art");
  EXPECT_EQ(net::expand_env_vars("$TM_ART_TEST_VAR/a ${TM_ART_TEST_VAR}/b"), "C:\\Users\\op/a C:\\Users\\op/b");
  // An unset variable keeps its percent signs, and expansion goes on to the next one.
  EXPECT_EQ(net::expand_env_vars("%TM_ART_TEST_UNSET%\\x %TM_ART_TEST_VAR%"), "%TM_ART_TEST_UNSET%\\x C:\\Users\\op");
  EXPECT_EQ(net::expand_env_vars("50% off $"), "50% off $");
}

}  // namespace
}  // namespace tollmark::jobs
