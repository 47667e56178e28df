// The job texts the job list keeps between requests: through HTTP on a real job database, a change
// of a job's records or rows shows in the next list, whichever job the changed rowid belonged to
// when the text was kept.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "db/artifacts.hpp"
#include "db/records_fixture.hpp"

namespace tollmark::jobs {
namespace {

class KeptJobTexts : public test::ServedRecordsTest {
 protected:
  // The listed jobs are those of the database, newest first, each with its records as the
  // database holds them (read without any cache).
  void expect_current(const Json& reply) {
    std::vector<std::string> ids, stored_ids;
    for (const auto& job : reply["jobs"]) ids.push_back(job["id"].get<std::string>());
    auto conn = db::get_db(app());
    auto st = conn.prepare("SELECT id FROM jobs ORDER BY timestamp DESC");
    while (st.step()) stored_ids.emplace_back(st.get_bytes(0));
    EXPECT_EQ(ids, stored_ids);
    const auto stored = db::db_get_artifacts_for_jobs(app(), ids);
    for (const auto& job : reply["jobs"]) {
      const std::string id = job["id"].get<std::string>();
      auto it = stored.find(id);
      EXPECT_EQ(job["artifacts"], it == stored.end() ? Json::array() : it->second) << "job " << id;
    }
  }

  // The record ids a listed job shows.
  std::set<std::string> shown_records(const Json& reply, const std::string& job_id) {
    std::set<std::string> out;
    for (const auto& job : reply["jobs"])
      if (job["id"] == job_id)
        for (const auto& a : job["artifacts"]) out.insert(a.value("id", ""));
    return out;
  }

  int64_t scalar(const std::string& sql, const std::vector<core::Value>& params = {}) {
    return db::get_db(app()).scalar(sql, params)->get<int64_t>();
  }
  void exec(const std::string& sql, const std::vector<core::Value>& params = {}) {
    db::get_db(app()).execute(sql, params);
  }
  void add_job(const std::string& id, int minute) {
    insert_job({{"id", id}, {"timestamp", "2026-03-01 10:" + std::to_string(10 + minute) + ":00"},
                {"filename", id + ".pdf"}});
  }
  void add_record(const std::string& id, const std::string& job_id, const std::string& role) {
    insert_artifact({{"id", id}, {"job_id", job_id}, {"role", role}, {"status", "ready"}});
  }
};

TEST_F(KeptJobTexts, AChangedRecordShowsInTheNextListWhicheverJobItsRowidWasUnder) {
  // Jobs a, b, c (c newest), two records each.
  for (const auto& [id, minute] : std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 2}, {"c", 3}}) {
    add_job(id, minute);
    add_record(id + "-src", id, "source_pdf");
    add_record(id + "-isi", id, "isi");
  }
  int serial = 0;
  struct Case {
    const char* what;
    std::function<void()> prepare;  // before the texts are kept
    std::function<void()> change;
    std::function<void(const Json&)> check;  // besides every job being current
  } cases[] = {
      {"a record deleted", [&] { add_record("a-late", "a", "hmi_copy"); },
       [&] { exec("DELETE FROM job_artifacts WHERE id = 'a-late'"); },
       [&](const Json& reply) { EXPECT_EQ(shown_records(reply, "a"), (std::set<std::string>{"a-src", "a-isi"})); }},
      {"a record deleted and its rowid taken by another job's", [&] { add_record("a-late", "a", "hmi_copy"); },
       [&] {
         const int64_t rowid = scalar("SELECT rowid FROM job_artifacts WHERE id = 'a-late'");
         ASSERT_EQ(rowid, scalar("SELECT MAX(rowid) FROM job_artifacts"));
         exec("DELETE FROM job_artifacts WHERE id = 'a-late'");
         add_record("b-late", "b", "hmi_copy");
         ASSERT_EQ(scalar("SELECT rowid FROM job_artifacts WHERE id = 'b-late'"), rowid);  // the same rowid, now b's
       },
       [&](const Json& reply) {
         EXPECT_EQ(shown_records(reply, "a"), (std::set<std::string>{"a-src", "a-isi"}));
         EXPECT_EQ(shown_records(reply, "b"), (std::set<std::string>{"b-src", "b-isi", "b-late"}));
       }},
      {"a record updated", [] {},
       [&] { exec("UPDATE job_artifacts SET status = 'failed', error = 'jammed' WHERE id = 'c-isi'"); },
       [&](const Json& reply) {
         for (const auto& job : reply["jobs"])
           for (const auto& a : job["artifacts"])
             if (a.value("id", "") == "c-isi") {
               EXPECT_EQ(a.value("error", ""), "jammed");
             }
       }},
      {"a record moved to another job", [] {}, [&] { exec("UPDATE job_artifacts SET job_id = 'b' WHERE id = 'c-src'"); },
       [&](const Json& reply) { EXPECT_EQ(shown_records(reply, "c"), (std::set<std::string>{"c-isi"})); }},
      {"a job deleted and its row's rowid taken by a new job",
       [&] {
         add_job("z", 8);
         add_record("z-src", "z", "source_pdf");
       },
       [&] {
         const int64_t rowid = scalar("SELECT rowid FROM jobs WHERE id = 'z'");
         ASSERT_EQ(rowid, scalar("SELECT MAX(rowid) FROM jobs"));
         exec("DELETE FROM job_artifacts WHERE job_id = 'z'");
         exec("DELETE FROM jobs WHERE id = 'z'");
         add_job("y" + std::to_string(++serial), 9);
         ASSERT_EQ(scalar("SELECT rowid FROM jobs WHERE id = ?", {"y" + std::to_string(serial)}), rowid);
       },
       [](const Json&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    // Built once, then served from the kept texts.
    expect_current(list());
    expect_current(list());
    c.change();
    const Json reply = list();
    expect_current(reply);
    c.check(reply);
    // The texts built again are kept and served as they are.
    expect_current(list());
  }
}

}  // namespace
}  // namespace tollmark::jobs
