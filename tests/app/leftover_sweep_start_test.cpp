// At start the program removes what a process killed in the middle of a write left behind: the
// staging folders of unfinished designer sends and the settings file's temporary copies of
// processes that have ended. A finished send and a temporary copy of a live process stay.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

// The id of a process that has just ended.
int ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(LeftoverSweepAtStart, KilledWritesLeaveNothingBehind) {
  TempDir dir;
  write_setup_done_settings(dir.path());
  const fs::path sends = dir.path() / "designer-data" / "sends";
  write_file(sends / "0123456789ab.tmp" / "doc" / "page.json", "{}");
  write_file(sends / "ba9876543210" / "print.json", "{}");
  const std::string dead = std::to_string(ended_pid());
  const fs::path dead_temp = dir.path() / ("tollmark_config.json." + dead + ".tmp");
  const fs::path dead_mirror_temp = dir.path() / ("tollmark_config.json.bak." + dead + ".tmp");
  const fs::path live_temp = dir.path() / ("tollmark_config.json." + std::to_string(::getpid()) + ".tmp");
  const fs::path unrelated = dir.path() / "notes.1.tmp";
  for (const auto& p : {dead_temp, dead_mirror_temp, live_temp, unrelated}) write_file(p, "{");

  const int port = free_port_range(10);
  ServerProcess server(dir.path(), {"--port", std::to_string(port), "--no-browser"});
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  EXPECT_FALSE(fs::exists(sends / "0123456789ab.tmp"));
  EXPECT_TRUE(fs::exists(sends / "ba9876543210" / "print.json"));
  EXPECT_FALSE(fs::exists(dead_temp));
  EXPECT_FALSE(fs::exists(dead_mirror_temp));
  EXPECT_TRUE(fs::exists(live_temp));
  EXPECT_TRUE(fs::exists(unrelated));
}

}  // namespace
}  // namespace tollmark::test
