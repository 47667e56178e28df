// Prints assembled from the HMI's event records, and their cache facts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/records_fixture.hpp"
#include "hmi/print_assembly.hpp"

namespace tollmark::hmi {
namespace {

// Runs hand-written event rows through assemble_prints and compares each resulting print with a
// table, then looks up cache facts in stored log rows with cache_info. Both work by record id: ids
// give the order of events, and time_of turns an id into a minute from 10 to 59, so an expected
// time names the row it came from. Row 105, for example, is stamped 08:15.
std::string time_of(int64_t id) { return "2024-05-01T08:" + std::to_string(10 + id % 50) + ":00.000000Z"; }

// Most rows use event id 1; the cases with 4 test that such a row fixes the start time.
EventRecord ev(int64_t id, int64_t pid, const std::string& text, int64_t event_id = 1) {
  return {id, time_of(id), event_id, pid, text};
}

TEST(PrintAssembly, WorkedSequences) {
  struct Expect {
    // Without a cycle message before it, a print uses its own start record as its cycle, as 301
    // does.
    int64_t start, cycle;
    // The start time moves to the first "Print Started:" after the start message (402, not 403),
    // unless a row with event id 4 came first, the start message included. The ending is "unknown"
    // when the same process starts another print, "restart" when a new process appears, and "open"
    // when the rows run out. A completion after a stop turns it into "clean".
    std::string start_utc, name, ended;
    // Height and speed are copied from the cycle when the print starts. A new cycle clears them,
    // so the 80 of row 601 is lost, and the 80 of row 604 reaches print 605 but not 603, which is
    // already running. A number such as 1.2.3 gives no value.
    std::optional<double> duration, height, zd;
    // No value means that no ending was seen; an empty string means that the print ended without a
    // stated reason.
    std::optional<std::string> reason;
    // Becomes 1 when a queue marker follows the start; the marker in row 202, before the start,
    // adds nothing.
    int64_t queue;
  };
  const struct {
    const char* name;
    std::vector<EventRecord> rows;
    std::vector<Expect> prints;
  } cases[] = {
      {"completes in a cycle",
       {ev(101, 420, "Print Cycle Started"), ev(102, 420, "ISINote: image height = 152.4"),
        ev(103, 420, "Maximum ZD print speed: 350"),
        ev(104, 420, "Starting print of Mug_Blue, total 8 passes, R-Speed 120.5"),
        ev(105, 420, "Print Started: 08:15:42"), ev(106, 420, "Print complete: 95.2 sec")},
       {{104, 101, time_of(105), "Mug_Blue", "clean", 95.2, 152.4, 350, "", 0}}},
      {"queue marker, stop, restart",
       {ev(201, 420, "Print Cycle Started"), ev(202, 420, "(EPFQ) ..."),
        ev(203, 420, "Starting print of Tumbler, total 4 passes, R-Speed 80"), ev(204, 420, "(EPFQ) ..."),
        ev(205, 420, "print (main) is stopped for ' Head strike '"),
        ev(206, 420, "Starting print of Tumbler, total 4 passes, R-Speed 80"), ev(207, 510, "Print Cycle Started")},
       {{203, 201, time_of(203), "Tumbler", "stopped", std::nullopt, std::nullopt, std::nullopt, "Head strike", 1},
        {206, 201, time_of(206), "Tumbler", "restart", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0}}},
      {"no cycle",
       {ev(301, 420, "Starting print of A, total 2 passes, R-Speed 60"),
        ev(302, 420, "Starting print of B, total 2 passes, R-Speed 60"), ev(303, 420, "print (main) is stopped for ''"),
        ev(304, 420, "(EPFQ) ..."), ev(305, 420, "Print complete: 12 sec")},
       {{301, 301, time_of(301), "A", "unknown", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
        {302, 302, time_of(302), "B", "clean", std::nullopt, std::nullopt, std::nullopt, "", 1}}},
      {"start time and event id 4",
       {ev(401, 420, "Starting print of C, total 1 passes, R-Speed 50"), ev(402, 420, "Print Started:"),
        ev(403, 420, "Print Started:"), ev(501, 420, "Starting print of D, total 1 passes, R-Speed 50"),
        ev(502, 420, "any other message", 4), ev(503, 420, "Print Started:")},
       {{401, 401, time_of(402), "C", "unknown", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
        {501, 501, time_of(501), "D", "open", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0}}},
      {"start message with event id 4 keeps its time",
       {ev(551, 420, "Starting print of F, total 1 passes, R-Speed 50", 4), ev(552, 420, "Print Started:")},
       {{551, 551, time_of(551), "F", "open", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0}}},
      {"cycle values copied at the start",
       {ev(601, 420, "ISINote: image height = 80"), ev(602, 420, "Print Cycle Started"),
        ev(603, 420, "Starting print of E, total 2 passes, R-Speed 70"), ev(604, 420, "ISINote: image height = 80"),
        ev(605, 420, "Starting print of E, total 2 passes, R-Speed 70")},
       {{603, 602, time_of(603), "E", "unknown", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
        {605, 602, time_of(605), "E", "open", std::nullopt, 80, std::nullopt, std::nullopt, 0}}},
      {"name cut where the pattern first fits, speed without a space, bad numbers",
       {ev(701, 420, "Starting print of X, total 3 passes, R-Speed 9, total 4 passes, R-Speed1.2.3"),
        ev(702, 420, "Print complete: 1.2.3 sec")},
       {{701, 701, time_of(701), "X", "clean", std::nullopt, std::nullopt, std::nullopt, "", 0}}},
      {"rows beginning mid-print give nothing", {ev(801, 420, "Print complete: 5 sec")}, {}},
  };
  for (const auto& c : cases) {
    const auto got = assemble_prints(c.rows);
    // Stops the test on a wrong count, since the loop below indexes the expected prints by the
    // position of the actual ones.
    ASSERT_EQ(got.size(), c.prints.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      const auto& g = got[i];
      const auto& e = c.prints[i];
      SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(i));
      EXPECT_EQ(g.start_record_id, e.start);
      EXPECT_EQ(g.cycle_record_id, e.cycle);
      EXPECT_EQ(g.start_utc, e.start_utc);
      EXPECT_EQ(g.isi_name, e.name);
      EXPECT_EQ(g.ended, e.ended);
      // Optionals are compared whole, so a missing value equals only a missing value and never 0.
      EXPECT_EQ(g.duration_s, e.duration);
      EXPECT_EQ(g.image_height, e.height);
      EXPECT_EQ(g.max_zd_speed, e.zd);
      EXPECT_EQ(g.stop_reason, e.reason);
      EXPECT_EQ(g.queue, e.queue);
    }
  }
  // Passes, speed and process aren't in the table, so they are checked on the first case alone.
  const auto first = assemble_prints(cases[0].rows);
  EXPECT_EQ(first[0].passes, 8);
  EXPECT_EQ(first[0].r_speed, 120.5);
  EXPECT_EQ(first[0].pid, 420);
}

class CacheFactsTest : public test::RecordsTest {};

TEST_F(CacheFactsTest, NewestFittingCachingMessageOfTheSameProcess) {
  auto add = [&](int64_t id, int64_t pid, const std::string& text) {
    insert_row("hmi_log", Json{{"record_id", id}, {"time_utc", time_of(id)}, {"event_id", 1}, {"pid", pid}, {"text", text}});
  };
  // Fits by name and process, but is older than row 97 and must lose to it.
  add(96, 420, "Finished caching - Mug_Blue.isi_100_old_Slow_9.vfi.swath");
  // The expected match: the file name is compared without regard to case.
  add(97, 420, "Finished caching - MUG_BLUE.ISI_640_abc_Fast_Uni_2.vfi.swath");
  // Newer than 97, but its size isn't a number, so the row is passed over instead of ending the
  // search.
  add(98, 420, "Finished caching - MUG_BLUE.isi_big_abc_Fast_1.vfi.swath");
  add(99, 420, "Finished caching - Mug_Blue2.isi_640_abc_Fast_1.vfi.swath");
  add(100, 510, "Finished caching - Mug_Blue.isi_1_x_y_1.vfi.swath");
  // Fits, but was logged after record 104, the upper limit of the search.
  add(105, 420, "Finished caching - Mug_Blue.isi_2_x_y_1.vfi.swath");
  auto conn = app().db.connect();
  const auto facts = cache_info(conn, "Mug_Blue", 420, 104);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->cache_bytes, 640);
  EXPECT_EQ(facts->cache_hash, "abc");
  // The mode may itself contain underscores: in 640_abc_Fast_Uni_2 the size and hash are taken
  // from the front and the last field from the end, and what remains is the mode.
  EXPECT_EQ(facts->print_mode, "Fast_Uni");
  EXPECT_EQ(facts->cacher_id, "2");
  EXPECT_FALSE(cache_info(conn, "Pen", 420, 104));
  // The limit is exclusive: row 96 would fit but isn't before record 96.
  EXPECT_FALSE(cache_info(conn, "Mug_Blue", 420, 96));
}

}  // namespace
}  // namespace tollmark::hmi
