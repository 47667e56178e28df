/*
 * Pins the text handling of Windows, UNC and POSIX folder paths, mostly through tables of input
 * and expected output. The functions work on strings, except that a mapped drive is resolved
 * through a link in a folder named by an environment variable. The remote check and unc_host build
 * on that resolution, so a drive letter can count as a network path.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "net/net_paths.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::net {
namespace {

struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Cuts a network path down to host and share, with backslashes; a local path comes back whole.
TEST(NetPaths, UncHostTable) {
  std::vector<TextCase> cases = {
      {"share file", "\\\\NAS\\Art\\Jobs\\x.isi", "\\\\NAS\\Art"},
      {"forward slashes", "//NAS/Art/Jobs", "\\\\NAS\\Art"},
      {"host only", "\\\\NAS", "\\\\NAS"},
      {"doubled separators", "\\\\\\\\NAS\\\\Art", "\\\\NAS\\Art"},
      {"local", "C:\\Jobs", "C:\\Jobs"},
      {"two backslashes", "\\\\", "\\\\"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unc_host(c.input), c.expected);
  }
}

TEST(NetPaths, BareHost) {
  // "?" stands in for a missing result, so the comparison fails instead of throwing. The host
  // comes back in lower case.
  EXPECT_EQ(bare_host("\\\\PC-02\\Parts").value_or("?"), "pc-02");
  EXPECT_EQ(bare_host("//PC2/other").value_or("?"), "pc2");
  EXPECT_FALSE(bare_host("Z:\\Parts"));
  EXPECT_FALSE(bare_host("\\\\"));
  EXPECT_FALSE(bare_host(""));
  EXPECT_FALSE(bare_host("PC2"));
}

// Cleans what a user may paste: quotes, file and smb links, percent escapes. "C:/" keeps its
// closing backslash, since "C:" alone means something else on Windows.
TEST(NetPaths, NormalizeTypedFolderPathTable) {
  std::vector<TextCase> cases = {
      {"quoted unc", "\"\\\\nas\\art\\\"", "\\\\nas\\art"},
      {"file localhost", "file://localhost/C:/Jobs/", "C:\\Jobs"},
      {"file host", "file://nas/art/My%20Jobs", "\\\\nas\\art\\My Jobs"},
      {"file no host", "file:///C:/Jobs", "C:\\Jobs"},
      {"smb upper", "SMB://nas/art/", "\\\\nas\\art"},
      {"double slash", "//nas/art", "\\\\nas\\art"},
      {"drive root slash", "C:/", "C:\\"},
      {"drive root", "C:\\", "C:\\"},
      {"drive only", "C:", "C:"},
      {"posix kept", "/home/art/", "/home/art/"},
      {"two quotes", "\"\"", ""},
      {"blanks", "   ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_typed_folder_path(c.input), c.expected);
  }
}

// Goes further than the typed form: it resolves dots, so a\..\b\.\c becomes b\c, and drops a
// trailing slash from POSIX paths too.
TEST(NetPaths, NormalizeFolderPathTable) {
  std::vector<TextCase> cases = {
      {"unc trailing", "\\\\NAS\\Art\\", "\\\\NAS\\Art"},
      {"unc slashes", "//NAS/Art/Jobs/", "\\\\NAS\\Art\\Jobs"},
      {"unc dots", "\\\\NAS\\Art\\a\\..\\b\\.\\c", "\\\\NAS\\Art\\b\\c"},
      {"drive doubled", "C:/Art//New/", "C:\\Art\\New"},
      {"drive root", "C:\\", "C:\\"},
      {"case kept", "\\\\nas\\ART", "\\\\nas\\ART"},
      {"posix", "/tmp//x/./y/", "/tmp/x/y"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_folder_path(c.input), c.expected);
  }
}

TEST(NetPaths, RemoteAndTreatRemotePrefixes) {
  EXPECT_TRUE(path_is_remote("//nas/art"));
  EXPECT_TRUE(path_is_remote("\\\\nas\\art"));
  EXPECT_FALSE(path_is_remote(""));
  EXPECT_FALSE(path_is_remote("C:\\Jobs"));
  // The list is split at semicolons. The empty entry between the two must be ignored, because as a
  // prefix it would match every path. Entries are compared exactly, in case and in slash
  // direction.
  test::ScopedEnv env("QUARVEL_TREAT_REMOTE", "D:\\Fake;;E:\\Other");
  EXPECT_TRUE(path_is_remote("D:\\Fake\\hot"));
  EXPECT_FALSE(path_is_remote("d:\\fake\\hot"));
  EXPECT_FALSE(path_is_remote("D:/Fake/hot"));
  EXPECT_TRUE(path_is_remote("E:\\Other"));
}

TEST(NetPaths, MappedDriveThroughDriveRootLink) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "unc/NAS/Art/Jobs");
  std::filesystem::create_directories(dir / "drives/C/Jobs");
  // The link makes Z: a mapped drive for \\NAS\Art, while C is a plain folder and so stays local.
  std::filesystem::create_directory_symlink(dir / "unc/NAS/Art", dir / "drives/Z");
  test::ScopedEnv unc("QUARVEL_UNC_ROOT", (dir / "unc").string());
  test::ScopedEnv drives("QUARVEL_DRIVE_ROOT", (dir / "drives").string());
  EXPECT_EQ(resolve_network_path("z:\\Jobs\\A.pdf"), "\\\\NAS\\Art\\Jobs\\A.pdf");
  EXPECT_EQ(resolve_network_path("Z:"), "\\\\NAS\\Art");
  EXPECT_EQ(resolve_network_path("C:\\Jobs"), "C:\\Jobs");
  EXPECT_EQ(resolve_network_path("\\\\NAS\\Art"), "\\\\NAS\\Art");
  EXPECT_EQ(resolve_network_path(""), "");
  EXPECT_TRUE(path_is_remote("Z:\\Jobs"));
  EXPECT_FALSE(path_is_remote("C:\\Jobs"));
  // unc_host resolves the drive letter first, but bare_host looks just at the text and finds no
  // host.
  EXPECT_EQ(unc_host("Z:\\Jobs\\x"), "\\\\NAS\\Art");
  EXPECT_FALSE(bare_host("Z:\\Jobs"));
}

// The separator follows the folder's own style, and none is added where the folder already ends in
// one.
TEST(NetPaths, JoinKeepsTheFolderStyle) {
  EXPECT_EQ(join_folder_path("\\\\NAS\\Art", "a.isi"), "\\\\NAS\\Art\\a.isi");
  EXPECT_EQ(join_folder_path("C:\\", "a.isi"), "C:\\a.isi");
  EXPECT_EQ(join_folder_path("/tmp/x", "a.isi"), "/tmp/x/a.isi");
  EXPECT_EQ(join_folder_path("/tmp/x/", "a.isi"), "/tmp/x/a.isi");
}

}  // namespace
}  // namespace tollmark::net
