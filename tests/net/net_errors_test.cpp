/*
 * Pins how a failure becomes a short code and how that code becomes a sentence for the user. The
 * table builds errors by hand to fix which of their fields wins, while the next two tests use real
 * folders, because the code for a missing path depends on which part of it exists. The last test
 * needs no error at all, only a code and a target.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "net/net_errors.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::net {
namespace {

// Takes the Windows number first, the reverse of the OsError constructor, and leaves errno at 0
// unless given.
OsError win(int number, int err_no = 0) { return OsError("x", err_no, number); }

TEST(NetErrors, CodeTable) {
  struct Case {
    const char* name;
    OsError error;
    std::string code;
  };
  OsError in_use = win(32);
  in_use.quarvel_code = "target_in_use";
  OsError timed = win(64);
  timed.timeout = true;
  // The rows fix the precedence: own code, timeout flag, Windows number, then errno. Number 999
  // with ENOENT gives "unknown" although ENOENT alone gives "host_not_found", so a Windows number
  // keeps errno from being consulted.
  std::vector<Case> cases = {
      {"quarvel code wins", in_use, "target_in_use"},
      {"sharing violation", win(32), "file_in_use"},
      {"timeout before winerror", timed, "timed_out"},
      {"winerror only looked at", win(999, ENOENT), "unknown"},
      {"file not found", win(2, ENOENT), "file_missing"},
      {"path not found", win(3), "folder_missing"},
      {"bad netpath", win(53), "host_not_found"},
      {"bad net name", win(67), "no_such_share"},
      {"logon failure", win(1326), "sign_in_refused"},
      {"network unreachable", win(1231), "link_dropped"},
      {"lock violation", win(33), "unknown"},
      {"disk full", win(112), "disk_full"},
      {"errno enoent", OsError("x", ENOENT), "host_not_found"},
      {"errno eperm", OsError("x", EPERM), "access_denied"},
      {"errno enospc", OsError("x", ENOSPC), "disk_full"},
      {"errno etimedout", OsError("x", ETIMEDOUT), "timed_out"},
      {"errno other", OsError("x", EINVAL), "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(net_error_code(c.error), c.code);
  }
  // Exceptions that carry no system error, and even an empty exception_ptr, give a code instead of
  // failing.
  EXPECT_EQ(net_error_code(std::invalid_argument("bad value")), "unknown");
  EXPECT_EQ(net_error_code(std::exception_ptr{}), "unknown");
}

TEST(NetErrors, LocalFailuresKeepTheirWindowsMeaning) {
  test::TempDir dir;
  // A missing local folder is a missing folder, a missing file in an existing folder a missing
  // file; neither is an unreachable host.
  EXPECT_EQ(net_error_code(os_error(ENOENT, dir / "nope" / "x.isi")), "folder_missing");
  EXPECT_EQ(net_error_code(os_error(ENOENT, dir / "x.isi")), "file_missing");
  std::error_code ec;
  // Produces a genuine error code from the file system for the filesystem_error below.
  std::filesystem::directory_iterator it(dir / "nope" / "deeper", ec);
  ASSERT_TRUE(ec);
  EXPECT_EQ(net_error_code(std::filesystem::filesystem_error("list", dir / "nope" / "deeper", ec)), "folder_missing");
  // The parent exists, which by the rule above would mean a missing file; the final true makes it
  // a missing folder.
  EXPECT_EQ(net_error_code(os_error(ENOENT, dir / "nope", "list", true)), "folder_missing");
}

TEST(NetErrors, MissingHostAndShareUnderTheUncRoot) {
  test::TempDir dir;
  // Below the root the first level is the host and the second the share. With just PC2/Parts
  // present, each path below fails one level deeper than the one before.
  std::filesystem::create_directories(dir / "PC2" / "Parts");
  ::setenv("QUARVEL_UNC_ROOT", dir.path().c_str(), 1);
  EXPECT_EQ(net_error_code(os_error(ENOENT, dir / "PC9" / "Parts")), "host_not_found");
  EXPECT_EQ(net_error_code(os_error(ENOENT, dir / "PC2" / "Other")), "no_such_share");
  EXPECT_EQ(net_error_code(os_error(ENOENT, dir / "PC2" / "Parts" / "Gone" / "a")), "folder_missing");
  ::unsetenv("QUARVEL_UNC_ROOT");
}

TEST(NetErrors, Sentences) {
  EXPECT_EQ(net_error_sentence("timed_out", "\\\\NAS\\Art"), "\\\\NAS\\Art did not answer in time.");
  EXPECT_EQ(net_error_sentence("no_folder", "anything"), "No printer folder is configured for this job's category.");
  EXPECT_EQ(net_error_sentence("what_is_this", "\\\\PC2\\Parts"), "Could not reach \\\\PC2\\Parts.");
  // An empty target is not replaced by a placeholder, so the sentence starts with a space.
  EXPECT_EQ(net_error_sentence("timed_out", ""), " did not answer in time.");
  EXPECT_EQ(net_error_record("target_in_use", "\\\\HMI-PC\\Parts"),
            "target_in_use|Could not replace that file on \\\\HMI-PC\\Parts. The printer may have it open, or the file "
            "may be read only.");
}

}  // namespace
}  // namespace tollmark::net
