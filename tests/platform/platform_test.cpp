#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/recycle_bin.hpp"
#include "platform/system.hpp"
#include "support/faulty_file_system.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::platform {
namespace {

TEST(RunCommand, StdinOutputExitCodeAndTimeout) {
  RunOptions o;
  o.stdin_data = "secret-on-stdin\n";
  auto r = run_command({"/bin/sh", "-c", "read x; echo got:$x; echo err >&2; exit 3"}, o);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "got:secret-on-stdin\n");
  EXPECT_EQ(r.err, "err\n");

  RunOptions quick;
  quick.timeout_s = 0.3;
  auto slow = run_command({"/bin/sh", "-c", "sleep 5"}, quick);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.ok());

  auto missing = run_command({"/no/such/program"});
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.error.empty());
}

// This process's open descriptors, and those of them that a started program would inherit.
std::set<int> open_fds(bool inheritable_only) {
  std::set<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (!inheritable_only || !(flags & FD_CLOEXEC))) out.insert(fd);
  }
  return out;
}

TEST(RunCommand, StartedProgramHoldsNoPipeOfTheCall) {
  // Any end of the call's pipes that survives exec would also be inherited by a program that
  // another thread starts meanwhile, and would keep this call's reads from ever seeing the end.
  const std::set<int> ours = open_fds(true);
  auto r = run_command({"/bin/sh", "-c", "ls /proc/$$/fd; exit 0"});  // the shell's own descriptors
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  std::istringstream lines(r.out);
  int fd = 0;
  while (lines >> fd) {
    if (fd > 2) {
      EXPECT_TRUE(ours.count(fd)) << "the program inherited descriptor " << fd;
    }
  }
}

TEST(RunCommand, PipeFailureLeaksNoDescriptor) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  const std::set<int> before = open_fds(false);
  // A limit that leaves three free descriptor numbers (four: the listing's own was counted as taken),
  // so the first pipe succeeds and a later one fails.
  rlim_t limit = 0;
  for (int free_below = 0; free_below < 3; ++limit)
    if (!before.count(static_cast<int>(limit))) ++free_below;
  rlimit tight = old;
  tight.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto r = run_command({"/bin/true"});
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.error.find("pipe"), std::string::npos) << r.error;
  EXPECT_EQ(open_fds(false), before);
}

TEST(RunTool, LooksOnlyInTheToolFolder) {
  test::TempDir tools;
  auto fake = test::write_file(tools / "tasklist", "#!/bin/sh\necho \"Image Name  PID\"\necho \"Onyx.exe  42\"\n");
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  setenv("QUARVEL_TOOL_DIR", tools.path().c_str(), 1);
  auto r = run_tool("tasklist", {"/FO", "CSV"});
  EXPECT_TRUE(r.ok());
  EXPECT_NE(r.out.find("Onyx.exe"), std::string::npos);
  auto none = run_tool("netsh", {});
  EXPECT_FALSE(none.started);
  EXPECT_NE(none.error.find("'netsh' is not recognized"), std::string::npos);
  EXPECT_FALSE(find_tool("../bin/sh").has_value());
  unsetenv("QUARVEL_TOOL_DIR");
}

TEST(Paths, WindowsTextsMapOntoThisMachine) {
  setenv("QUARVEL_UNC_ROOT", "/srv/unc", 1);
  setenv("QUARVEL_DRIVE_ROOT", "/srv/drives", 1);
  struct Case {
    const char* text;
    const char* local;
  };
  const Case cases[] = {
      {R"(\\printpc\Parts\Mugs)", "/srv/unc/printpc/Parts/Mugs"},
      {R"(\\printpc\Parts\a\..\b\)", "/srv/unc/printpc/Parts/b"},
      {R"(D:\Onyx\Input)", "/srv/drives/D/Onyx/Input"},
      {R"(d:/onyx/x)", "/srv/drives/D/onyx/x"},
      {"/home/op/art", "/home/op/art"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(local_path(c.text).string(), c.local);
  }
  EXPECT_EQ(normalize_path("/a//b/./c/../d/"), "/a/b/d");
  // Share names stay share names: the host and share are their root.
  const Case unc[] = {{R"(\\host\share\old)", "//host/share/old"},
                      {"//host/share/a/./b/../c/", "//host/share/a/c"},
                      {R"(\\host\share\..\..\x)", "//host/share/x"},
                      {R"(\\\host\share)", "//host/share"},
                      {"//host", "//host"}};
  for (const auto& c : unc) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_path(c.text), c.local);
    EXPECT_EQ(local_path(normalize_path(c.text)), local_path(c.text));
  }
  EXPECT_EQ(path_key(R"(\\pc\share\X)"), path_key("//pc/share/X/"));
  EXPECT_NE(path_key("/a/B"), path_key("/a/b"));  // case kept here
  EXPECT_TRUE(is_unc_text(R"(\\pc\share)"));
  EXPECT_FALSE(is_unc_text("C:/x"));
  unsetenv("QUARVEL_UNC_ROOT");
  unsetenv("QUARVEL_DRIVE_ROOT");
}

// A file goes into the bin with the record of where it came from; a second of its name takes the
// next free one; a move the disk refuses (the bin's disk full, the file's folder read-only, no
// bin) leaves the file where it was and nothing of it in the bin.
TEST(Trash, MovesIntoFreedesktopTrashOrLeavesTheFileWhereItWas) {
  test::TempDir home;
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  auto files = std::make_shared<test::FaultyFileSystem>();
  auto f = test::write_file(home / "work" / "job.pdf", "%PDF-1.4");
  EXPECT_FALSE(move_to_trash(*files, f));
  EXPECT_FALSE(std::filesystem::exists(f));
  EXPECT_EQ(test::read_file(home / "Trash" / "files" / "job.pdf"), "%PDF-1.4");
  const auto info = test::read_file(home / "Trash" / "info" / "job.pdf.trashinfo");
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("Path=" + f.string() + "\n"), std::string::npos) << *info;
  auto g = test::write_file(home / "work" / "job.pdf", "again");
  EXPECT_FALSE(move_to_trash(*files, g));
  EXPECT_EQ(test::read_file(home / "Trash" / "files" / "job.pdf.2"), "again");

  struct Case {
    const char* name;
    std::filesystem::path failing;
    int error;
  } cases[] = {
      {"the bin's disk is full", home / "Trash", ENOSPC},
      {"the file's folder is read-only", home / "work", EROFS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = test::write_file(home / "work" / "card.pdf", "card");
    files->fail_writes_under(c.failing, c.error);
    const WriteError err = move_to_trash(*files, h);
    files->stop_failing();
    EXPECT_EQ(err.code, std::error_code(c.error, std::generic_category())) << err.describe();
    EXPECT_EQ(test::read_file(h), "card");
    EXPECT_FALSE(std::filesystem::exists(home / "Trash" / "files" / "card.pdf"));
    EXPECT_FALSE(std::filesystem::exists(home / "Trash" / "info" / "card.pdf.trashinfo"));
  }
  EXPECT_EQ(move_to_trash(*files, home / "missing").code, std::errc::no_such_file_or_directory);
  const auto no_bin = test::write_file(home / "not-a-folder", "x");
  setenv("XDG_DATA_HOME", no_bin.c_str(), 1);
  EXPECT_TRUE(move_to_trash(*files, test::write_file(home / "work" / "other.pdf", "o")));
  EXPECT_TRUE(std::filesystem::exists(home / "work" / "other.pdf"));
  unsetenv("XDG_DATA_HOME");
}

TEST(UiLanguage, FromOverrideThenLang) {
  setenv("QUARVEL_UI_LANGID", "0x0407", 1);
  EXPECT_EQ(ui_language_id(), 0x0407);
  unsetenv("QUARVEL_UI_LANGID");
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(ui_language_id(), 0x0407);
  EXPECT_EQ(ui_language_code(), "de");
  setenv("LANG", "C", 1);
  EXPECT_FALSE(ui_language_id().has_value());
}

}  // namespace
}  // namespace tollmark::platform
