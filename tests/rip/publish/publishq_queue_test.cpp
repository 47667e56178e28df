#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/services.hpp"
#include "net/folder_probe.hpp"
#include "net/placement_starts.hpp"
#include "net/publish.hpp"
#include "platform/file_system.hpp"
#include "support/eventually.hpp"
#include "rip/publish/printer_folder_index.hpp"
#include "rip/publish/pipeline_constants.hpp"
#include "rip/publish/publish_queue.hpp"
#include "rip/publish/publishq_fixture.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "support/shifted_clock.hpp"
#include "support/temp_dir.hpp"
#include "publishq_fixture.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "rip/ripped/self_touch.hpp"
#include "util/files.hpp"
#include "util/time.hpp"
#include "db/artifacts.hpp"
#include "core/connection.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;
namespace {

using PublishQueueTest = PublishqFixture;

size_t files_in(const fs::path& folder) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

TEST_F(PublishQueueTest, WaitsForAMissingFolderThenPublishesAndMovesTheJobToTheTop) {
  add_job("J1");
  const auto src = write_rip(out_ / "Cup.isi");
  record_isi_path("J1", src.string());
  set_artifact("J1", "isi", "parsed", src.string());
  set_artifact("J1", "hmi_copy", "failed", "", "Cup_360x720.isi");
  PublishQueue q(app());
  auto rows = q.select_candidates();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(q.process_row(rows[0], util::now_epoch()), PublishRowOutcome::Waiting);
  EXPECT_EQ(artifact("J1", "hmi_copy")["status"], "failed");

  // An older file in the folder: the new copy must land above it.
  fs::create_directories(hmi_);
  write_rip(hmi_ / "Other.isi", 6);
  std::error_code ec;
  fs::last_write_time(hmi_ / "Other.isi", fs::file_time_type::clock::now() + std::chrono::hours(1), ec);
  q.set_timings(0.05, 0.01);
  q.start();
  for (int i = 0; i < 200 && artifact("J1", "hmi_copy")["status"] != "copied"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  q.stop();
  const Json copy = artifact("J1", "hmi_copy");
  ASSERT_EQ(copy["status"], "copied");
  EXPECT_EQ(copy["actual_path"], (hmi_ / "Cup_360x720.isi").string());
  std::error_code e1, e2;
  EXPECT_GT(file_mtime_epoch(*platform::local_file_system(), hmi_ / "Cup_360x720.isi", e1), file_mtime_epoch(*platform::local_file_system(), hmi_ / "Other.isi", e2));
  EXPECT_TRUE(q.select_candidates().empty());
}

// A copy's next try is kept as a time of the PC's clock (it outlives a start): one set while the
// clock ran ahead, further off than any back-off could put it, is due once the clock is put right,
// not a day later; one within its back-off still waits.
TEST_F(PublishQueueTest, ATryPutOffByAClockSinceSetBackIsDue) {
  add_job("J1");
  const auto src = write_rip(out_ / "Cup.isi");
  record_isi_path("J1", src.string());
  set_artifact("J1", "isi", "parsed", src.string());
  fs::create_directories(hmi_);
  PublishQueue q(app());
  const auto put_off = [&](double seconds) {
    set_artifact("J1", "hmi_copy", "failed", "", "Cup_360x720.isi");
    db::ArtifactUpdate u;
    u.meta = Json{{"source", src.string()}, {"folder", hmi_.string()}, {"publish_attempts", 1},
                  {"next_attempt_at", util::now_epoch() + seconds}};
    db::db_update_artifact(app(), "J1", "hmi_copy", 1, u);
    const auto rows = q.select_candidates();
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? PublishRowOutcome::Failed : q.process_row(rows[0], util::now_epoch());
  };
  EXPECT_EQ(put_off(PUBLISH_BACKOFF_SCHEDULE.front() - 5), PublishRowOutcome::Waiting);
  EXPECT_EQ(put_off(86400), PublishRowOutcome::Published);
  EXPECT_EQ(artifact("J1", "hmi_copy")["status"], "copied");
}

// The PC's clock set back while the queue runs (it ran a day ahead, and its time server put it
// right): the queue keeps scanning at its pace, and a copy due now is placed, not a day later.
TEST_F(PublishQueueTest, AClockSetBackWhileTheQueueRunsHoldsNoCopy) {
  test::ShiftedClock clock;
  util::shift_clock_for_tests(86400.0);
  fs::create_directories(hmi_);
  PublishQueue q(app());
  q.set_timings(0.05, 0.01);
  const auto failed_copy = [&](const std::string& job, const std::string& name) {
    add_job(job);
    const auto src = write_rip(out_ / (name + ".isi"));
    record_isi_path(job, src.string());
    set_artifact(job, "isi", "parsed", src.string());
    set_artifact(job, "hmi_copy", "failed", "", name + "_360x720.isi");
  };
  failed_copy("J1", "Cup");
  q.start();
  ASSERT_TRUE(test::eventually([&] { return artifact("J1", "hmi_copy")["status"] == "copied"; }));
  util::shift_clock_for_tests(0.0);
  failed_copy("J2", "Mug");
  EXPECT_TRUE(test::eventually([&] { return artifact("J2", "hmi_copy")["status"] == "copied"; }));
  q.stop();
}

// Copies that earlier starts of this program folder left in a printer folder (their end cut them:
// a kill, a stop while a share hung) go once the queue starts, although nothing new is placed
// there, and so does one named the earlier way by a process that has ended, and one of this start
// that no placement is writing (its removal failed); a copy named by a process that still runs stays.
TEST_F(PublishQueueTest, CopiesCutByAnEndedProcessGoAtTheStartWithoutANewCopy) {
  fs::create_directories(hmi_);
  const std::string earlier = net::begin_placement_start(app().files(), ta_.base_dir());
  net::begin_placement_start(app().files(), ta_.base_dir());
  const pid_t ended = ::fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const fs::path left = hmi_ / net::temporary_copy_name("Cup_360x720.isi", earlier);
  const fs::path left_by_pid = hmi_ / net::temporary_copy_name("Jar_360x720.isi", static_cast<int>(ended));
  const fs::path mine = hmi_ / net::temporary_copy_name("Mug_360x720.isi");
  const fs::path running = hmi_ / net::temporary_copy_name("Bowl_360x720.isi", static_cast<int>(::getpid()));
  for (const auto& p : {left, left_by_pid, mine, running}) test::write_file(p, "part of a copy");
  PublishQueue q(app());
  q.set_timings(0.05, 0.01);
  q.start();
  EXPECT_TRUE(test::eventually([&] { return !fs::exists(left) && !fs::exists(left_by_pid) && !fs::exists(mine); }));
  q.stop();
  EXPECT_TRUE(fs::exists(running));
}

// A stop just after the watcher matched a ripped file (its record "found", never read) leaves the
// publish to the queue: the copy it publishes is read, so the job shows its ink.
TEST_F(PublishQueueTest, PublishOfAPageMatchedBeforeAStopReadsItsInk) {
  add_job("J1");
  const auto src = write_rip(out_ / "Cup.isi");
  set_artifact("J1", "isi", "found", src.string());
  set_artifact("J1", "hmi_copy", "failed", "", "Cup_360x720.isi");
  fs::create_directories(hmi_);
  PublishQueue q(app());
  auto rows = q.select_candidates();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(q.process_row(rows[0], util::now_epoch()), PublishRowOutcome::Published);
  const Json isi = artifact("J1", "isi");
  EXPECT_EQ(isi["status"], "parsed") << isi.dump();
  EXPECT_EQ(isi["actual_path"], (hmi_ / "Cup_360x720.isi").string());
  core::Connection conn = app().db.open();
  const Json job = conn.query_one("SELECT isi_parsed, ink_total_ml FROM jobs WHERE id = 'J1'").value_or(Json::object());
  EXPECT_EQ(job["isi_parsed"], 1) << job.dump();
  EXPECT_GT(job.value("ink_total_ml", 0.0), 0.0) << job.dump();
}

TEST_F(PublishQueueTest, AdoptsAnIdenticalFileInsteadOfCopyingAgain) {
  add_job("J2");
  const auto src = write_rip(out_ / "Mug.isi");
  fs::create_directories(hmi_);
  fs::copy_file(src, hmi_ / "copied by hand.isi");
  set_artifact("J2", "isi", "parsed", src.string());
  set_artifact("J2", "hmi_copy", "failed", "", "Mug.isi");
  PublishQueue q(app());
  q.scan_once();
  EXPECT_EQ(artifact("J2", "hmi_copy")["actual_path"], (hmi_ / "copied by hand.isi").string());
  EXPECT_EQ(files_in(hmi_), 1u);
}

TEST_F(PublishQueueTest, ACompleteJobGoesToTheTopPageOneFirst) {
  add_job("J6");
  fs::create_directories(hmi_ / "sub");
  const double later = util::now_epoch() + 120;
  test::set_file_times(hmi_ / "sub", later);
  test::set_file_times(test::write_file(hmi_ / "Jar.isi.0badf00d.qvtmp", "t"), later + 60);
  std::vector<std::string> pages;
  for (int page = 1; page <= 2; ++page) {
    const auto src = write_rip(out_ / ("Jar_pg" + std::to_string(page) + ".isi"), 4 + page);
    pages.push_back(src.string());
    db::ArtifactUpdate isi;
    isi.status = "parsed";
    isi.actual_path = src.string();
    db::db_update_artifact(app(), "J6", "isi", page, isi);
    db::ArtifactUpdate copy;
    copy.status = "failed";
    copy.expected_name = "Jar_pg" + std::to_string(page) + ".isi";
    db::db_update_artifact(app(), "J6", "hmi_copy", page, copy);
  }
  app().db.open().execute("UPDATE jobs SET split_isi_paths = ? WHERE id = 'J6'", {Json(pages).dump()});
  PublishQueue q(app());
  q.scan_once();
  std::error_code e1, e2;
  const double first = file_mtime_epoch(*platform::local_file_system(), hmi_ / "Jar_pg1.isi", e1);
  const double second = file_mtime_epoch(*platform::local_file_system(), hmi_ / "Jar_pg2.isi", e2);
  ASSERT_FALSE(e1 || e2);
  EXPECT_NEAR(first - second, 0.05, 1e-6);
  EXPECT_NEAR(second, later + 1.0 + 0.05, 1e-6);  // above the sub-folder; the temporary file does not count
  EXPECT_TRUE(is_isi_self_touch(app(), (hmi_ / "Jar_pg1.isi").string(), first));
}

TEST_F(PublishQueueTest, BackOffAndGoneSourcesAndTakenNames) {
  add_job("J3");
  const auto src = write_rip(out_ / "Plate.isi");
  fs::create_directories(hmi_);
  write_rip(hmi_ / "Plate.isi", 9);  // another file already holds the name
  set_artifact("J3", "isi", "parsed", src.string());
  set_artifact("J3", "hmi_copy", "failed", "", "Plate.isi");
  PublishQueue q(app());
  Json row = q.select_candidates().at(0);
  const double now = util::now_epoch();
  row["meta_json"] = Json{{"next_attempt_at", now + 30}}.dump();
  EXPECT_EQ(q.process_row(row, now), PublishRowOutcome::Waiting);
  row["meta_json"] = Json{{"next_attempt_at", now}}.dump();
  EXPECT_EQ(q.process_row(row, now), PublishRowOutcome::Published);
  EXPECT_EQ(artifact("J3", "hmi_copy")["actual_path"], (hmi_ / "Plate_2.isi").string());
  EXPECT_EQ(files_in(hmi_), 2u);

  add_job("J4");
  const auto gone = write_rip(out_ / "Gone.isi");
  set_artifact("J4", "isi", "parsed", gone.string());
  set_artifact("J4", "hmi_copy", "failed");
  fs::remove(gone);
  q.scan_once();
  EXPECT_EQ(artifact("J4", "hmi_copy")["status"], "source_missing");
  EXPECT_TRUE(q.select_candidates().empty());
}

// A source the disk fails to look at is a copy that failed and is tried again, never a page given up
// as missing.
TEST_F(PublishQueueTest, ASourceTheDiskCannotLookAtIsTriedAgain) {
  const auto src = failed_copy("J5", "Tray.isi");
  ta_.faults().fail_reads_under(src, EIO);
  PublishQueue q(app());
  const double now = util::now_epoch();
  EXPECT_EQ(q.process_row(q.select_candidates().at(0), now), PublishRowOutcome::Failed);
  EXPECT_EQ(artifact("J5", "hmi_copy")["status"], "failed");
  ta_.faults().stop_failing();
  ASSERT_EQ(app().service<net::FolderProbe>()->probe_now(hmi_.string()).reachable, true);
  const auto rows = q.select_candidates();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(q.process_row(rows[0], now + 3600), PublishRowOutcome::Published);
  EXPECT_TRUE(fs::is_regular_file(hmi_ / "Tray.isi"));
}

// A printer folder that filled up four times has its copy wait 300 s; once the probe sees the folder
// back (here its on-demand probe, as the settings page asks it), the waiting copy is tried at once.
TEST_F(PublishQueueTest, AFolderComingBackWakesItsWaitingCopies) {
  failed_copy("J7", "Bowl.isi");
  ta_.faults().fail_writes_under(hmi_, ENOSPC);
  PublishQueue q(app());
  const double now = util::now_epoch();
  for (const double later : {0.0, 31.0, 92.0, 213.0}) {
    const auto rows = q.select_candidates();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(q.process_row(rows[0], now + later), PublishRowOutcome::Failed);
  }
  const Json meta = meta_dict(artifact("J7", "hmi_copy")["meta_json"]);
  ASSERT_EQ(meta["publish_attempts"], 4) << meta.dump();
  ASSERT_GT(meta["next_attempt_at"].get<double>(), now + 500);
  auto probe = app().service<net::FolderProbe>();
  ASSERT_EQ(probe->state(hmi_.string()).reachable, false);

  EXPECT_TRUE(q.check_recovery().empty());  // the queue has seen the folder away
  q.set_timings(3600, 0.01);
  q.start();
  ta_.faults().stop_failing();
  ASSERT_EQ(probe->probe_now(hmi_.string()).reachable, true);
  EXPECT_TRUE(test::eventually([&] { return artifact("J7", "hmi_copy")["status"] == "copied"; }, 20))
      << artifact("J7", "hmi_copy").dump();
  q.stop();
  EXPECT_TRUE(fs::is_regular_file(hmi_ / "Bowl.isi"));
}

TEST_F(PublishQueueTest, NoFolderForThePartAndTheSummary) {
  add_job("J5", "Plates");
  const auto src = write_rip(out_ / "P.isi");
  set_artifact("J5", "isi", "parsed", src.string());
  set_artifact("J5", "hmi_copy", "pending");
  PublishQueue q(app());
  q.scan_once();
  const Json a = artifact("J5", "hmi_copy");
  EXPECT_EQ(a["status"], "failed");
  EXPECT_TRUE(a["error"].get<std::string>().starts_with("no_folder|"));
  const Json s = pending_publish_summary(app());
  EXPECT_EQ(s["failed"], 1);
  EXPECT_EQ(s["waiting"], 0);
}

TEST(PublishQueueHelpers, WaitTextAndMeta) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0 m"}, {59.9, "0 m"}, {60, "1 m"}, {3599, "59 m"}, {3600, "1 h 0 m"}, {7322, "2 h 2 m"}, {-5, "0 m"}};
  for (const auto& [s, text] : cases) EXPECT_EQ(format_wait_duration(s), text) << s;
  EXPECT_EQ(meta_dict(""), Json::object());
  EXPECT_EQ(meta_dict("[1, 2]"), Json::object());
  EXPECT_EQ(meta_dict("not json"), Json::object());
  EXPECT_EQ(meta_dict(R"({"a": 1})")["a"], 1);
}

}  // namespace
}  // namespace tollmark::rip

namespace tollmark::rip {

namespace fs = std::filesystem;
namespace {

class PrinterFolderIndexTest : public PublishqFixture {
 protected:
  Json folder() { return Json{{"id", "media:Mugs"}, {"name", "Mugs"}, {"path", hmi_.string()}, {"role", "printer"}, {"category", "Mugs"}}; }
  int64_t live_adopted() {
    core::Connection conn = app().db.open();
    return conn.scalar("SELECT COUNT(*) FROM jobs WHERE adopted = 1 AND COALESCE(removed_at, '') = ''")->get<int64_t>();
  }
};

TEST_F(PrinterFolderIndexTest, AddsKeepsAndMarksMissingFilesAndHonoursTheCap) {
  EXPECT_EQ(index_printer_folder(app(), folder())["code"], "folder_unreachable");
  Json scan_codes = folder();
  scan_codes["id"] = "scan_codes";
  EXPECT_EQ(index_printer_folder(app(), scan_codes)["code"], "not_indexable");

  fs::create_directories(hmi_);
  write_rip(hmi_ / "a.isi");
  write_rip(hmi_ / "b.isi", 6);
  write_rip(hmi_ / "c.isi", 8);
  test::write_file(hmi_ / "notes.txt", "x");
  Json r = index_printer_folder(app(), folder());
  EXPECT_TRUE(r["ok"].get<bool>());
  EXPECT_EQ(r["added"], 3);
  EXPECT_EQ(live_adopted(), 3);
  r = index_printer_folder(app(), folder());
  EXPECT_EQ(r["unchanged"], 3);
  EXPECT_EQ(r["added"], 0);

  // Cut at two files: "c.isi" lies beyond the cap but is still there, so it stays.
  r = index_printer_folder(app(), folder(), nullptr, 2);
  EXPECT_TRUE(r["truncated"].get<bool>());
  EXPECT_EQ(r["scanned"], 2);
  EXPECT_EQ(r["missing"], 0);
  fs::remove(hmi_ / "b.isi");
  r = index_printer_folder(app(), folder());
  EXPECT_EQ(r["missing"], 1);
  EXPECT_EQ(live_adopted(), 2);
}

}  // namespace
}  // namespace tollmark::rip

namespace tollmark::rip {
namespace {

TEST_F(PublishQueueTest, StopsWithTheOtherWorkers) {
  start_publish_queue(app());
  const auto named = [&] {
    int n = 0;
    for (const auto& w : app().workers.snapshot())
      if (w->name() == "PublishQueue" && !w->stop_requested()) ++n;
    return n;
  };
  EXPECT_EQ(named(), 1);
  const auto t0 = std::chrono::steady_clock::now();
  stop_publish_queue(app());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(named(), 0);
}

}  // namespace
}  // namespace tollmark::rip
