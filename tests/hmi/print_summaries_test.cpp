// Print counts and summaries over a real job database: a job's clean and stopped prints, print
// time, ink and cost, and the same figures over the printed jobs of its part and artwork family.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/schema.hpp"
#include "hmi/print_summaries.hpp"
#include "support/test_app.hpp"

namespace tollmark::hmi {
namespace {

// Writes jobs and prints straight into a fresh database and calls the summary functions directly,
// with no HTTP and no import in between. Black is priced in usd alone, so one job's ink figure
// leads to one predictable cost.
class PrintSummaries : public ::testing::Test {
 protected:
  void SetUp() override {
    db::init_db(app());
    // Black at 100 per litre in usd: 1 ml of black costs 0.1.
    app().settings.set("ink_prices", Json::parse(R"({"usd": {"black": 100, "white": 0}, "eur": {"black": 0}})"));
    app().settings.set("ink_currency", "usd");
  }
  core::App& app() { return ta_.app(); }

  // A job; `black_ml` > 0 gives it ink figures (corrected black only), 0 leaves it unparsed.
  void add_job(const std::string& id, const Json& category, const std::string& filename, double black_ml = 0) {
    core::Connection conn = app().db.open();
    conn.execute(
        "INSERT INTO jobs (id, timestamp, filename, category, isi_parsed, ink_total_corrected, ink_black_corrected) "
        "VALUES (?, '2026-01-01 10:00:00', ?, ?, ?, ?, ?)",
        {id, filename, category, black_ml > 0 ? 1 : 0, black_ml, black_ml});
  }
  void add_print(const Json& job_id, const std::string& ended, const std::string& start_utc, const Json& duration) {
    core::Connection conn = app().db.open();
    // Gives each print a record id of its own, starting at 101, so that tests never have to choose
    // one.
    ++record_;
    conn.execute(
        "INSERT INTO hmi_prints (start_record_id, cycle_record_id, start_utc, duration_s, isi_name, ended, job_id) "
        "VALUES (?, ?, ?, ?, 'Mug', ?, ?)",
        {record_, record_, start_utc, duration, ended, job_id});
  }
  void add_prints(const std::string& job_id, int clean, int stopped = 0) {
    // Clean prints take 10 s each and start one second apart from 10:00:00, so the last of four
    // starts at 10:00:03. Stopped ones take 5 s and start an hour earlier, which keeps them from
    // being the latest print.
    for (int i = 0; i < clean; ++i) add_print(job_id, "clean", "2026-01-02T10:00:0" + std::to_string(i) + ".000000Z", 10.0);
    for (int i = 0; i < stopped; ++i) add_print(job_id, "stopped", "2026-01-02T09:00:00.000000Z", 5.0);
  }
  // The jobs as the job table holds them, in the order given.
  Json job_rows(const std::vector<std::string>& ids) {
    core::Connection conn = app().db.open();
    Json out = Json::array();
    // value() throws for an id that is not in the table, so a mistyped id ends the test instead of
    // passing a null record on.
    for (const auto& id : ids) out.push_back(conn.query_one("SELECT * FROM jobs WHERE id = ?", {id}).value());
    return out;
  }
  Json summaries(const std::vector<std::string>& ids) { return print_summaries(app(), job_rows(ids)); }

  test::TestApp ta_;
  int64_t record_ = 100;
};

TEST_F(PrintSummaries, EmptyListOpensNoDatabase) {
  // The folder does not exist, so opening the database fails. The second call below proves that,
  // which makes the first call's empty result evidence that it never tried.
  app().db.set_path(ta_.base_dir() / "missing" / "folder" / "jobs.db");
  EXPECT_EQ(print_summaries(app(), Json::array()), Json::object());
  EXPECT_THROW(print_summaries(app(), Json::array({Json{{"id", "a"}}})), core::DbError);
}

// Only "clean" counts as printed and only "stopped" as stopped, but the time covers every linked
// row that has a duration: 100.004 + 50 + 20 + 1.5 = 171.504, shown as 171.5. The last print is
// the latest clean one, even though rows with other end states start later.
TEST_F(PrintSummaries, CountsByEndState) {
  add_job("a", "Mugs", "Mug.pdf", 1.0);
  add_print("a", "clean", "2026-01-02T10:00:00.000000Z", 100.004);
  add_print("a", "clean", "2026-01-02T11:30:00.500000Z", 50.0);
  add_print("a", "stopped", "2026-01-02T12:00:00.000000Z", 20.0);
  add_print("a", "open", "2026-01-02T13:00:00.000000Z", nullptr);
  add_print("a", "restart", "2026-01-02T14:00:00.000000Z", 1.5);
  add_print(nullptr, "clean", "2026-01-02T15:00:00.000000Z", 99.0);  // linked to no job
  const Json s = summaries({"a"})["a"];
  // Comparing the text also pins the order of the keys and the form of the numbers, such as 2.0
  // and not 2.
  EXPECT_EQ(util::py_dumps(s),
            R"({"printed": 2, "stopped": 1, "last_printed": "2026-01-02T11:30:00.500000Z", "print_seconds": 171.5, )"
            R"("ink_ml_printed": 2.0, "cost_printed": 0.2, "currency": "usd", )"
            R"("artwork": {"printed": 2, "stopped": 1, "last_printed": "2026-01-02T11:30:00.500000Z", )"
            R"("print_seconds": 171.5, "ink_ml_printed": 2.0, "cost_printed": 0.2, "currency": "usd"}})");
}

// Tells zero from unknown: a job with ink figures and no prints has used 0.0 ml, while one without
// figures has null. Cost needs both ink figures and a priced currency; the currency depends on the
// prices alone.
TEST_F(PrintSummaries, JobWithoutPrintRows) {
  add_job("inked", "Mugs", "Cup.pdf", 1.0);
  add_job("plain", "Mugs", "Plate.pdf");
  struct Case {
    const char* name;
    const char* id;
    bool priced;
    Json ink, cost, currency;
  };
  const Case cases[] = {
      {"ink figures, priced", "inked", true, 0.0, 0.0, "usd"},
      {"ink figures, no priced currency", "inked", false, 0.0, nullptr, nullptr},
      {"no ink figures, priced", "plain", true, nullptr, nullptr, "usd"},
      {"no ink figures, no priced currency", "plain", false, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole price setting from SetUp, so eur is gone too, and a price of 0 leaves usd
    // unpriced.
    app().settings.set("ink_prices", Json::parse(c.priced ? R"({"usd": {"black": 100}})" : R"({"usd": {"black": 0}})"));
    const Json s = summaries({c.id})[c.id];
    EXPECT_EQ(s["printed"], 0);
    EXPECT_EQ(s["stopped"], 0);
    EXPECT_TRUE(s["last_printed"].is_null());
    // Compared as text, because Json equality would accept an integer 0 for 0.0.
    EXPECT_EQ(s["print_seconds"].dump(), "0.0");
    EXPECT_EQ(s["ink_ml_printed"], c.ink);
    EXPECT_EQ(s["cost_printed"], c.cost);
    EXPECT_EQ(s["currency"], c.currency);
    // No other job of the artwork was printed: the artwork's ink and cost follow the job's own.
    EXPECT_EQ(s["artwork"]["printed"], 0);
    EXPECT_EQ(s["artwork"]["ink_ml_printed"], c.ink);
    EXPECT_EQ(s["artwork"]["cost_printed"], c.cost);
    EXPECT_EQ(s["artwork"]["currency"], c.currency);
  }
}

// Stopped prints add their time, 2 x 5 s, but no ink and no last print. The ink is 0.0 and not
// null because the job does have ink figures.
TEST_F(PrintSummaries, OnlyStoppedPrints) {
  add_job("s", "Mugs", "Mug.pdf", 1.0);
  add_prints("s", 0, 2);
  const Json s = summaries({"s"})["s"];
  EXPECT_EQ(s["printed"], 0);
  EXPECT_EQ(s["stopped"], 2);
  EXPECT_TRUE(s["last_printed"].is_null());
  EXPECT_EQ(s["ink_ml_printed"].dump(), "0.0");
  EXPECT_EQ(s["print_seconds"], 10.0);
}

// Ink keeps three decimals and cost four, rounded after multiplying: 3 x 1.23456 = 3.70368 gives
// 3.704, and 3 x 0.123456 = 0.370368 gives 0.3704. Rounding each print first would give 3.705 and
// 0.3705.
TEST_F(PrintSummaries, RoundsInkAndCost) {
  add_job("r", "Mugs", "Mug.pdf", 1.23456);  // 0.123456 per print at 100 per litre
  add_prints("r", 3);
  const Json s = summaries({"r"})["r"];
  EXPECT_EQ(s["ink_ml_printed"], 3.704);
  EXPECT_EQ(s["cost_printed"], 0.3704);
}

TEST_F(PrintSummaries, NoPricedCurrency) {
  app().settings.set("ink_prices", Json::parse(R"({"usd": {"black": 0}, "eur": {}})"));
  add_job("n", "Mugs", "Mug.pdf", 1.0);
  add_prints("n", 2);
  const Json s = summaries({"n"})["n"];
  EXPECT_EQ(s["ink_ml_printed"], 2.0);
  // The keys must be present with a null value, for the job itself and for its artwork; ink is
  // still reported, since it needs no price.
  for (const Json* v : {&s, &s["artwork"]}) {
    EXPECT_TRUE((*v)["cost_printed"].is_null());
    EXPECT_TRUE((*v).contains("currency"));
    EXPECT_TRUE((*v)["currency"].is_null());
  }
}

// Mug_v1, Mug_v2 and Mug_v4 in "Mugs" form one family. The same artwork name in another part, or
// another name in the same part, stays outside it.
TEST_F(PrintSummaries, ArtworkFamilyWithinOnePart) {
  add_job("v1", "Mugs", "Mug_v1.pdf", 1.0);
  add_job("v2", "Mugs", "Mug_v2.pdf", 2.0);
  add_job("other_part", "Tumblers", "Mug_v3.pdf", 1.0);
  add_job("other_art", "Mugs", "Plate.pdf", 1.0);
  // A null and an empty category count as the same missing part, so the two Bowl jobs belong
  // together.
  add_job("none1", nullptr, "Bowl.pdf", 1.0);
  add_job("none2", "", "Bowl_v2.pdf", 1.0);
  add_job("unprinted", "Mugs", "Mug_v4.pdf", 1.0);
  add_prints("v1", 2, 1);
  // Inserted newest first, so the expected last print has to come from the largest time and not
  // from the row added last.
  add_print("v2", "clean", "2026-03-01T08:00:00.000000Z", 1.0);
  add_print("v2", "clean", "2026-02-01T08:00:00.000000Z", 1.0);
  add_print("v2", "clean", "2026-01-01T08:00:00.000000Z", 1.0);
  // With 7 and 11 prints, a job wrongly taken into the Mug family would push its count from 5 to
  // 12 or 16.
  add_prints("other_part", 7);
  add_prints("other_art", 11);
  add_prints("none1", 1);
  add_prints("none2", 4);
  // none2 is left out of the list, yet its 4 prints are expected in none1's artwork: family
  // members are found in the database, not among the records passed in.
  const Json all = summaries({"v1", "v2", "none1", "unprinted"});
  struct Case {
    const char* id;
    int printed, art_printed, art_stopped;
    double art_ink;
    const char* art_last;
  };
  // The Mug family has 2 + 3 = 5 clean prints and 2 x 1 ml + 3 x 2 ml = 8 ml. The job that was
  // never printed shows the same artwork figures beside its own zero.
  const Case cases[] = {
      {"v1", 2, 5, 1, 2.0 + 6.0, "2026-03-01T08:00:00.000000Z"},
      {"v2", 3, 5, 1, 8.0, "2026-03-01T08:00:00.000000Z"},
      {"none1", 1, 5, 0, 5.0, "2026-01-02T10:00:03.000000Z"},  // jobs without a part form one of their own
      {"unprinted", 0, 5, 1, 8.0, "2026-03-01T08:00:00.000000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Json& s = all[c.id];
    EXPECT_EQ(s["printed"], c.printed);
    EXPECT_EQ(s["artwork"]["printed"], c.art_printed);
    EXPECT_EQ(s["artwork"]["stopped"], c.art_stopped);
    EXPECT_DOUBLE_EQ(s["artwork"]["ink_ml_printed"].get<double>(), c.art_ink);
    EXPECT_EQ(s["artwork"]["last_printed"], c.art_last);
    EXPECT_FALSE(s["artwork"].contains("artwork"));
  }
  // Members that were only looked up for the artwork figures get no entry of their own.
  EXPECT_EQ(all.size(), 4u);
}

// The listed job is also a member of its own family and must be counted once: 4 x 0.5 ml = 2.0 ml,
// at 0.05 per print 0.2.
TEST_F(PrintSummaries, ListedJobAloneInItsArtwork) {
  add_job("solo", "Mugs", "Solo.pdf", 0.5);
  add_prints("solo", 4);
  const Json s = summaries({"solo"})["solo"];
  EXPECT_EQ(s["printed"], 4);
  EXPECT_EQ(s["artwork"]["printed"], 4);
  EXPECT_EQ(s["artwork"]["ink_ml_printed"], 2.0);
  EXPECT_EQ(s["artwork"]["cost_printed"], 0.2);
}

// "Mug (2).pdf" belongs to the same artwork as "Mug.pdf". The removed job's 2 prints still count
// there, which gives 3 together with the new job's one.
TEST_F(PrintSummaries, RemovedMembersCountAndOwnFiguresComeFromTheCallersRecord) {
  add_job("old", "Mugs", "Mug.pdf", 1.0);
  add_job("new", "Mugs", "Mug (2).pdf", 1.0);
  add_prints("old", 2);
  add_prints("new", 1);
  {
    core::Connection conn = app().db.open();
    conn.execute("UPDATE jobs SET removed_at = '2026-02-01 08:00:00' WHERE id = 'old'");
  }
  Json jobs = job_rows({"new"});
  // Changes only the record in memory; the row in the table still has its ink figures.
  jobs[0]["isi_parsed"] = 0;  // the caller's record says the ripped file is not read yet
  const Json s = print_summaries(app(), jobs)["new"];
  EXPECT_EQ(s["printed"], 1);
  EXPECT_TRUE(s["ink_ml_printed"].is_null());
  EXPECT_EQ(s["artwork"]["printed"], 3);
  EXPECT_EQ(s["artwork"]["ink_ml_printed"], 3.0);  // the members' figures come from the job table
}

// Without an id there is no key to file a summary under, so such a record must neither throw nor
// leave an entry.
TEST_F(PrintSummaries, RecordsWithoutIdAreSkipped) {
  add_job("a", "Mugs", "Mug.pdf");
  Json jobs = job_rows({"a"});
  jobs.push_back(Json{{"filename", "x.pdf"}});
  const Json out = print_summaries(app(), jobs);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_TRUE(out.contains("a"));
}

// 0.125 is exact in binary and therefore a true tie, which goes to the even 0.12. 2.675 is stored
// slightly below its written value, so it becomes 2.67 without being a tie.
TEST_F(PrintSummaries, CountsRoundPrintTimeHalfToEven) {
  add_job("a", "Mugs", "A.pdf");
  add_job("b", "Mugs", "B.pdf");
  add_print("a", "clean", "2026-01-01T00:00:00.000000Z", 0.125);
  add_print("b", "clean", "2026-01-01T00:00:00.000000Z", 2.675);
  core::Connection conn = app().db.open();
  // An id without prints is absent from the counts, whereas print_summaries gives such a job an
  // entry with zeros.
  const Json counts = print_counts(conn, {"a", "b", "nobody"});
  EXPECT_EQ(counts["a"]["print_seconds"], 0.12);
  EXPECT_EQ(counts["b"]["print_seconds"], 2.67);
  EXPECT_FALSE(counts.contains("nobody"));
}

// Callback for sqlite3_trace_v2: for SQLITE_TRACE_STMT the third argument is the statement about
// to run. Its number of parameters tells how many ids went into that query.
int count_statements(unsigned, void* ctx, void* stmt, void*) {
  auto* seen = static_cast<std::vector<int>*>(ctx);
  seen->push_back(sqlite3_bind_parameter_count(static_cast<sqlite3_stmt*>(stmt)));
  return 0;
}

TEST_F(PrintSummaries, CountsGoInChunksOf500) {
  core::Connection conn = app().db.open();
  std::vector<Json> ids;
  // One id more than a chunk holds, so a second statement with a single parameter has to follow.
  for (int i = 0; i < 501; ++i) ids.push_back("job" + std::to_string(i));
  std::vector<int> seen;
  sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, count_statements, &seen);
  EXPECT_EQ(print_counts(conn, ids), Json::object());
  EXPECT_EQ(seen, (std::vector<int>{500, 1}));
  seen.clear();
  // With no ids, no statement may run at all.
  EXPECT_EQ(print_counts(conn, {}), Json::object());
  EXPECT_TRUE(seen.empty());
}

TEST(SumSummaries, Cases) {
  // Each record has one stopped print, so the stopped total equals the number of records added.
  auto rec = [](int printed, double secs, Json last, Json ink, Json cost, Json currency) {
    return Json{{"printed", printed}, {"stopped", 1},   {"last_printed", last}, {"print_seconds", secs},
                {"ink_ml_printed", ink}, {"cost_printed", cost}, {"currency", currency}};
  };
  // An empty sum keeps 0.0 for the time but null for ink and cost, as nothing is known about them.
  EXPECT_EQ(util::py_dumps(sum_summaries({})),
            R"({"printed": 0, "stopped": 0, "last_printed": null, "print_seconds": 0.0, "ink_ml_printed": null, )"
            R"("cost_printed": null, "currency": null})");
  // Null ink and cost are passed over instead of making the sum null, and a null or empty time
  // cannot become the last print. The costs are added without regard to their currencies; the
  // result names usd, which comes before eur and jpy in the list.
  const Json s = sum_summaries({rec(1, 0.005, "2026-01-02T00:00:00.000000Z", nullptr, nullptr, nullptr),
                                rec(2, 0.005, nullptr, 0.0005, 0.00005, "usd"),
                                rec(3, 1.0, "2026-01-03T00:00:00.000000Z", 0.0005, 0.00005, "eur"),
                                rec(4, 1.0, "", nullptr, nullptr, "jpy")});
  EXPECT_EQ(s["printed"], 10);
  EXPECT_EQ(s["stopped"], 4);
  EXPECT_EQ(s["last_printed"], "2026-01-03T00:00:00.000000Z");
  // Rounded after every addition: 0.005 gives 0.01 (stored just above), 0.015 back to 0.01 (stored below).
  EXPECT_EQ(s["print_seconds"], 2.01);
  // Rounding after each addition shows here: 0.0005 becomes 0.001, and 0.0015 becomes 0.002, where
  // a single rounding at the end would give 0.001. The cost goes the same way one decimal further,
  // from 0.0001 to 0.0002.
  EXPECT_EQ(s["ink_ml_printed"], 0.002);
  EXPECT_EQ(s["cost_printed"], 0.0002);
  EXPECT_EQ(s["currency"], "usd");
}

}  // namespace
}  // namespace tollmark::hmi
