// Pinning and unpinning art folders through HTTP: normalised and de-duplicated pins, mapped drives
// and variables, refused local and network folders, exact unpinning.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "jobs/art_folders/jobs_http.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

class ArtFolderPins : public test::JobsHttpTest {
 protected:
  test::TempDir drives;
  test::TempDir unc;
  void SetUp() override {
    ::setenv("QUARVEL_DRIVE_ROOT", drives.path().c_str(), 1);
    ::setenv("QUARVEL_UNC_ROOT", unc.path().c_str(), 1);
    fs::create_directories(drives.path() / "D" / "Art");
    JobsHttpTest::SetUp();
    start();
  }
  void TearDown() override {
    ::unsetenv("QUARVEL_DRIVE_ROOT");
    ::unsetenv("QUARVEL_UNC_ROOT");
  }
  test::Reply pin(const std::string& path) { return call("POST", "/api/art-folders", Json{{"path", path}}); }
  test::Reply unpin(const std::string& path) { return call("DELETE", "/api/art-folders", Json{{"path", path}}); }
};

TEST_F(ArtFolderPins, PinsAreNormalisedAndKeptOncePerCaseInsensitiveKey) {
  auto r = pin(" D:\\Art\\ ");
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["art_folders"], Json::array({"D:\\Art"}));
  fs::create_directories(drives.path() / "D" / "art");  // this file system tells the cases apart
  r = pin("d:/art");
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["art_folders"], Json::array({"D:\\Art"}));
  EXPECT_EQ(saved_settings()["art_folders"], Json::array({"D:\\Art"}));
}

TEST_F(ArtFolderPins, RefusedPinsChangeNothing) {
  test::write_file(drives.path() / "D" / "file.pdf", "%PDF");
  for (const char* path : {"D:\\file.pdf", "D:\\Nowhere"}) {
    auto r = pin(path);
    EXPECT_EQ(r.status, 400) << path << ": " << r.raw;
  }
  EXPECT_EQ(pin("   ").status, 400);
  auto r = pin("\\\\nas\\share\\Art");  // no such share under the UNC root
  EXPECT_EQ(r.status, 504) << r.raw;
  EXPECT_EQ(r.body["target"], "\\\\nas\\share");
  EXPECT_TRUE(r.body.contains("code"));
  EXPECT_NE(r.body["error"].get<std::string>().find("\\\\nas\\share"), std::string::npos) << r.raw;
  EXPECT_FALSE(app().settings.get("art_folders").is_array() && !app().settings.get("art_folders").empty());
  EXPECT_FALSE(fs::exists(app().config_path()));
}

TEST_F(ArtFolderPins, RootsRelativeTextsControlCharactersAndTheProgramFolderAreRefused) {
  const fs::path program = app().paths.base_dir;
  fs::create_directories(program / "Art");
  fs::create_directory_symlink("/", drives.path() / "D" / "Everything");
  fs::create_directory_symlink(program, drives.path() / "D" / "Program");
  ::setenv("TM_PIN_CONTROL", "D:\\Art\x01", 1);
  struct Case {
    std::string path;
    const char* key;
  } cases[] = {
      {"/", "err_art_folder_root"},
      {"D:\\", "err_art_folder_root"},
      {"d:/", "err_art_folder_root"},
      {"D:\\Art\\..", "err_art_folder_root"},
      {"D:\\Everything", "err_art_folder_root"},  // a link to the root of this PC
      {"\\\\nas", "err_art_folder_root"},
      // Windows drops a name's closing dots and blanks: each is the root still.
      {"\\\\nas\\.", "err_art_folder_root"},
      {"\\\\nas\\ ", "err_art_folder_root"},
      {"D:\\ ", "err_art_folder_root"},
      {"\\\\", "err_art_folder_root"},
      {"Art", "err_art_folder_relative"},
      {"art/sub", "err_art_folder_relative"},
      {"..\\Art", "err_art_folder_relative"},
      {"\\Art", "err_art_folder_relative"},
      {"D:", "err_art_folder_relative"},
      {"D:Art", "err_art_folder_relative"},
      {std::string("D:\\Art\0/../", 11), "err_art_folder_control_chars"},
      {"D:\\Art\nD:\\Art", "err_art_folder_control_chars"},
      {"D:\\Art\x7f", "err_art_folder_control_chars"},
      {"%TM_PIN_CONTROL%", "err_art_folder_control_chars"},
      {program.string(), "err_art_folder_program"},
      {program.string() + "/Art/..", "err_art_folder_program"},
      {program.parent_path().string(), "err_art_folder_program"},
      {"D:\\Program", "err_art_folder_program"},  // a link to the program folder
  };
  // A relative text is answered with an example of a full path as this system writes one, not a
  // drive letter where paths have none.
  const std::string relative = app().i18n.t("err_art_folder_relative");
  ASSERT_NE(relative.find("{example}"), std::string::npos) << relative;
  for (const auto& c : cases) {
    auto r = pin(c.path);
    EXPECT_EQ(r.status, 400) << c.path << ": " << r.raw;
    const std::string expected = std::string(c.key) == "err_art_folder_relative"
                                     ? util::replace_all(relative, "{example}", "/srv/Artwork")
                                     : app().i18n.t(c.key);
    EXPECT_EQ(r.body["error"], expected) << c.path << ": " << r.raw;
  }
  EXPECT_EQ(app().settings.get("art_folders", Json::array()), Json::array());
  EXPECT_FALSE(fs::exists(app().config_path()));
  // A folder inside the program folder is refused like the program folder itself.
  auto r = pin((program / "Art").string());
  EXPECT_EQ(r.status, 400) << r.raw;
  EXPECT_EQ(r.body["error"], app().i18n.t("err_art_folder_program")) << r.raw;
  EXPECT_EQ(app().settings.get("art_folders", Json::array()), Json::array());
}

TEST_F(ArtFolderPins, MappedDrivesVariablesAndReachableSharesArePinned) {
  fs::create_directories(unc.path() / "nas" / "share" / "Art");
  fs::create_directory_symlink(unc.path() / "nas" / "share", drives.path() / "M");
  auto r = pin("M:\\Art");
  ASSERT_EQ(r.status, 200) << r.raw;
  ::setenv("TM_PIN_HOME", "D:\\Art", 1);
  r = pin("%TM_PIN_HOME%\\Sub\\..");
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["art_folders"], Json::array({"\\\\nas\\share\\Art", "D:\\Art"}));
}

TEST_F(ArtFolderPins, UnpinMatchesTheStoredTextUpToSeparators) {
  ASSERT_EQ(pin("D:\\Art").status, 200);
  // A folder that is not pinned is not found, and nothing changes.
  for (const char* other : {"d:/art", ""}) {
    auto missing = unpin(other);
    EXPECT_EQ(missing.status, 404) << other;
    EXPECT_EQ(missing.body.value("code", ""), "art_folder_not_found") << other;
    EXPECT_EQ(saved_settings()["art_folders"], Json::array({"D:\\Art"})) << other;
  }
  auto r = unpin("D:/Art/");
  EXPECT_EQ(r.body["art_folders"], Json::array());
  EXPECT_EQ(saved_settings()["art_folders"], Json::array());
}

}  // namespace
}  // namespace tollmark::jobs
