// The print-log import through a fake `wevtutil`: first run, nothing new, completion of an open
// print, a cleared Application log, a rules upgrade, failed runs and retried linking.
#include <gtest/gtest.h>

#include "hmi/print_log.hpp"
#include "print_log_fixture.hpp"
#include "support/eventually.hpp"

namespace tollmark::hmi {
namespace {

using test_support::Entry;

class PrintLogIngest : public test_support::PrintLogTest {
 protected:
  std::vector<Entry> mug_print() {
    return {{101, "2024-05-01T08:00:00.1Z", "Print Cycle Started"},
            {102, "2024-05-01T08:00:01Z", "ISINote: image height = 152.4"},
            {103, "2024-05-01T08:00:02Z", "Starting print of Mug, total 8 passes, R-Speed 120.5"},
            {104, "2024-05-01T08:00:03Z", "Print Started:"}};
  }
};

TEST_F(PrintLogIngest, FirstRunStoresLinksAndLaterRunsCompleteTheOpenPrint) {
  add_copy("mug1", "Mugs", "Mug", "2024-04-30 10:00:00");
  set_log(mug_print());
  PrintLog log(app());

  Json r = log.ingest();
  EXPECT_EQ(r, Json({{"available", true}, {"new", 4}, {"prints", 1}}));
  EXPECT_EQ(count("hmi_log"), 4);
  Json p = print_row(103);
  EXPECT_EQ(p["ended"], "open");
  EXPECT_EQ(p["start_utc"], "2024-05-01T08:00:03.000000Z");
  EXPECT_EQ(p["image_height"], 152.4);
  EXPECT_EQ(p["job_id"], "mug1");
  EXPECT_EQ(p["part"], "Mugs");
  EXPECT_EQ(p["hmi_part"], "Mugs");
  EXPECT_TRUE(p["recipe_snapshot_id"].is_null());  // not live: no snapshot
  EXPECT_EQ(meta_value("print_log_bookmark"), Json("104"));
  EXPECT_EQ(meta_value("print_log_rules"), Json("2"));
  EXPECT_EQ(meta_value("print_log_reparse_from"), Json("101"));
  EXPECT_TRUE(log.last_run());
  EXPECT_FALSE(log.last_error());

  // Nothing new: the bookmark entry comes back and is dropped.
  r = log.ingest();
  EXPECT_EQ(r["new"], 0);
  EXPECT_EQ(count("hmi_log"), 4);

  // The print completes later: its row is updated, its link kept.
  auto entries = mug_print();
  entries.push_back({105, "2024-05-01T08:01:40Z", "Print complete: 95.2 sec"});
  set_log(entries);
  r = log.ingest();
  EXPECT_EQ(r, Json({{"available", true}, {"new", 1}, {"prints", 0}}));
  const Json done = print_row(103);
  EXPECT_EQ(done["id"], p["id"]);
  EXPECT_EQ(done["ended"], "clean");
  EXPECT_EQ(done["duration_s"], 95.2);
  EXPECT_EQ(done["job_id"], "mug1");
  EXPECT_EQ(count("hmi_prints"), 1);
  // The query asks for the entries from the bookmark on, built from the number alone.
  const std::string queries = test::read_text(tools_.path() / "queries");
  EXPECT_NE(queries.find("/q:*[System[Provider[@Name='Tarnel'] and (EventRecordID > 103)]]"), std::string::npos) << queries;

  // The prints show in the job list.
  web::load_translations(app());
  ta_.start();
  auto res = ta_.client()->Get("/api/jobs/mug1");
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body)["prints"]["printed"], 1) << res->body;
}

TEST_F(PrintLogIngest, ClearedApplicationLogIsStoredAboveTheOldEntries) {
  set_log(mug_print());
  PrintLog log(app());
  log.ingest();
  set_log({{1, "2024-06-01T09:00:00Z", "Print Cycle Started"},
           {2, "2024-06-01T09:00:01Z", "Starting print of Pen, total 2 passes, R-Speed 60"},
           {3, "2024-06-01T09:00:05Z", "Print complete: 4 sec"}});
  const Json r = log.ingest();
  EXPECT_EQ(r, Json({{"available", true}, {"new", 3}, {"prints", 1}}));
  EXPECT_EQ(meta_value("print_log_id_offset"), Json("104"));
  EXPECT_EQ(meta_value("print_log_bookmark"), Json("3"));
  EXPECT_EQ(count("hmi_log"), 7);
  EXPECT_EQ(print_row(106)["ended"], "clean");
  EXPECT_EQ(print_row(103)["ended"], "open");

  // The bookmark entry present with another time: started over again.
  set_log({{1, "2024-07-01T09:00:00Z", "Print Cycle Started"}, {2, "2024-07-01T09:00:01Z", "x"},
           {3, "2024-07-01T09:00:02Z", "y"}});
  log.ingest();
  EXPECT_EQ(meta_value("print_log_id_offset"), Json("107"));
  EXPECT_EQ(count("hmi_log"), 10);
}

TEST_F(PrintLogIngest, OldestEntriesDroppedIsNoRestart) {
  set_log(mug_print());
  PrintLog log(app());
  log.ingest();
  set_log({{105, "2024-05-01T08:01:40Z", "Print complete: 95.2 sec"}, {106, "2024-05-01T08:02:00Z", "z"}});
  EXPECT_EQ(log.ingest()["new"], 2);
  EXPECT_FALSE(meta_value("print_log_id_offset"));
  EXPECT_EQ(print_row(103)["ended"], "clean");
}

TEST_F(PrintLogIngest, RulesUpgradeAssemblesEverythingAgainOnce) {
  set_log(mug_print());
  PrintLog log(app());
  log.ingest();
  {
    auto conn = app().db.connect();
    conn.execute("UPDATE db_meta SET value = '1' WHERE key = 'print_log_rules'");
    conn.execute("UPDATE db_meta SET value = '999' WHERE key = 'print_log_reparse_from'");
    conn.execute("UPDATE hmi_prints SET ended = 'stale'");
  }
  EXPECT_EQ(log.ingest()["prints"], 0);
  EXPECT_EQ(print_row(103)["ended"], "open");
  EXPECT_EQ(meta_value("print_log_rules"), Json("2"));
  EXPECT_EQ(count("hmi_prints"), 1);
}

TEST_F(PrintLogIngest, FailedDatabasePhaseChangesNothingAndTheRerunStoresEachEntryOnce) {
  set_log(mug_print());
  {
    auto conn = app().db.connect();
    conn.exec("CREATE TRIGGER no_prints BEFORE INSERT ON hmi_prints BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }
  PrintLog log(app());
  EXPECT_THROW(log.ingest(), core::DbError);
  EXPECT_EQ(count("hmi_log"), 0);
  EXPECT_FALSE(meta_value("print_log_bookmark"));
  EXPECT_FALSE(log.last_run());
  {
    auto conn = app().db.connect();
    conn.exec("DROP TRIGGER no_prints");
  }
  EXPECT_EQ(log.ingest(), Json({{"available", true}, {"new", 4}, {"prints", 1}}));
  EXPECT_EQ(count("hmi_log"), 4);
  EXPECT_EQ(count("hmi_prints"), 1);
}

TEST_F(PrintLogIngest, PrintWhoseLinkingFailedIsLinkedByTheNextRun) {
  add_copy("mug1", "Mugs", "Mug", "2024-04-30 10:00:00");
  set_log(mug_print());
  {
    auto conn = app().db.connect();
    conn.exec("ALTER TABLE job_artifacts RENAME TO job_artifacts_away");
  }
  PrintLog log(app());
  EXPECT_EQ(log.ingest()["prints"], 1);
  EXPECT_TRUE(print_row(103)["job_id"].is_null());
  EXPECT_EQ(meta_value("print_log_link_pending"), Json("[103]"));
  {
    auto conn = app().db.connect();
    conn.exec("ALTER TABLE job_artifacts_away RENAME TO job_artifacts");
  }
  log.ingest();
  EXPECT_EQ(print_row(103)["job_id"], "mug1");
  EXPECT_FALSE(meta_value("print_log_link_pending"));
}

// A run that ends after its prints are stored and before they are linked (the program killed, here
// a run whose linking and its record of what is left both fail) must leave them to the next run.
TEST_F(PrintLogIngest, PrintOfARunEndedBeforeItsLinkingIsLinkedByTheNextRun) {
  add_copy("mug1", "Mugs", "Mug", "2024-04-30 10:00:00");
  set_log(mug_print());
  {
    auto conn = app().db.connect();
    conn.exec("ALTER TABLE job_artifacts RENAME TO job_artifacts_away");
    for (const char* when : {"INSERT", "UPDATE"})
      conn.exec(std::string("CREATE TRIGGER no_pending_") + when + " BEFORE " + when +
                " ON db_meta WHEN NEW.key = 'print_log_link_pending' BEGIN SELECT RAISE(ABORT, 'gone'); END");
  }
  PrintLog log(app());
  EXPECT_ANY_THROW(log.ingest());
  {
    auto conn = app().db.connect();
    conn.exec("DROP TRIGGER no_pending_INSERT");
    conn.exec("DROP TRIGGER no_pending_UPDATE");
    conn.exec("ALTER TABLE job_artifacts_away RENAME TO job_artifacts");
  }
  log.ingest();
  EXPECT_EQ(print_row(103)["job_id"], "mug1");
  EXPECT_EQ(count("hmi_prints"), 1);
  EXPECT_FALSE(meta_value("print_log_link_pending"));
}

TEST_F(PrintLogIngest, ToolFailuresLeaveEverythingAndSayWhy) {
  set_mode("fail");
  PrintLog log(app());
  EXPECT_EQ(log.ingest(), Json({{"available", false}, {"new", 0}, {"prints", 0}}));
  EXPECT_EQ(log.last_error(), "wevtutil exit 5");
  EXPECT_FALSE(log.last_run());

  set_mode("hang");
  PrintLog quick(app(), 0.5);
  EXPECT_EQ(quick.ingest()["available"], false);
  ASSERT_TRUE(quick.last_error());
  EXPECT_EQ(quick.last_error()->rfind("wevtutil: ", 0), 0u);

  set_mode("utf16");
  set_log(mug_print());
  EXPECT_EQ(log.ingest(), Json({{"available", true}, {"new", 4}, {"prints", 1}}));
  EXPECT_FALSE(log.last_error());
}


// The PrintLogIngest thread: runs at once, again after its interval, and keeps running through a
// failed run (which it reports as the last error until a clean run).
TEST_F(PrintLogIngest, WorkerRunsAtOnceRepeatsAndOutlivesAFailedRun) {
  add_copy("mug1", "Mugs", "Mug", "2024-04-30 10:00:00");
  set_log(mug_print());
  PrintLog log(app(), 5.0, 0.02);
  ASSERT_TRUE(log.start());
  EXPECT_FALSE(log.start());
  ASSERT_TRUE(test::eventually([&] { return count("hmi_log") == 4; }));
  EXPECT_TRUE(test::eventually([&] { return log.last_run().has_value(); }));

  {
    auto conn = app().db.connect();
    conn.exec("ALTER TABLE hmi_prints RENAME TO hmi_prints_away");
  }
  auto entries = mug_print();
  entries.push_back({105, "2024-05-01T08:01:40Z", "Print complete: 95.2 sec"});
  set_log(entries);
  ASSERT_TRUE(test::eventually([&] { return log.last_error().has_value(); }));
  {
    auto conn = app().db.connect();
    conn.exec("ALTER TABLE hmi_prints_away RENAME TO hmi_prints");
  }
  EXPECT_TRUE(test::eventually([&] { return print_row(103).value("ended", "") == "clean"; }));
  EXPECT_TRUE(test::eventually([&] { return !log.last_error(); }));
  EXPECT_EQ(print_row(103)["job_id"], "mug1");
  app().stop_workers();
}

TEST(PrintLogRetry, PauseDoublesFromTheFirstUpToItsCap) {
  const std::pair<int, double> cases[] = {{0, 0.0}, {1, 5.0}, {2, 10.0}, {3, 20.0}, {6, 160.0}, {7, 300.0}, {40, 300.0}};
  for (const auto& [failures, pause] : cases) EXPECT_EQ(print_log_retry_delay(failures), pause) << failures;
  EXPECT_EQ(print_log_retry_delay(3, 0.5), 2.0);
}

// A wake starts the thread on request; a failing tool is tried again after each pause, and the
// first run that reads the log ends the failures.
TEST_F(PrintLogIngest, WakeStartsTheThreadAndAFailingToolIsRetried) {
  set_mode("fail");
  PrintLog log(app(), 5.0, 3600.0, 0.01);
  log.wake();
  ASSERT_TRUE(test::eventually([&] { return log.failures() == 1; }));
  EXPECT_EQ(log.last_error(), "wevtutil exit 5");
  ASSERT_TRUE(test::eventually([&] {
    log.wake();
    return log.failures() >= 3;
  }));
  set_mode("");
  set_log(mug_print());
  ASSERT_TRUE(test::eventually([&] {
    log.wake();
    return count("hmi_log") == 4 && log.failures() == 0;
  }));
  EXPECT_FALSE(log.last_error());
  EXPECT_FALSE(log.start());  // one thread
}

}  // namespace
}  // namespace tollmark::hmi
