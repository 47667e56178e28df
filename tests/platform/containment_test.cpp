// "Inside this folder", the one rule of every folder guard: judged by the text as Windows reads it,
// then by the paths as they really are (links followed on both sides), and a resolution that fails
// told rather than taken for an answer.
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/containment.hpp"
#include "platform/file_reads.hpp"
#include "support/faulty_file_system.hpp"
#include "support/memory_file_system.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::platform {
namespace {

namespace fs = std::filesystem;

// This form of lies_within works on the two strings alone, so none of these paths has to exist.
// Both sides are brought to one form first, and case is ignored for slash paths too. A relative or
// empty path on either side is never inside.
TEST(LiesWithin, JudgesTheTextAsWindowsReadsIt) {
  struct Case {
    const char* path;
    const char* folder;
    bool with_itself, without_itself;
  } cases[] = {
      {"/a/b/c.pdf", "/a/b", true, true},
      {"/a/b", "/a/b", true, false},
      {"/a/b/", "/a/b", true, false},
      {"/a/bc/d", "/a/b", false, false},  // a sibling that shares the name's start
      {"/a", "/a/b", false, false},
      {"/x/y", "/a/b", false, false},
      {"rel/b", "/a/b", false, false},
      // "." and "..", never above the root
      {"/a/b/../c", "/a/b", false, false},
      {"/a/b/./c/../d", "/a/b", true, true},
      {"/a/b/../../../a/b/x", "/a/b", true, true},
      {"C:\\Art\\..\\Windows\\win.ini", "C:\\Art", false, false},
      // case, separators and the dots and blanks a name ends with
      {"c:/art/CUPS/a.pdf", "C:\\Art", true, true},
      {"C:\\ART\\", "c:/art", true, false},
      {"C:\\Art. \\a.pdf", "C:\\Art", true, true},
      {"/A/B/c", "/a/b", true, true},
      {"\\\\Host\\Share\\x", "//host/share", true, true},
      // drive letters
      {"D:\\Art\\a.pdf", "C:\\Art", false, false},
      {"C:Art\\a.pdf", "C:\\Art", false, false},  // relative to the drive's current folder
      {"C:\\Art\\a.pdf", "C:Art", false, false},
      {"C:\\a.pdf", "C:\\", true, true},
      {"/a/b", "C:\\a", false, false},
      // network forms
      {"\\\\?\\C:\\Art\\a.pdf", "C:\\Art", true, true},
      {"\\\\.\\c:\\art\\a.pdf", "C:\\Art", true, true},
      {"\\\\?\\UNC\\host\\share\\Art\\a.pdf", "\\\\host\\share\\Art", true, true},
      {"\\\\host\\share\\..\\other\\a.pdf", "\\\\host\\share", true, true},  // ".." stops at the share
      {"\\\\host\\other\\a.pdf", "\\\\host\\share", false, false},
      {"\\\\other\\share\\a.pdf", "\\\\host\\share", false, false},
      {"\\\\host\\share\\a.pdf", "\\\\host", false, false},  // a host alone is no folder
      {"\\Art\\a.pdf", "\\Art", false, false},              // the current drive's: relative
      {"", "/a", false, false},
      {"/a", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lies_within(c.path, c.folder), c.with_itself) << c.path << " in " << c.folder;
    // The third argument set to false leaves the folder itself out, for callers that need
    // something below it.
    EXPECT_EQ(lies_within(c.path, c.folder, false), c.without_itself) << c.path << " in " << c.folder;
  }
}

// This form asks the file system, so a link counts as the place it leads to, whichever side it is
// on.
TEST(LiesWithin, FollowsLinksOnBothSides) {
  test::TempDir dir;
  const fs::path root = dir / "root";
  test::write_file(root / "in" / "a.txt", "a");
  test::write_file(dir / "outside" / "secret.txt", "s");
  fs::create_directory_symlink(dir / "outside", root / "out");
  // The folder outside must exist by now; writing secret.txt above has made it.
  fs::create_symlink(root / "in" / "a.txt", dir / "outside" / "back.txt");
  fs::create_directory_symlink(root, dir / "root-link");
  auto files = local_file_system();
  struct Case {
    fs::path path, folder;
    bool inside;
  } cases[] = {
      {root / "in" / "a.txt", root, true},
      {root / "out" / "secret.txt", root, false},       // a link inside leading out
      {root / "out" / "missing.txt", root, false},      // a name not there yet, below a link out
      {dir / "outside" / "back.txt", root, true},       // a link outside leading in
      {root / "in" / "new.txt", dir / "root-link", true},  // the folder through a link
      {root / "in" / ".." / ".." / "outside", root, false},
  };
  for (const auto& c : cases) {
    const Within w = lies_within(*files, c.path, c.folder);
    // Checked apart from inside, because a failed resolution also gives inside as false and would
    // pass for a real answer in the rows that expect false.
    EXPECT_FALSE(w.error) << c.path;
    EXPECT_EQ(w.inside, c.inside) << c.path << " in " << c.folder;
  }
}

TEST(LiesWithin, AResolutionThatFailsIsToldNotAnswered) {
  test::TempDir dir;
  test::write_file(dir / "root" / "a.txt", "a");
  auto faults = std::make_shared<test::FaultyFileSystem>();
  // The hook returns an errno for each path about to be resolved, 0 letting it through. It uses
  // the text form of lies_within, which resolves nothing.
  faults->before_real_path([&](const fs::path& p) { return platform::lies_within(p.string(), (dir / "root").string()) ? EIO : 0; });
  const Within w = lies_within(*faults, dir / "root" / "a.txt", dir / "root");
  EXPECT_EQ(w.error, std::errc::io_error);
  // An error comes with inside false, so a caller that reads inside alone still refuses the path.
  EXPECT_FALSE(w.inside);
  fs::path file;
  // The failure comes back as EIO and not as ENOENT, so a faulty disk is not taken for a missing
  // file.
  EXPECT_EQ(file_within(*faults, dir / "root", "a.txt", file), std::errc::io_error);
  faults->stop_failing();
  EXPECT_FALSE(file_within(*faults, dir / "root", "a.txt", file));
  // The path handed back is the resolved one, so it is compared with the canonical form; the
  // temporary folder may itself be reached through a link.
  EXPECT_EQ(file, fs::weakly_canonical(dir / "root" / "a.txt"));
}

// Two kinds of refusal are kept apart. EINVAL is for the form of the name, even where it would
// lead to a real file: sub/../sub/a.png is refused although sub/a.png is there. ENOENT is for a
// well-formed name with no file to give, and a link leading out gets the same answer as a missing
// file, so the reply does not tell them apart.
TEST(FileWithin, TakesPlainNamesOfFilesInsideOnly) {
  test::TempDir dir;
  const fs::path root = dir / "root";
  test::write_file(root / "sub" / "a.png", "png");
  test::write_file(dir / "secret.txt", "no");
  fs::create_symlink(dir / "secret.txt", root / "link.txt");
  fs::create_symlink(root / "sub" / "a.png", root / "inner.png");
  auto files = local_file_system();
  struct Case {
    const char* name;
    // A std::string rather than a plain pointer, as file names with control characters are built
    // here too.
    std::string relative;
    int error;  // 0: found
  } cases[] = {
      {"plain", "sub/a.png", 0},
      {"a link inside to a file inside", "inner.png", 0},
      {"a link leading out", "link.txt", ENOENT},
      {"missing", "sub/b.png", ENOENT},
      {"a folder", "sub", ENOENT},
      {"dot-dot", "sub/../sub/a.png", EINVAL},
      {"dot", "./sub/a.png", EINVAL},
      {"empty name", "sub//a.png", EINVAL},
      {"absolute", "/sub/a.png", EINVAL},
      {"backslash", "sub\\a.png", EINVAL},
      {"drive", "C:/Windows/win.ini", EINVAL},
      {"stream", "sub/a.png:secret", EINVAL},
      {"control character", std::string("sub/a.png\n"), EINVAL},
      {"nothing", "", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file;
    // The error's value is compared as an errno number, 0 meaning that the file was found.
    EXPECT_EQ(file_within(*files, root, c.relative, file).value(), c.error);
  }
}

TEST(FreeSpace, IsToldByEveryFileSystem) {
  test::TempDir dir;
  SpaceInfo space;
  // Stops the test on failure, since the figures in space mean something only after a call that
  // succeeded.
  ASSERT_FALSE(local_file_system()->free_space(dir.path(), space));
  EXPECT_GT(space.capacity, 0u);
  // Available may be less than the capacity but never more, which holds on any disk the test runs
  // on.
  EXPECT_LE(space.available, space.capacity);
  EXPECT_EQ(local_file_system()->free_space(dir / "none", space), std::errc::no_such_file_or_directory);

  test::MemoryFileSystem memory;
  // Three different numbers, so that a mix-up of the fields shows: the last one, 500, is what is
  // available.
  memory.set_space({1000, 600, 500});
  ASSERT_FALSE(memory.free_space("/", space));
  EXPECT_EQ(space.available, 500u);

  test::FaultyFileSystem faults;
  faults.set_free_space(42);
  EXPECT_EQ(available_bytes(faults, dir.path()), 42u);
  // Asking for free space counts as a read below this folder, so the fault reaches it too.
  faults.fail_reads_under(dir.path(), EIO);
  // A failed query gives no value instead of 0, which would read as a full disk.
  EXPECT_EQ(available_bytes(faults, dir.path()), std::nullopt);
}

}  // namespace
}  // namespace tollmark::platform
