// The artifact records of the job list, kept between requests: through HTTP on a real job
// database, every writer's change shows in the next list, and the records of the jobs it did not
// change are kept.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/services.hpp"
#include "db/artifacts.hpp"
#include "db/records_fixture.hpp"

namespace tollmark::db {
namespace {

class RenderedArtifactsList : public test::ServedRecordsTest {
 protected:
  // The list with every job's text built again (a settings change): every listed job's records
  // are asked of the cache.
  Json whole_list() {
    app().settings.set("test_unrelated_setting", ++bumps_);
    return list();
  }

  // Each listed job's records as the list shows them match the database's, read without any cache.
  void expect_current(const Json& reply) {
    std::vector<std::string> ids;
    for (const auto& job : reply["jobs"]) ids.push_back(job["id"].get<std::string>());
    ASSERT_FALSE(ids.empty());
    const auto stored = db_get_artifacts_for_jobs(app(), ids);
    for (const auto& job : reply["jobs"]) {
      const std::string id = job["id"].get<std::string>();
      auto it = stored.find(id);
      EXPECT_EQ(job["artifacts"], it == stored.end() ? Json::array() : it->second) << "job " << id;
    }
  }

  int64_t rowid_of(const std::string& artifact_id) {
    return count("SELECT rowid FROM job_artifacts WHERE id = ?", {artifact_id});
  }
  int64_t count(const std::string& sql, const std::vector<core::Value>& params = {}) {
    return get_db(app()).scalar(sql, params)->get<int64_t>();
  }
  void exec(const std::string& sql, const std::vector<core::Value>& params = {}) {
    get_db(app()).execute(sql, params);
  }

  int bumps_ = 0;
};

constexpr size_t LISTED = 6;
const std::set<std::string> ALL = {"a", "b", "c", "d", "e", "f"};

TEST_F(RenderedArtifactsList, EveryWriterShowsInTheNextListAndOtherJobsStayKept) {
  // Jobs a..f (a newest); f has no records.
  for (const auto& [id, minute] : std::vector<std::pair<std::string, int>>{
           {"a", 6}, {"b", 5}, {"c", 4}, {"d", 3}, {"e", 2}, {"f", 1}}) {
    insert_job({{"id", id}, {"timestamp", "2026-03-01 10:0" + std::to_string(minute) + ":00"},
                {"filename", id + ".pdf"}});
    if (id == "f") continue;
    insert_artifact({{"id", id + "-src"}, {"job_id", id}, {"role", "source_pdf"}, {"status", "ready"},
                     {"actual_path", "/art/" + id + ".pdf"}});
    insert_artifact({{"id", id + "-isi"}, {"job_id", id}, {"role", "isi"}, {"status", "parsed"}});
  }

  struct Case {
    const char* what;
    std::function<void()> change;
    std::set<std::string> changed;  // the listed jobs whose records are read again
  } cases[] = {
      {"a step recorded",
       [&] {
         ArtifactUpdate u;
         u.status = "copied";
         u.error = "late";
         db_update_artifact(app(), "b", "isi", 1, u);
       },
       {"b"}},
      {"a new record of a job",
       [&] {
         ArtifactUpdate u;
         u.status = "failed";
         db_update_artifact(app(), "c", "hmi_copy", 1, u);
       },
       {"c"}},
      {"the first record of a job that had none",
       [&] {
         ArtifactUpdate u;
         u.status = "found";
         db_update_artifact(app(), "f", "source_pdf", 2, u);
       },
       {"f"}},
      {"a path moved as a job's edit moves it",
       [&] {
         exec("UPDATE job_artifacts SET actual_path = ? WHERE job_id = ? AND actual_path = ?",
              {"/moved/a.pdf", "a", "/art/a.pdf"});
       },
       {"a"}},
      {"a checksum as the ripped-file lookup stores it",
       [&] {
         exec("UPDATE job_artifacts SET content_sha256 = ? WHERE job_id = ? AND role = 'isi' AND page_num = ?",
              {"beef", "e", 1});
       },
       {"e"}},
      {"a job's records deleted as a job's delete does",
       [&] { exec("DELETE FROM job_artifacts WHERE job_id IN (?, ?)", {"d", "zz-not-there"}); },
       {"d"}},
      {"a record moved to another job", [&] { exec("UPDATE job_artifacts SET job_id = 'e' WHERE id = 'a-isi'"); },
       {"a", "e"}},
      {"a record deleted and its rowid taken by another job's",
       [&] {
         const int64_t last = count("SELECT MAX(rowid) FROM job_artifacts");
         const std::string owner = get_db(app()).scalar("SELECT job_id FROM job_artifacts WHERE rowid = ?", {last})
                                       ->get<std::string>();
         ASSERT_EQ(owner, "f");
         exec("DELETE FROM job_artifacts WHERE rowid = ?", {last});
         insert_artifact({{"id", "b-late"}, {"job_id", "b"}, {"role", "hmi_copy"}, {"status", "pending"}});
         ASSERT_EQ(rowid_of("b-late"), last);  // the same rowid, now of another job
       },
       {"b", "f"}},
      {"a change rolled back",
       [&] {
         auto conn = get_db(app());
         core::Transaction tx(conn);
         conn.execute("UPDATE job_artifacts SET status = 'gone' WHERE job_id = 'c'");
       },
       {}},
      {"a change of the table's layout",
       [&] { exec("ALTER TABLE job_artifacts ADD COLUMN test_extra TEXT DEFAULT 'x'"); }, ALL},
      {"the file's content replaced", [&] { app().db.begin_replacement(); }, ALL},
  };

  // Records are kept for at most a second from their reading. Every kept record was read at or
  // after the last list that read them all; while that is less than a second ago none can have
  // aged out, and the counts say exactly what a change dropped (a host slow enough to take longer
  // read some again, rightly, and is not counted).
  auto all_read_at = std::chrono::steady_clock::now();
  expect_current(whole_list());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto asked_at = std::chrono::steady_clock::now();
    const RenderedArtifactsCounts first = rendered_artifacts_counts();
    whole_list();  // every listed job's records kept
    const RenderedArtifactsCounts before = rendered_artifacts_counts();
    if (before.read - first.read == LISTED) all_read_at = asked_at;
    c.change();
    Json reply = whole_list();
    const RenderedArtifactsCounts after = rendered_artifacts_counts();
    ASSERT_EQ(reply["jobs"].size(), LISTED);
    expect_current(reply);
    if (std::chrono::steady_clock::now() - all_read_at < RENDERED_ARTIFACTS_MAX_AGE) {
      EXPECT_EQ(after.read - before.read, c.changed.size());
      EXPECT_EQ(after.kept - before.kept, LISTED - c.changed.size());
      EXPECT_EQ(after.cleared - before.cleared, c.changed == ALL ? 1u : 0u);
    }
    // The next list, where only the changed jobs' texts are built again, shows the same.
    expect_current(list());
  }
}

// The list right after one job's records changed, its other texts kept: only that job's records
// are read again, and they are the new ones.
TEST_F(RenderedArtifactsList, OneJobsNewRecordsShowWithoutReadingTheOthers) {
  for (int i = 0; i < 8; ++i) {
    const std::string id = "j" + std::to_string(i);
    insert_job({{"id", id}, {"timestamp", "2026-03-01 10:0" + std::to_string(i) + ":00"}, {"filename", id + ".pdf"}});
    insert_artifact({{"job_id", id}, {"role", "isi"}, {"status", "found"}});
  }
  const auto kept_at = std::chrono::steady_clock::now();  // before the reading: no record is older
  list();
  const RenderedArtifactsCounts before = rendered_artifacts_counts();
  ArtifactUpdate u;
  u.status = "parsed";
  db_update_artifact(app(), "j3", "isi", 1, u);
  Json reply = list();
  expect_current(reply);
  const RenderedArtifactsCounts after = rendered_artifacts_counts();
  if (std::chrono::steady_clock::now() - kept_at < RENDERED_ARTIFACTS_MAX_AGE) {
    EXPECT_EQ(after.read - before.read, 1u);
    EXPECT_EQ(after.cleared, before.cleared);
  }
  // A list of all eight texts built again reads none of the records.
  const RenderedArtifactsCounts again = rendered_artifacts_counts();
  expect_current(whole_list());
  const RenderedArtifactsCounts whole = rendered_artifacts_counts();
  if (std::chrono::steady_clock::now() - kept_at < RENDERED_ARTIFACTS_MAX_AGE) {
    EXPECT_EQ(whole.kept - again.kept, 8u);
    EXPECT_EQ(whole.read, again.read);
  }
}

}  // namespace
}  // namespace tollmark::db
