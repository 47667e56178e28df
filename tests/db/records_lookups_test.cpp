/*
 * Ties ripped .isi file names back to the jobs that expect them, and works out the next scan code,
 * both from rows the tests insert. The first group asks which job a name belongs to and whether a
 * file found at startup still needs rescuing. The second inserts coded jobs one after another and
 * relies on later rows counting as newer. Rows pile up within a test, so the order of inserts and
 * checks matters.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "db/expected_isi.hpp"
#include "db/records_fixture.hpp"
#include "db/scan_codes.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::db {
namespace {

using test::RecordsTest;

class ExpectedIsi : public RecordsTest {
 protected:
  // job_fields is a copy, so setting the id here leaves the caller's object alone. status and page
  // go to the artifact; a job's own status is passed inside job_fields.
  void expect(const std::string& job, const std::string& base, const std::string& created, Json job_fields = Json::object(),
              const std::string& status = "pending", int64_t page = 1) {
    job_fields["id"] = job;
    insert_job(job_fields);
    insert_artifact({{"job_id", job}, {"role", "isi"}, {"page_num", page}, {"expected_base", base},
                     {"status", status}, {"created_at", created}});
  }
};

TEST_F(ExpectedIsi, KeysOfNamesAndBases) {
  struct Case {
    const char* in;
    const char* key;
  };
  // The key drops the folder, an .isi ending in either case and a page suffix: Card-12.isi gives
  // Card. Other dots stay, so Card.v2 is not cut.
  for (const Case& c : std::vector<Case>{{"Card.isi", "Card"},
                                         {"Card-12.isi", "Card"},
                                         {"Card.ISI", "Card"},
                                         {"C:\\out\\Card-1.isi", "Card"},
                                         {"/out/Card.isi", "Card"},
                                         {"Card", "Card"},
                                         {"Card.v2", "Card.v2"},
                                         {"Label 2.5in", "Label 2.5in"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(expected_isi_key(c.in), c.key);
  }
}

TEST_F(ExpectedIsi, FindPrefersResolutionThenNewest) {
  auto none = db_find_job_by_expected_isi(app(), "Nobody.isi");
  EXPECT_FALSE(none.job_id);
  EXPECT_EQ(none.split_page_count, 1);
  EXPECT_FALSE(none.page_num);

  // The zeros stored for split_page_count and page_num must both be read back as 1.
  expect("old", "Mug", "2026-01-01 10:00:00", {{"resolution", "624x600"}, {"split_page_count", 0}}, "pending", 0);
  expect("new", "Mug", "2026-01-01 11:00:00", {{"resolution", "780x750"}, {"split_page_count", 3}}, "pending", 2);
  // This job and the next are newer than the live ones and have the resolution asked for, so they
  // would win if status or removed_at were ignored.
  expect("failed", "Mug", "2026-01-01 12:00:00", {{"resolution", "624x600"}, {"status", "failed"}});
  expect("removed", "Mug", "2026-01-01 13:00:00", {{"resolution", "624x600"}, {"removed_at", "2026-01-02 00:00:00"}});

  auto by_res = db_find_job_by_expected_isi(app(), "Mug-4.isi", "624x600");
  EXPECT_EQ(by_res.job_id, "old");
  EXPECT_EQ(by_res.split_page_count, 1);
  EXPECT_EQ(by_res.page_num, 1);
  // No live job has 1247x900. Resolution only ranks the matches and does not filter them, so the
  // newest live job is returned.
  auto newest = db_find_job_by_expected_isi(app(), "Mug", "1247x900");
  EXPECT_EQ(newest.job_id, "new");
  EXPECT_EQ(newest.split_page_count, 3);
  EXPECT_EQ(newest.page_num, 2);
  EXPECT_EQ(db_find_job_by_expected_isi(app(), "Mug.isi").job_id, "new");
}

TEST_F(ExpectedIsi, EmptyRemovedAtIsLiveAndDottedBaseMatches) {
  expect("j", "Label 2.5in", "2026-01-01 10:00:00", {{"removed_at", ""}});
  EXPECT_EQ(db_find_job_by_expected_isi(app(), "Label 2.5in").job_id, "j");
  EXPECT_EQ(db_find_job_by_expected_isi(app(), "Label 2.5in-3.isi").job_id, "j");
}

TEST_F(ExpectedIsi, StartupRescue) {
  test::TempDir dir;
  auto unreadable = test::write_file(dir / "Cup.isi", "not a ripped file");
  EXPECT_FALSE(db_should_rescue_startup_isi(app(), "Cup", unreadable));

  // Artifacts already parsed or copied wait for no file; only the found one added below turns the
  // answer to true.
  expect("done", "Cup", "2026-01-01 10:00:00", Json::object(), "parsed");
  expect("copied", "Cup", "2026-01-01 10:00:01", Json::object(), "copied");
  EXPECT_FALSE(db_should_rescue_startup_isi(app(), "Cup", unreadable));
  expect("waiting", "Cup", "2026-01-01 10:00:02", {{"resolution", "624x600"}}, "found");
  EXPECT_TRUE(db_should_rescue_startup_isi(app(), "Cup", unreadable));

  // Here a job already names this exact path, which outweighs the job still waiting.
  expect("owner", "Cup", "2026-01-01 09:00:00", {{"isi_path", unreadable.string()}}, "parsed");
  EXPECT_FALSE(db_should_rescue_startup_isi(app(), "Cup", unreadable));
  auto other = test::write_file(dir / "Cup-2.isi", "x");
  EXPECT_TRUE(db_should_rescue_startup_isi(app(), "Cup", other));
  expect("split", "Cup", "2026-01-01 08:00:00", {{"split_isi_paths", Json::array({other.string()}).dump()}}, "parsed");
  EXPECT_FALSE(db_should_rescue_startup_isi(app(), "Cup", other));
}

class ScanCodes : public RecordsTest {
 protected:
  int n_ = 0;
  void coded(const std::string& code) { insert_job({{"id", "s" + std::to_string(n_++)}, {"scan_code", code}}); }
};

TEST_F(ScanCodes, NextCodeFromNewestRows) {
  EXPECT_EQ(db_next_scan_code(app()), "TM00001");
  coded("TM00007");
  coded("TM00012");
  coded("TM00009");
  coded("");
  // The highest number counts, not the latest: 12 gives TM00013 although TM00009 came after it.
  EXPECT_EQ(db_next_scan_code(app()), "TM00013");
  coded("TM00015");
  coded(R"([{"page": 1, "code": "TM00020", "file": "a"}, {"page": 2, "code": "TM00021", "file": "b"}, "TM00003"])");
  EXPECT_EQ(db_next_scan_code(app()), "TM00022");
  // Five digits are a minimum width, so 99999 is followed by TM100000.
  coded("TM99999");
  EXPECT_EQ(db_next_scan_code(app()), "TM100000");
  // None of these three is a valid code; reading the last one would give TM500001.
  coded("TM999999x");
  coded("[not json TM200000");
  coded("tm500000");
  EXPECT_EQ(db_next_scan_code(app()), "TM100000");
}

TEST_F(ScanCodes, OnlyTheFiftyNewestCodedRowsCount) {
  coded("TM90000");
  for (int i = 0; i < SCAN_CODE_ROWS; ++i) coded("TM00002");
  EXPECT_EQ(db_next_scan_code(app()), "TM00003");
}

TEST_F(ScanCodes, TwoTakersNeverGetOneCode) {
  insert_job({{"id", "a"}});
  insert_job({{"id", "b"}});
  std::mutex mu;
  std::vector<std::string> codes;
  auto taker = [&](const std::string& job) {
    for (int i = 0; i < 10; ++i) {
      // The callback stores the code on the job before the next one is worked out.
      std::string code = db_take_scan_code(app(), [&](const std::string& c) {
        auto conn = get_db(app());
        conn.execute("UPDATE jobs SET scan_code = ? WHERE id = ?", {c, job});
      });
      std::lock_guard lock(mu);
      codes.push_back(code);
    }
  };
  std::thread t1(taker, "a"), t2(taker, "b");
  t1.join();
  t2.join();
  EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), codes.size());
}

}  // namespace
}  // namespace tollmark::db
