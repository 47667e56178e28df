#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "core/app.hpp"
#include "net/deadline.hpp"
#include "net/folder_check.hpp"
#include "net/folder_probe.hpp"
#include "support/eventually.hpp"
#include "support/faulty_file_system.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace tollmark::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> step_keys(const Json& r) {
  std::vector<std::string> keys;
  for (const auto& s : r["steps"]) keys.push_back(s["key"].get<std::string>());
  return keys;
}

bool has_test_files(const fs::path& dir) {
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("quarvel-test-", 0) == 0) return true;
  return false;
}

TEST(FolderCheck, HealthyLocalFolderPassesEveryStep) {
  test::TestApp t;
  test::TempDir dir;
  for (int i = 0; i < 9; ++i) test::write_file(dir / ("f" + std::to_string(i) + ".pdf"), "x");
  test::write_file(dir / "a.isi", "x");
  test::write_file(dir / "b.ISI", "x");
  test::write_file(dir / "c.Isi", "x");
  Json r = run_folder_check(t.app(), dir.path().string(), false);
  EXPECT_EQ(step_keys(r), (std::vector<std::string>{"reach", "list", "write", "clock", "replace", "stamp", "cleanup"}));
  EXPECT_TRUE(r["ok"].get<bool>());
  for (const auto& s : r["steps"]) EXPECT_TRUE(s["ok"].get<bool>()) << s.dump();
  EXPECT_EQ(r["host"], "");
  EXPECT_EQ(r["remote"], false);
  EXPECT_EQ(r["steps"][1]["detail"], "12 files, 3 .isi");
  EXPECT_EQ(r["steps"][3]["detail"], "");
  EXPECT_EQ(r["steps"][4]["detail"], "Atomic replace works on this share");
  EXPECT_TRUE(r["throughput_mbps"].is_number());
  EXPECT_TRUE(r["clock_offset_s"].is_number());
  EXPECT_FALSE(r["steps"][0].contains("code"));
  EXPECT_FALSE(has_test_files(dir.path()));
  EXPECT_EQ(t.app().service<FolderProbe>()->state(dir.path().string()).reachable, std::optional<bool>(true));
}

TEST(FolderCheck, FileAndMissingFolderFailAtReach) {
  test::TestApp t;
  test::TempDir dir;
  auto file = test::write_file(dir / "file.pdf", "x");
  Json r = run_folder_check(t.app(), file.string(), false);
  EXPECT_EQ(step_keys(r), (std::vector<std::string>{"reach", "cleanup"}));
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_EQ(r["steps"][0]["code"], "unknown");
  EXPECT_EQ(r["steps"][0]["message"], file.string() + " is not a folder.");

  Json m = run_folder_check(t.app(), (dir / "missing").string(), false);
  EXPECT_EQ(m["steps"][0]["code"], "folder_missing");
  EXPECT_EQ(m["steps"][0]["message"], (dir / "missing").string() + " does not exist on this PC. It may have been renamed or deleted.");
  EXPECT_TRUE(m["steps"][1]["ok"].get<bool>());
  EXPECT_EQ(t.app().service<FolderProbe>()->state((dir / "missing").string()).code, "folder_missing");
}

TEST(FolderCheck, HangingShareAnswersAtTheDeadline) {
  test::TestApp t;
  test::TempDir dir;
  FolderCheckOptions opts;
  // The share hangs at the clock step until the caller has its answer; the steps before it have
  // the whole deadline, also on a busy machine.
  opts.timeout_s = 2.0;
  std::promise<void> answered;
  std::shared_future<void> hang_ends = answered.get_future().share();
  opts.before_step = [hang_ends](const std::string& step) {
    if (step == "clock") hang_ends.wait_for(30s);
  };
  Json r = run_folder_check(t.app(), dir.path().string(), false, opts);
  answered.set_value();
  EXPECT_EQ(step_keys(r), (std::vector<std::string>{"reach", "list", "write", "timed_out"}));
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_EQ(r["steps"][3]["ms"], 2000);
  EXPECT_EQ(r["steps"][3]["code"], "timed_out");
  EXPECT_EQ(r["steps"][3]["message"], dir.path().string() + " did not answer in time.");
  EXPECT_EQ(t.app().service<FolderProbe>()->state(dir.path().string()).code, "timed_out");
  // The test thread cleans up after its caller left, and ends its call (before this test's process
  // ends: the libraries' clean-up at a process's exit, the program's own exit runs none, frees what
  // a call still running would use).
  EXPECT_TRUE(test::eventually([&] { return !has_test_files(dir.path()); }, 10.0));
  EXPECT_TRUE(test::eventually([&] { return network_folder_calls(t.app()).busy() == 0; }, 10.0));
}

// A share that hangs past the program's end: the check goes on when the share answers, on the
// file system it holds, and still takes its test file away.
TEST(FolderCheck, ACheckThatOutlivesTheProgramEndsOnWhatItHolds) {
  test::TempDir dir;
  auto share_answers = std::make_shared<std::promise<void>>();
  std::shared_future<void> answered = share_answers->get_future().share();
  auto at_clock = std::make_shared<std::promise<void>>();
  std::future<void> held = at_clock->get_future();
  {
    test::TestApp t;
    FolderCheckOptions opts;
    opts.timeout_s = 0.1;
    opts.before_step = [answered, at_clock](const std::string& step) {
      if (step != "clock") return;
      at_clock->set_value();
      answered.wait();
    };
    Json r = run_folder_check(t.app(), dir.path().string(), false, opts);
    EXPECT_EQ(step_keys(r).back(), "timed_out");
    // On a busy PC the answer may come before the check has written its file: held by the share after it.
    EXPECT_EQ(held.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(has_test_files(dir.path()));
  }  // the program ends while its check waits on the share
  share_answers->set_value();
  for (int i = 0; i < 250 && has_test_files(dir.path()); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(has_test_files(dir.path()));
}

// A disk whose removals fail (a share that lets a file be made and not taken away).
class RemovalsFail : public platform::FileSystemWrapper {
 public:
  RemovalsFail() : FileSystemWrapper(platform::local_file_system()) {}
  std::error_code remove(const fs::path&) override { return {EACCES, std::generic_category()}; }
};

// The check's own writes go through the program's file system, so a fault there is the step's:
// told with its code, and the test file taken away whenever it can be.
TEST(FolderCheck, AFailingDiskFailsTheStepThatMeetsIt) {
  struct Case {
    const char* what;
    std::function<void(test::FaultyFileSystem&, const fs::path&)> fault;
    const char* step;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"a full disk", [](test::FaultyFileSystem& f, const fs::path& d) { f.fail_writes_under(d, ENOSPC); }, "write", "disk_full"},
      {"a read-only share", [](test::FaultyFileSystem& f, const fs::path& d) { f.fail_writes_under(d, EACCES); }, "write", "access_denied"},
      {"a share that keeps its own times", [](test::FaultyFileSystem& f, const fs::path&) { f.fail_modes_and_times(EPERM); }, "stamp",
       "access_denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto files = std::make_shared<test::FaultyFileSystem>();
    test::TestApp t(files);
    test::TempDir dir;
    c.fault(*files, dir.path());
    Json r = run_folder_check(t.app(), dir.path().string(), false);
    EXPECT_FALSE(r["ok"].get<bool>());
    const Json& failed = r["steps"][r["steps"].size() - 2];
    EXPECT_EQ(failed["key"], c.step) << r.dump();
    EXPECT_EQ(failed["code"], c.code) << r.dump();
    EXPECT_EQ(r["steps"].back()["key"], "cleanup");
    EXPECT_TRUE(r["steps"].back()["ok"].get<bool>()) << r.dump();
    EXPECT_FALSE(has_test_files(dir.path()));
  }
  // A test file the share will not give back is the clean-up's failure, named.
  test::TestApp t(std::make_shared<RemovalsFail>());
  test::TempDir dir;
  Json r = run_folder_check(t.app(), dir.path().string(), false);
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_EQ(r["steps"].back()["key"], "cleanup");
  EXPECT_FALSE(r["steps"].back()["ok"].get<bool>());
  EXPECT_EQ(r["steps"].back()["code"], "access_denied") << r.dump();
}

TEST(FolderCheck, PartFileStep) {
  test::TestApp t;
  test::TempDir root;
  auto mugs = root / "Mugs";
  test::write_file(mugs / "Other.KSJ", "KSJ,9,0,10,10\n");
  test::write_file(mugs / "Mugs.KSJ", "KSJ,123,1.5,254,80,12\n");
  Json r = run_folder_check(t.app(), mugs.string(), true);
  ASSERT_EQ(r["steps"].size(), 8u);
  EXPECT_EQ(r["steps"][6]["key"], "part");
  EXPECT_EQ(r["steps"][6]["detail"], "Part file Mugs.KSJ");
  EXPECT_DOUBLE_EQ(r["part"]["height_in"].get<double>(), 10.0);
  EXPECT_EQ(r["part"]["file"], "Mugs.KSJ");

  auto cups = root / "Cups";
  test::write_file(cups / "x.ksj", "not a part file\n");
  Json bad = run_folder_check(t.app(), cups.string(), true);
  EXPECT_FALSE(bad["ok"].get<bool>());
  EXPECT_EQ(bad["part"]["unreadable"], true);
  EXPECT_EQ(bad["steps"][6]["code"], "");
  EXPECT_FALSE(t.app().service<FolderProbe>()->has_record(cups.string()));  // the probe is not told

  auto empty = root / "Empty";
  fs::create_directories(empty);
  Json none = run_folder_check(t.app(), empty.string(), true);
  EXPECT_EQ(none["steps"][6]["detail"], "No part file found in this folder");
  EXPECT_TRUE(none["part"].is_null());
}

TEST(FolderCheck, ClockSkewPhrases) {
  struct Case {
    double offset;
    std::string phrase;
  };
  std::vector<Case> cases = {
      {0.4, "the clock on X is within a second of this PC"},
      {1, "the clock on X is about 1 second behind this PC"},
      {61, "the clock on X is about 61 seconds behind this PC"},
      {120, "the clock on X is about 120 seconds behind this PC"},
      {121, "the clock on X is about 2 minutes behind this PC"},
      {60.5, "the clock on X is about 60 seconds behind this PC"},
      {150, "the clock on X is about 2 minutes behind this PC"},
      {210, "the clock on X is about 4 minutes behind this PC"},
      {-300, "the clock on X is about 5 minutes ahead of this PC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(clock_skew_phrase(c.offset, "X"), c.phrase);
  }
  EXPECT_EQ(clock_skew_phrase(500, ""), "this PC's own clock, nothing to compare");
}

}  // namespace
}  // namespace tollmark::net
