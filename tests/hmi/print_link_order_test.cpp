// Linking prints across clock changes of the PC: a clock set back or forward by a week, the hour
// repeated when daylight-saving time ends and the hour skipped when it begins. Each case runs the
// import through the fake `wevtutil`: copies appear before the runs that notice them, the print's
// entry only in the last run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "hmi/print_log.hpp"
#include "print_log_fixture.hpp"
#include "support/time_zone_for_test.hpp"
#include "util/time.hpp"
#include "support/shifted_clock.hpp"

namespace tollmark::hmi {
namespace {

using test_support::Entry;

using ClockShiftForTest = test::ShiftedClock;

struct Copy {
  const char* job;
  const char* copied_at;  // local time, as the copy's record keeps it
  bool adopted = false;   // a file found in the printer folder and adopted as a job, at that time
};

class PrintLinkOrder : public test_support::PrintLogTest {
 protected:
  static std::vector<Entry> print_of(const std::string& name, const std::string& start_utc) {
    return {{201, start_utc, "Starting print of " + name + ", total 8 passes, R-Speed 120.5"}};
  }
};

TEST_F(PrintLinkOrder, CopiesBeforeThePrintAcrossClockChanges) {
  const struct {
    const char* what;
    const char* tz;
    std::vector<Copy> runs[3];  // copies made before the first, second and third run
    const char* start_utc;      // the print, first read by the third run
    std::optional<std::string> job;
  } cases[] = {
      {"clock set back a week after the copy", "UTC", {{{"a", "2027-01-10 10:00:00"}}, {}, {}},
       "2027-01-03T10:05:00Z", "a"},
      {"clock set back a week, the file replaced after", "UTC",
       {{{"a", "2027-01-10 10:00:00"}}, {{"b", "2027-01-03 10:02:00"}}, {}}, "2027-01-03T10:05:00Z", "b"},
      {"clock set back a week and put right again", "UTC",
       {{{"a", "2027-01-10 09:00:00"}}, {{"b", "2027-01-03 09:30:00"}}, {}}, "2027-01-10T09:40:00Z", "b"},
      {"clock set back a week, a copy made after the print", "UTC",
       {{{"a", "2027-01-03 09:00:00"}}, {}, {{"b", "2027-01-03 10:06:00"}}}, "2027-01-03T10:05:00Z", "a"},
      {"clock set back a week after an adoption", "UTC", {{{"a", "2027-01-10 10:00:00", true}}, {}, {}},
       "2027-01-03T10:05:00Z", "a"},
      {"repeated hour: copied in its first pass, printed in its second", "America/New_York",
       {{{"a", "2026-11-01 01:50:00"}}, {}, {}}, "2026-11-01T06:10:00Z", "a"},
      {"repeated hour: replaced in its second pass", "America/New_York",
       {{{"a", "2026-11-01 01:50:00"}}, {{"b", "2026-11-01 01:05:00"}}, {}}, "2026-11-01T06:10:00Z", "b"},
      {"repeated hour: copy and print read by one run", "America/New_York", {{}, {}, {{"a", "2026-11-01 01:50:00"}}},
       "2026-11-01T06:10:00Z", "a"},
      {"skipped hour: copied before it, printed after it", "America/New_York",
       {{{"a", "2026-03-08 01:59:00"}}, {}, {}}, "2026-03-08T07:00:10Z", "a"},
      {"skipped hour: a copy after the print is passed over", "America/New_York",
       {{{"a", "2026-03-08 01:59:00"}}, {}, {{"b", "2026-03-08 03:00:20"}}}, "2026-03-08T07:00:10Z", "a"},
      {"skipped hour: the newer copy wins", "America/New_York",
       {{}, {}, {{"a", "2026-03-08 01:59:50"}, {"b", "2026-03-08 03:00:05"}}}, "2026-03-08T07:00:10Z", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TimeZoneForTest zone(c.tz);
    {
      auto conn = app().db.connect();
      for (const auto& t : conn.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
                                      "('hmi_prints', 'hmi_log', 'job_artifacts', 'jobs', 'db_meta', 'hmi_copies_seen')"))
        conn.execute("DELETE FROM " + t["name"].get<std::string>());
    }
    set_log({});
    PrintLog log(app());
    for (int run = 0; run < 3; ++run) {
      for (const Copy& copy : c.runs[run]) {
        if (!copy.adopted) {
          add_copy(copy.job, "Mugs", "Mug", copy.copied_at);
          continue;
        }
        const auto path = parts_ / "Mugs" / "Mug.isi";
        test::write_file(path, "isi");
        insert_job({{"id", copy.job}, {"category", "Mugs"}, {"adopted", 1}, {"adopted_path", path.string()},
                    {"timestamp", copy.copied_at}});
      }
      if (run == 2) set_log(print_of("Mug", c.start_utc));
      ASSERT_EQ(log.ingest()["available"], true);
    }
    const Json row = print_row(201);
    ASSERT_TRUE(row.is_object());
    EXPECT_EQ(row["job_id"].is_string() ? std::optional<std::string>(row["job_id"].get<std::string>()) : std::nullopt, c.job);
    // A later run reads the print again and leaves its link as it was.
    log.ingest();
    EXPECT_EQ(print_row(201)["job_id"], row["job_id"]);
    EXPECT_EQ(count("hmi_prints"), 1);
  }
}

// A copy that is gone (its job deleted) takes its note with it: the notes are never more than the
// copies a print may still be linked to.
TEST_F(PrintLinkOrder, TheNotesOfCopiesGoneGoWithThem) {
  test::TimeZoneForTest zone("UTC");
  add_copy("a", "Mugs", "Mug", "2027-01-10 10:00:00");
  add_copy("b", "Mugs", "Cup", "2027-01-10 10:01:00");
  set_log({});
  PrintLog log(app());
  ASSERT_EQ(log.ingest()["available"], true);
  EXPECT_EQ(count("hmi_copies_seen"), 2);
  {
    auto conn = app().db.connect();
    conn.execute("DELETE FROM job_artifacts WHERE job_id = 'a'");
    conn.execute("DELETE FROM jobs WHERE id = 'a'");
  }
  log.ingest();
  EXPECT_EQ(count("hmi_copies_seen"), 1);
  set_log(print_of("Cup", "2027-01-10T10:05:00Z"));
  log.ingest();
  EXPECT_EQ(print_row(201)["job_id"], "b");
}

// A print whose linking failed is linked by a later run in the order of the run that first read it,
// not of the run that retries it.
TEST_F(PrintLinkOrder, RetriedLinkKeepsTheOrderOfItsFirstRead) {
  test::TimeZoneForTest zone("UTC");
  add_copy("a", "Mugs", "Mug", "2027-01-10 10:00:00");
  set_log({});
  PrintLog log(app());
  ASSERT_EQ(log.ingest()["available"], true);
  auto rename = [&](const char* from, const char* to) {
    auto conn = app().db.connect();
    conn.exec(std::string("ALTER TABLE ") + from + " RENAME TO " + to);
  };
  rename("job_artifacts", "job_artifacts_away");
  set_log(print_of("Mug", "2027-01-03T10:05:00Z"));  // the clock set back a week since the copy
  ASSERT_EQ(log.ingest()["prints"], 1);
  EXPECT_TRUE(print_row(201)["job_id"].is_null());
  rename("job_artifacts_away", "job_artifacts");
  log.ingest();
  EXPECT_EQ(print_row(201)["job_id"], "a");
  EXPECT_FALSE(meta_value("print_log_link_pending"));
  EXPECT_FALSE(meta_value("print_log_link_pending_runs"));
}

// A print read by the run after one a few seconds before is live, whatever the wall clock says
// of the time between its start and now.
TEST_F(PrintLinkOrder, LiveByTheTimeSinceThePreviousRead) {
  set_loaded_part("Bottles");
  set_log({});
  PrintLog log(app());
  ASSERT_EQ(log.ingest()["available"], true);
  set_log(print_of("Nothing", util::now_utc_iso(true)));
  ClockShiftForTest ahead(7 * 86400.0);
  ASSERT_EQ(log.ingest()["prints"], 1);
  EXPECT_EQ(print_row(201)["hmi_part"], "Bottles");
}

}  // namespace
}  // namespace tollmark::hmi
