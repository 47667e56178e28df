// Moving a job's ripped files to the top of a real printer folder, through the route.
#include "rip/part_files/isi_to_top.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "jobs/jobs_fixture.hpp"
#include "platform/file_system.hpp"
#include "rip/ripped/self_touch.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"
#include "util/time.hpp"

namespace tollmark::rip {
namespace {

namespace fs = std::filesystem;

using test::mtime;

// Gives each test a printer folder of its own for the category Mugs. The folder exists and is in
// the settings before the server starts.
class IsiToTop : public test::JobsRouteTest {
 protected:
  void SetUp() override {
    JobsRouteTest::SetUp();
    fs::create_directories(folder_);
    app().settings.set("media_printer_folders", Json{{"Mugs", folder_.string()}});
    serve();
  }
  fs::path page(int n) { return folder_ / ("Mug_pg" + std::to_string(n) + ".isi"); }

  // Must stay declared before folder_, whose initialiser reads its path.
  test::TempDir tmp_;
  fs::path folder_ = tmp_.path() / "Mugs";
};

// The stamp is the larger of now and the newest entry's time plus one second. An empty or missing
// folder gives now, and so does a file 100 seconds old. Files pile up through the test, so each
// later step has to be newer than those before it to change the result.
TEST(BumpStamp, BaseIsOneSecondAboveTheNewestEntryExceptTemporaryFiles) {
  test::TempDir dir;
  const double now = 1'800'000'000.0;
  EXPECT_EQ(bump_stamp_for_folder(*platform::local_file_system(), dir.path().string(), now), now);
  EXPECT_EQ(bump_stamp_for_folder(*platform::local_file_system(), (dir / "missing").string(), now), now);
  // These two lie 500 seconds ahead and stay in the folder to the end. Were either counted, the
  // answer would be now + 501 in the checks that follow.
  test::set_file_times(test::write_file(dir / "a.isi.1234abcd.qvtmp", "t"), now + 500);
  test::set_file_times(test::write_file(dir / "x.qvcheck", "t"), now + 500);
  EXPECT_EQ(bump_stamp_for_folder(*platform::local_file_system(), dir.path().string(), now), now);
  test::set_file_times(test::write_file(dir / "old.isi", "o"), now - 100);
  EXPECT_EQ(bump_stamp_for_folder(*platform::local_file_system(), dir.path().string(), now), now);
  test::set_file_times(test::write_file(dir / "future.isi", "f"), now + 10.25);
  EXPECT_DOUBLE_EQ(bump_stamp_for_folder(*platform::local_file_system(), dir.path().string(), now), now + 11.25);
  // Folders count like files: a sub-folder at now + 20 lifts the stamp to now + 21.
  fs::create_directory(dir / "sub");
  test::set_file_times(dir / "sub", now + 20);
  EXPECT_DOUBLE_EQ(bump_stamp_for_folder(*platform::local_file_system(), dir.path().string(), now), now + 21);
}

// Only the recorded rows matter here; the paths need not exist on disk. Files of equal page keep
// the order in which they were passed in, so d, c and b, all page 1, come out in just that order.
TEST_F(IsiToTop, PageOrderFollowsTheRecordedPages) {
  insert_artifact({{"job_id", "j"}, {"role", "isi"}, {"page_num", 2}, {"actual_path", "/f/b.isi"}});
  // A row of another role counts too, and this one brings b from page 2 down to page 1.
  insert_artifact({{"job_id", "j"}, {"role", "hmi_copy"}, {"page_num", 1}, {"actual_path", "/f/b.isi"}});
  insert_artifact({{"job_id", "j"}, {"role", "isi"}, {"page_num", 2}, {"actual_path", "/f/a.isi"}});
  insert_artifact({{"job_id", "j"}, {"role", "isi"}, {"page_num", 0}, {"actual_path", "/f/c.isi"}});
  insert_artifact({{"job_id", "j"}, {"role", "isi"}, {"page_num", nullptr}, {"actual_path", "/f/d.isi"}});
  insert_artifact({{"job_id", "j"}, {"role", "isi"}, {"page_num", 3}, {"actual_path", "/f/e.isi"}});
  // b counts as page 1 (lowest of its rows); c and d as page 1; f has no row and goes last.
  EXPECT_EQ(job_isi_page_order(app(), "j", {"/f/f.isi", "/f/e.isi", "/f/a.isi", "/f/d.isi", "/f/c.isi", "/f/b.isi"}),
            (std::vector<std::string>{"/f/d.isi", "/f/c.isi", "/f/b.isi", "/f/a.isi", "/f/e.isi", "/f/f.isi"}));
}

TEST_F(IsiToTop, RouteStampsPagesInOrderAboveEveryOtherEntry) {
  for (int n = 1; n <= 3; ++n) {
    test::write_file(page(n), "page " + std::to_string(n));
    insert_artifact({{"job_id", "j"},
                     {"role", "hmi_copy"},
                     {"page_num", n},
                     {"status", "copied"},
                     {"actual_path", page(n).string()}});
  }
  // Lies ahead of the clock, so the expected stamps can only come from the folder's entries.
  const double later = util::now_epoch() + 100;
  test::set_file_times(test::write_file(folder_ / "Other.isi", "o"), later);
  test::set_file_times(test::write_file(folder_ / "Mug_pg1.isi.0badf00d.qvtmp", "t"), later + 50);
  fs::create_directory(folder_ / "sub");
  // The newest entry that counts, as the temporary file at later + 50 is passed over.
  test::set_file_times(folder_ / "sub", later + 5);
  // The paths are listed as 3, 1, 2, so the order in the answer has to come from the recorded page
  // numbers.
  insert_job({{"id", "j"},
              {"category", "Mugs"},
              {"split_isi_paths", Json::array({page(3).string(), page(1).string(), page(2).string()}).dump()}});

  test::LogCapture log;
  auto r = call("POST", "/api/jobs/j/bump-isi");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body, (Json{{"ok", true}, {"touched", 3}, {"files", {"Mug_pg1.isi", "Mug_pg2.isi", "Mug_pg3.isi"}}}));
  const double base = later + 5 + 1.0;
  for (int n = 1; n <= 3; ++n) {
    // Page 1 gets the highest stamp: base + 0.15, then + 0.10 and + 0.05. The tolerance is needed
    // because a double holding present-day epoch seconds only resolves about 0.00000024 s.
    EXPECT_NEAR(mtime(page(n)), base + (4 - n) * 0.05, 1e-6) << n;
    EXPECT_TRUE(rip::is_isi_self_touch(app(), page(n).string(), mtime(page(n))));  // the watcher's own
  }
  EXPECT_TRUE(log.contains("Bumped 3 ISI file(s) for job j: "));

  // Again, through the other path: the base is now the first run's page 1 plus a second.
  const double first = mtime(page(1));
  ASSERT_EQ(call("POST", "/api/jobs/j/bring-isi-to-top").status, 200);
  // Page 1 was the newest entry after the first run, so the new base is first + 1 and page 1 lands
  // 0.15 above that.
  EXPECT_NEAR(mtime(page(1)), first + 1.0 + 0.15, 1e-6);
  EXPECT_GT(mtime(page(1)), mtime(page(2)));
  EXPECT_GT(mtime(page(2)), mtime(page(3)));
}

TEST_F(IsiToTop, RouteExplainsWhyNothingMoved) {
  // Three ways to find nothing: no path recorded, a recorded file that is not on disk, and a
  // category without a printer folder in the settings.
  insert_job({{"id", "none"}, {"category", "Mugs"}});
  insert_job({{"id", "gone"}, {"category", "Mugs"}, {"isi_path", (folder_ / "gone.isi").string()}});
  insert_job({{"id", "nopart"}, {"category", "Pens"}, {"isi_path", (folder_ / "gone.isi").string()}});
  struct Case {
    const char* path;
    int status;
    std::string error;
  } cases[] = {
      {"/api/jobs/missing/bump-isi", 404, t("err_job_not_found")},
      {"/api/jobs/none/bump-isi", 404, "No ISI file is recorded for this job yet"},
      {"/api/jobs/gone/bring-isi-to-top", 404,
       "No matching ISI file was found in the configured printer/parts folders"},
      {"/api/jobs/nopart/bump-isi", 404, "No matching ISI file was found in the configured printer/parts folders"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = call("POST", c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body["error"], c.error);
  }
  // A part folder that does not answer (a share whose connection is gone, or that refuses this PC)
  // is told as such, never taken for one without the job's file.
  test::write_file(folder_ / "gone.isi", "isi");
  // The file is in place now, so a 404 here would be a wrong statement about the folder. Both
  // errors must give 503 instead.
  for (const int error : {ENOTCONN, EACCES}) {
    SCOPED_TRACE(error);
    ta_.faults().fail_reads_under(folder_, error);
    auto r = call("POST", "/api/jobs/gone/bump-isi");
    // Ends the fault before the next round and before the last call, which needs a readable
    // folder.
    ta_.faults().stop_failing();
    EXPECT_EQ(r.status, 503) << r.body.dump();
    EXPECT_EQ(r.body["code"], "folder_unreachable");
  }
  // The same job succeeds once the folder answers, so the earlier failures left nothing behind
  // that blocks it.
  EXPECT_EQ(call("POST", "/api/jobs/gone/bump-isi").status, 200);
}

}  // namespace
}  // namespace tollmark::rip
