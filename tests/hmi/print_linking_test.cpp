// Linking prints to the jobs whose printer-folder copies they printed.
#include <gtest/gtest.h>

#include <ctime>

#include "hmi/print_linking.hpp"
#include "print_log_fixture.hpp"
#include "support/time_zone_for_test.hpp"

namespace tollmark::hmi {
namespace {

// Tests the choice of a job for a print, first through match_print_job and then through
// link_print, which writes the result into the stored print. Copies carry local times and prints
// UTC, so tests that compare the two fix the time zone first. The loaded part matters only for a
// live print, one linked shortly after it started.
class PrintLinking : public test_support::PrintLogTest {
 protected:
  // Stores the row and returns the record with the same id, because link_print takes the record
  // while the test reads the outcome from the row.
  PrintRecord stored(int64_t id, const std::string& name, const std::string& start_utc, int64_t queue = 0) {
    insert_row("hmi_prints", Json{{"start_record_id", id}, {"cycle_record_id", id}, {"start_utc", start_utc},
                                  {"isi_name", name}, {"ended", "clean"}, {"queue", queue}});
    PrintRecord p;
    p.start_record_id = id;
    p.isi_name = name;
    p.start_utc = start_utc;
    p.queue = queue;
    return p;
  }
  static double epoch(const std::string& utc) { return *utc_text_epoch(utc); }
};

TEST_F(PrintLinking, MatchTable) {
  test::TimeZoneForTest tz("UTC");
  // The underscore has to match literally: as an SQL LIKE wildcard it would let the name MugXBlue
  // below find these copies.
  add_copy("old", "Mugs", "Mug_Blue", "2024-05-01 09:00:00");
  add_copy("new", "Mugs", "MUG_BLUE", "2024-05-01 10:00:00");
  add_copy("late", "Mugs", "Mug_Blue", "2024-05-01 10:06:00");
  add_copy("near", "Mugs", "Mug_Blue_2", "2024-05-01 09:00:00");
  // Same name and time in two folders, so neither name nor age can decide between them.
  add_copy("both1", "Mugs", "Both", "2024-05-01 09:00:00");
  add_copy("both2", "Tumblers", "Both", "2024-05-01 09:00:00");
  // Built by hand so that the copy's part has no printer folder; its job must not be linked even
  // when live.
  insert_job({{"id", "nofolder"}, {"category", "Pens"}});
  insert_artifact({{"job_id", "nofolder"}, {"role", "hmi_copy"}, {"status", "copied"},
                   {"actual_path", (parts_ / "Pens" / "Pen.isi").string()}, {"copied_at", "2024-05-01 09:00:00"}});
  set_loaded_part("Mugs");
  const struct {
    const char* name;
    const char* start;
    bool live;
    std::optional<std::string> job;
  } cases[] = {
      {"Mug_Blue", "2024-05-01T10:05:00.000000Z", false, "new"},   // latest copy not after the start
      {"Mug_Blue", "2024-05-01T10:00:00.000000Z", false, "new"},   // equal to the second counts
      {"Mug_Blue", "2024-05-01T09:59:59.000000Z", false, "old"},
      {"mug_blue", "2024-05-01T08:00:00.000000Z", false, std::nullopt},
      {"MugXBlue", "2024-05-01T10:05:00.000000Z", false, std::nullopt},
      {"Both", "2024-05-01T10:05:00.000000Z", false, std::nullopt},  // two parts, not live
      {"Both", "2024-05-01T10:05:00.000000Z", true, "both1"},        // the loaded part decides
      {"Pen", "2024-05-01T10:05:00.000000Z", true, std::nullopt},    // part without printer folder
  };
  for (const auto& c : cases) EXPECT_EQ(match_print_job(app(), c.name, c.start, c.live).first, c.job) << c.name << " " << c.start;
}

TEST_F(PrintLinking, LiveWindowDecidesLoadedPartAndSnapshot) {
  set_loaded_part("Bottles");
  const auto p = stored(1, "Nothing", "2024-05-01T10:00:00.000000Z");
  // The window is 180 seconds and includes its end. The late call comes first because the live one
  // fills the row.
  link_print(app(), p, epoch(p.start_utc) + 181);  // not live, no job: nothing written
  EXPECT_TRUE(print_row(1)["hmi_part"].is_null());
  link_print(app(), p, epoch(p.start_utc) + 180);  // live: the loaded part
  EXPECT_EQ(print_row(1)["hmi_part"], "Bottles");
  EXPECT_TRUE(print_row(1)["job_id"].is_null());
}

TEST_F(PrintLinking, DaylightSavingTimeIsThatOfThePrintsDate) {
  test::TimeZoneForTest tz("Europe/Berlin");
  // 01:30 UTC on the last Sunday of March 2024 is 03:30 summer time in Berlin.
  add_copy("dst", "Mugs", "Cup", "2024-03-31 03:00:00");
  // With the winter offset the start would be 02:30, before the copy at 03:00, and the link would
  // be lost.
  EXPECT_EQ(match_print_job(app(), "Cup", "2024-03-31T01:30:00.000000Z").first, "dst");
  // This is 01:59 winter time, a minute before the clock jumps to 03:00, so the copy comes after
  // the start.
  EXPECT_EQ(match_print_job(app(), "Cup", "2024-03-31T00:59:00.000000Z").first, std::nullopt);
}

}  // namespace
}  // namespace tollmark::hmi
