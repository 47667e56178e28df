// GET /api/print-log: range, limit, totals and the import's state.
#include <gtest/gtest.h>

#include "hmi/print_log.hpp"
#include "hmi/print_log_routes.hpp"
#include "print_log_fixture.hpp"
#include "support/time_zone_for_test.hpp"
#include "support/eventually.hpp"
#include "util/time.hpp"
#include "support/shifted_clock.hpp"

namespace tollmark::hmi {
namespace {

class PrintLogRoute : public test_support::PrintLogTest {
 protected:
  void SetUp() override {
    PrintLogTest::SetUp();
    web::load_translations(app());
    ta_.start();
  }
  void add(int64_t id, const std::string& start, const std::string& ended, Json duration, const std::string& name,
           Json part = nullptr, int queue = 0) {
    insert_row("hmi_prints", Json{{"start_record_id", id}, {"cycle_record_id", id}, {"start_utc", start},
                                  {"duration_s", duration}, {"isi_name", name}, {"ended", ended}, {"part", part},
                                  {"queue", queue}});
  }
  // The import may still be at the tool: let it finish while the tool's folder is there.
  void TearDown() override {
    release_tool();
    app().stop_workers();
  }
  Json get(const std::string& path) {
    auto cli = ta_.client();
    cli->set_read_timeout(20, 0);  // the route never waits on the event-log tool
    auto res = cli->Get(path);
    EXPECT_TRUE(res && res->status == 200) << path << (res ? res->body : "");
    return res ? Json::parse(res->body) : Json();
  }
};

TEST_F(PrintLogRoute, TotalsLimitAndRange) {
  add(1, "2024-05-01T09:00:00.000000Z", "clean", 10.004, "Mug", "Mugs", 1);
  add(2, "2024-05-01T10:00:00.000000Z", "clean", 20.004, "Mug", "Mugs");
  add(3, "2024-05-01T11:00:00.000000Z", "stopped", nullptr, "Pen");
  add(4, "2024-05-02T11:00:00.000000Z", "unknown", nullptr, "Pen");
  add(5, "2024-05-03T11:00:00.000000Z", "open", 5, "Cup");

  Json r = get("/api/print-log");
  EXPECT_EQ(r["available"], true);
  EXPECT_EQ(r["truncated"], false);
  ASSERT_EQ(r["prints"].size(), 5u);
  EXPECT_EQ(r["prints"][0]["start_record_id"], 5);
  EXPECT_EQ(r["prints"][4]["queue"], true);
  const Json& s = r["summary"];
  EXPECT_EQ(s["count"], 5);
  EXPECT_EQ(s["clean"], 2);
  EXPECT_EQ(s["aborts"], 1);
  EXPECT_EQ(s["interrupted"], 1);
  EXPECT_EQ(s["queue"], 1);
  EXPECT_EQ(s["print_seconds"], 35.01);
  EXPECT_EQ(s["by_file"]["Mug"], Json({{"count", 2}, {"print_seconds", 30.0}}));
  EXPECT_EQ(s["by_part"][""]["count"], 3);
  EXPECT_TRUE(r["log"]["error"].is_null());
  // The request woke the import, which reports its run on a later request.
  EXPECT_TRUE(test::eventually([&] { return get("/api/print-log")["log"]["last_run"].is_string(); }));

  const struct {
    const char* query;
    size_t count;
    bool truncated;
  } cases[] = {{"?limit=2", 2, true},         {"?limit=5", 5, false},           {"?limit=0", 1, true},
               {"?limit=-4", 1, true},        {"?limit=abc", 5, false},         {"?limit=50000", 5, false},
               {"?from=2024-05-02", 2, false}, {"?from=2024-05-01&to=2024-05-01", 3, false},
               {"?from=2024-05-01T10:00:00Z", 4, false}, {"?from=2024-05-01T12:00:00%2B02:00", 4, false},
               {"?from=2024-02-30", 5, false}, {"?from=yesterday", 5, false},    {"?from=2024-05-03&to=2024-05-01", 0, false}};
  for (const auto& c : cases) {
    const Json q = get(std::string("/api/print-log") + c.query);
    EXPECT_EQ(q["prints"].size(), c.count) << c.query;
    EXPECT_EQ(q["truncated"], c.truncated) << c.query;
  }
}

// While the event-log tool hangs, the route answers from what is stored; the import it woke stores
// the tool's entries once the tool answers, and a later request shows them.
TEST_F(PrintLogRoute, AnswersWhileTheEventLogToolHangs) {
  add(1, "2024-05-01T09:00:00.000000Z", "clean", 10.0, "Mug");
  set_log({{101, "2024-05-02T08:00:00Z", "Print Cycle Started"},
           {102, "2024-05-02T08:00:02Z", "Starting print of Pen, total 2 passes, R-Speed 60"},
           {103, "2024-05-02T08:00:03Z", "Print Started:"}});
  set_mode("block");

  Json r = get("/api/print-log");
  ASSERT_EQ(r["prints"].size(), 1u) << r;
  EXPECT_TRUE(r["log"]["last_run"].is_null());
  ASSERT_TRUE(test::eventually([&] { return tool_runs() == 1; }));  // the woken import waits on the tool
  r = get("/api/print-log");
  EXPECT_EQ(r["prints"].size(), 1u);
  EXPECT_EQ(tool_runs(), 1);  // one import at a time; the request started none of its own

  release_tool();
  ASSERT_TRUE(test::eventually([&] { return get("/api/print-log")["prints"].size() == 2; }));
  r = get("/api/print-log");
  EXPECT_EQ(r["prints"][0]["isi_name"], "Pen");
  EXPECT_EQ(r["log"]["entries"], 3);
}

// A failing tool is reported and not started again by every request: the next run waits for the
// retry pause (5 s after the first failure).
TEST_F(PrintLogRoute, FailingToolIsReportedAndRetriedAfterAPause) {
  set_mode("fail");
  auto log = app().service<PrintLog>();
  get("/api/print-log");
  ASSERT_TRUE(test::eventually([&] { return log->failures() == 1; }));
  const Json r = get("/api/print-log");
  EXPECT_EQ(r["log"]["error"], "wevtutil exit 5");
  EXPECT_TRUE(r["log"]["last_run"].is_null());
  EXPECT_EQ(tool_runs(), 1);
}

// The age of the last run is the steady clock's: with the PC's clock set back a week after a run,
// a request still asks for the next run once the last one is five seconds old.
TEST_F(PrintLogRoute, ClockSetBackStillReadsTheLogAgain) {
  set_log({{101, "2024-05-02T08:00:02Z", "Starting print of Pen, total 2 passes, R-Speed 60"}});
  ASSERT_EQ(app().service<PrintLog>()->ingest()["prints"], 1);
  const int runs = tool_runs();
  test::ShiftedClock back(-7 * 86400.0);
  EXPECT_TRUE(test::eventually([&] { return get("/api/print-log").is_object() && tool_runs() > runs; }, 15.0));
}

// A poll of an idle line wakes the import, which finds nothing new in the log and no copy made
// since: it writes nothing (a GET writes nothing).
TEST_F(PrintLogRoute, AnImportThatFindsNothingNewWritesNothing) {
  add_copy("job-1", "Mugs", "Mug", "2024-05-02 07:59:00");
  set_log({{101, "2024-05-02T08:00:02Z", "Starting print of Mug, total 2 passes, R-Speed 60"}});
  auto log = app().service<PrintLog>();
  ASSERT_EQ(log->ingest()["prints"], 1);
  auto stored = [&] {
    auto conn = app().db.connect();
    Json all = Json::object();
    for (const char* table : {"db_meta", "hmi_log", "hmi_prints", "hmi_copies_seen"})
      all[table] = conn.query(std::string("SELECT * FROM ") + table + " ORDER BY 1");
    return all.dump();
  };
  const std::string before = stored();
  const double asked = util::steady_seconds();
  const int runs = tool_runs();
  // The route asks for a run once the last one is five seconds old; the run ends after the tool's.
  ASSERT_TRUE(test::eventually([&] {
    get("/api/print-log");
    const auto age = log->seconds_since_run();
    return tool_runs() > runs && age && *age < util::steady_seconds() - asked;
  }, 20.0));
  EXPECT_EQ(stored(), before);
}

TEST(PrintLogBounds, LocalDaysAndOffsets) {
  test::TimeZoneForTest zone("Europe/Berlin");
  EXPECT_EQ(utc_bound("2024-05-01"), "2024-04-30T22:00:00.000000Z");
  EXPECT_EQ(utc_bound("2024-05-01", true), "2024-05-01T22:00:00.000000Z");
  EXPECT_EQ(utc_bound("2024-01-01"), "2023-12-31T23:00:00.000000Z");
  EXPECT_EQ(utc_bound("2024-05-01T10:00:00Z"), "2024-05-01T10:00:00.000000Z");
  EXPECT_EQ(utc_bound("2024-05-01T10:00:00+02:00"), "2024-05-01T08:00:00.000000Z");
  EXPECT_EQ(utc_bound("2024-05-01T10:00:00"), "2024-05-01T08:00:00.000000Z");
  EXPECT_EQ(utc_bound(" 2024-05-01 10:00:00.5 "), "2024-05-01T08:00:00.500000Z");
  EXPECT_EQ(utc_bound("2024-02-30"), std::nullopt);
  EXPECT_EQ(utc_bound("yesterday"), std::nullopt);
  EXPECT_EQ(utc_bound(""), std::nullopt);
}

}  // namespace
}  // namespace tollmark::hmi
