// At start the program removes what a process killed in the middle of a write left behind: the
// staging folders of unfinished designer sends and hot-folder sends, the working copies of requests
// in "_temp" (also one a power cut brought back after its request had removed it) and the settings
// file's temporary copies of processes that have ended. A finished send and a temporary copy of a
// live process stay.
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "app/leftover_sweep.hpp"
#include "platform/atomic_file.hpp"
#include "support/log_capture.hpp"
#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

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
  const fs::path stage = dir.path() / "_temp" / "stage_0123abcd", request_copy = dir.path() / "_temp" / "1b35cc36_Mug.pdf";
  write_file(stage / "Mug_pg1.pdf", "%PDF-1.4");
  write_file(request_copy, "");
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
  EXPECT_FALSE(fs::exists(stage));
  EXPECT_FALSE(fs::exists(request_copy));
  EXPECT_FALSE(fs::exists(dead_temp));
  EXPECT_FALSE(fs::exists(dead_mirror_temp));
  EXPECT_TRUE(fs::exists(live_temp));
  EXPECT_TRUE(fs::exists(unrelated));
}

// Leftovers the disk will not let go (a failing or read-only disk) are not counted as removed: each
// is named in the log and stays for the next start, and the sweep goes on with the others.
TEST(LeftoverSweepAtStart, ALeftoverTheDiskKeepsIsLoggedAndTheSweepGoesOn) {
  LogCapture log;
  TestApp t;
  const fs::path staging = t.base_dir() / "designer-data" / "sends" / "0123456789ab.tmp";
  write_file(staging / "doc" / "page.json", "{}");
  const fs::path config = t.app().settings.path();
  const std::string dead = std::to_string(ended_pid());
  const fs::path temp = config.string() + "." + dead + ".tmp";
  const fs::path mirror_temp = config.string() + ".bak." + dead + ".tmp";
  write_file(temp, "{");
  write_file(mirror_temp, "{");

  t.faults().fail_writes_under(staging, EIO);
  auto r = app::sweep_leftovers(t.app());
  EXPECT_EQ(r.send_stagings, 0u);
  EXPECT_EQ(r.settings_temps, 2u);
  EXPECT_TRUE(fs::exists(staging / "doc" / "page.json"));
  EXPECT_EQ(log.count("Leftover not removed"), 1) << log.text();

  write_file(temp, "{");
  t.faults().fail_writes_under(temp, EROFS);
  r = app::sweep_leftovers(t.app());
  EXPECT_EQ(r.send_stagings, 1u);
  EXPECT_EQ(r.settings_temps, 0u);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_EQ(log.count("Leftover not removed"), 2) << log.text();

  t.faults().stop_failing();
  EXPECT_EQ(app::sweep_leftovers(t.app()).settings_temps, 1u);
  EXPECT_FALSE(fs::exists(temp));
}

// The files under a temporary name of the checked writer anywhere below `dir`, last written before
// `before` (a running program's own writes under way are not leftovers).
std::set<std::string> temporaries_in(const fs::path& dir, fs::file_time_type before = fs::file_time_type::max()) {
  std::set<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code stamp_ec;
    const auto stamp = fs::last_write_time(it->path(), stamp_ec);
    if (platform::is_temporary_name(it->path()) && !stamp_ec && stamp < before)
      found.insert(it->path().lexically_relative(dir).string());
  }
  return found;
}

// What each kind of write left when its program was killed (a design, an upload's record, a staged
// page, a report export, a form upload's spool): all gone after the next start, and only those.
TEST(LeftoverSweepAtStart, EveryUnfinishedFileOfTheCheckedWriterIsRemoved) {
  TempDir dir;
  write_setup_done_settings(dir.path());
  const fs::path targets[] = {dir.path() / "designer-data" / "docs" / "0123456789ab" / "doc.json",
                              dir.path() / "designer-data" / "uploads" / "ba9876543210" / "meta.json",
                              dir.path() / "_temp" / "stage_00ff" / "Mug.pdf",
                              dir.path() / "report-export" / "index.html",
                              dir.path() / "_temp" / "upload"};
  const auto before_start = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  for (const fs::path& target : targets) {
    const fs::path left = platform::temporary_name(target);
    write_file(left, "cut short");
    fs::last_write_time(left, before_start);
  }
  write_file(dir.path() / "designer-data" / "docs" / "0123456789ab" / "doc.json", "{}");
  // Folders filled under a temporary name (a send's, a version's), with what was written in them.
  const fs::path left_folders[] = {platform::temporary_folder_name(dir.path() / "designer-data" / "sends" / "0123456789ab"),
                                   platform::temporary_folder_name(dir.path() / "designer-data" / "docs" / "0123456789ab" / "versions" / "2")};
  for (const fs::path& folder : left_folders) {
    write_file(folder / "doc.json", "{}");
    fs::last_write_time(folder, before_start);
  }
  // Names like these are not the writer's: they stay.
  const fs::path others[] = {dir.path() / "notes.tmp", dir.path() / "designer-data" / "docs" / "doc.json.tollmark-notahexname.tmp",
                             dir.path() / "art" / "Mug.pdf.tmp", dir.path() / "art" / "v2.tollmark-0123456789ab.tmpdir.pdf",
                             dir.path() / "designer-data" / "sends" / "x.tollmark-0123456789ab.dir" / "print.json"};
  for (const fs::path& other : others) write_file(other, "mine");
  ASSERT_EQ(temporaries_in(dir.path()).size(), std::size(targets));

  const int port = free_port_range(10);
  const auto started = fs::file_time_type::clock::now();
  ServerProcess server(dir.path(), {"--port", std::to_string(port), "--no-browser"});
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  EXPECT_TRUE(temporaries_in(dir.path(), started).empty()) << *temporaries_in(dir.path(), started).begin();
  for (const fs::path& other : others) EXPECT_TRUE(fs::exists(other)) << other;
  for (const fs::path& folder : left_folders) EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_TRUE(fs::exists(dir.path() / "designer-data" / "docs" / "0123456789ab" / "doc.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "_temp" / "stage_00ff")) << "an emptied staging folder goes too";
}

// The program killed again and again in the middle of its writes (right after it is ready, while
// its start still writes, or after a number of settings saves that changes each round): each next
// start finds no temporary file of an earlier run left.
TEST(LeftoverSweepAtStart, SettingsSavesKilledMidwayLeaveNothingAtTheNextStart) {
  TempDir dir;
  write_setup_done_settings(dir.path());
  const int port = free_port_range(10);
  size_t left_at_kills = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const auto started = fs::file_time_type::clock::now();
    ServerProcess server(dir.path(), {"--port", std::to_string(port), "--no-browser"});
    ASSERT_TRUE(server.wait_ready(port)) << server.output();
    EXPECT_TRUE(temporaries_in(dir.path(), started).empty()) << *temporaries_in(dir.path(), started).begin();
    std::atomic<int> replies{0};
    std::atomic<bool> stop{false};
    std::thread saver([&] {
      auto http = client(port);
      http->set_default_headers({{"Origin", "http://127.0.0.1:" + std::to_string(port)}});
      for (int i = 0; !stop && i < 10000; ++i)
        if (http->Put("/api/settings", "{\"alert_volume\": " + std::to_string(i % 100) + "}", "application/json")) ++replies;
    });
    // Even rounds kill the start's own writes (its report export among them) under way, odd ones a
    // run of saves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (round % 2 == 1 && replies < 3 * round && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    server.signal(SIGKILL);
    server.wait_exit();
    stop = true;
    saver.join();
    left_at_kills += temporaries_in(dir.path()).size();
  }
  const auto started = fs::file_time_type::clock::now();
  ServerProcess server(dir.path(), {"--port", std::to_string(port), "--no-browser"});
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  EXPECT_TRUE(temporaries_in(dir.path(), started).empty()) << *temporaries_in(dir.path(), started).begin();
  std::cout << "temporary files left at the kills: " << left_at_kills << "\n";
}

}  // namespace
}  // namespace tollmark::test
