/*
 * Drives db_update_artifact, which inserts or updates the row for one job, role and page, and then
 * the functions that read jobs and artifacts back. The tests follow a row through its statuses and
 * check which stamps, names and meta keys survive an update. They also cover what a finished copy
 * sets off elsewhere: an adopted job is retired and the landing hook is called.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "db/artifacts.hpp"
#include "db/records_fixture.hpp"

namespace tollmark::db {
namespace {

using test::RecordsTest;

class Artifacts : public RecordsTest {
 protected:
  // Gives a null Json when no such row exists.
  Json artifact(const std::string& job, const std::string& role, int64_t page = 1) {
    auto conn = get_db(app());
    return conn.query_one("SELECT * FROM job_artifacts WHERE job_id = ? AND role = ? AND page_num = ?",
                          {job, role, page})
        .value_or(Json());
  }
  // Moves the stamps already written into the past and leaves empty ones empty. Stamps written
  // within the same second would look alike, so without this a rewritten stamp could pass for a
  // kept one. The two values differ by a second, so they can't be mistaken for each other.
  void age_stamps(const std::string& job) {
    auto conn = get_db(app());
    conn.execute(
        "UPDATE job_artifacts SET first_seen_at = CASE first_seen_at WHEN '' THEN '' ELSE '2000-01-01 00:00:00' END, "
        "ready_at = CASE ready_at WHEN '' THEN '' ELSE '2000-01-01 00:00:01' END WHERE job_id = ?",
        {job});
  }
};

TEST_F(Artifacts, InsertWithoutStatusIsPendingWithoutStamps) {
  ArtifactUpdate u;
  u.actual_path = "/out/Card-2.isi";
  db_update_artifact(app(), "j1", "isi", 1, u);
  Json a = artifact("j1", "isi");
  EXPECT_EQ(a["status"], "pending");
  // No expected name was given, so the base comes from the actual path: Card-2.isi loses its
  // extension and its -2.
  EXPECT_EQ(a["expected_base"], "Card");
  EXPECT_EQ(a["expected_name"], "");
  EXPECT_EQ(a["first_seen_at"], "");
  EXPECT_EQ(a["ready_at"], "");
  EXPECT_EQ(a["copied_at"], "");
  EXPECT_EQ(a["meta_json"], "{}");
  EXPECT_EQ(a["id"].get<std::string>().size(), 12u);
}

TEST_F(Artifacts, StampsAreWrittenOnceEach) {
  ArtifactUpdate copied;
  copied.status = "copied";
  db_update_artifact(app(), "j1", "hmi_copy", 1, copied);
  Json a = artifact("j1", "hmi_copy");
  EXPECT_FALSE(a["copied_at"].get<std::string>().empty());
  // A row that starts out as copied skips the earlier statuses, so the one update fills the three
  // stamps with the same time.
  EXPECT_EQ(a["first_seen_at"], a["ready_at"]);
  EXPECT_EQ(a["ready_at"], a["copied_at"]);

  ArtifactUpdate found;
  found.status = "found";
  db_update_artifact(app(), "j2", "isi", 1, found);
  age_stamps("j2");
  ArtifactUpdate parsed;
  parsed.status = "parsed";
  // Parsed has to fill ready_at and leave the aged first_seen_at as it is.
  db_update_artifact(app(), "j2", "isi", 1, parsed);
  a = artifact("j2", "isi");
  EXPECT_EQ(a["first_seen_at"], "2000-01-01 00:00:00");
  EXPECT_NE(a["ready_at"], "2000-01-01 00:00:01");
  EXPECT_EQ(a["copied_at"], "");
  age_stamps("j2");
  // Both earlier stamps now hold their aged values; copied may add its own stamp but must not
  // touch them.
  db_update_artifact(app(), "j2", "isi", 1, copied);
  a = artifact("j2", "isi");
  EXPECT_EQ(a["first_seen_at"], "2000-01-01 00:00:00");
  EXPECT_EQ(a["ready_at"], "2000-01-01 00:00:01");
  EXPECT_FALSE(a["copied_at"].get<std::string>().empty());
  EXPECT_EQ(a["status"], "copied");

  ArtifactUpdate failed;
  failed.status = "failed";
  failed.error = "no_folder|Part has no folder";
  db_update_artifact(app(), "j3", "hmi_copy", 1, failed);
  a = artifact("j3", "hmi_copy");
  EXPECT_EQ(a["first_seen_at"], "");
  EXPECT_EQ(a["copied_at"], "");
  // A field left unset keeps what is stored, so the error outlives this change of status. An empty
  // string is a value of its own, and the clear below uses it to wipe the error while the status
  // stays.
  ArtifactUpdate status_only;
  status_only.status = "source_missing";
  db_update_artifact(app(), "j3", "hmi_copy", 1, status_only);
  EXPECT_EQ(artifact("j3", "hmi_copy")["error"], "no_folder|Part has no folder");
  ArtifactUpdate clear;
  clear.error = "";
  db_update_artifact(app(), "j3", "hmi_copy", 1, clear);
  a = artifact("j3", "hmi_copy");
  EXPECT_EQ(a["error"], "");
  EXPECT_EQ(a["status"], "source_missing");
}

TEST_F(Artifacts, UpdateWithoutFieldsOnlyTouchesUpdatedAt) {
  insert_artifact({{"job_id", "j1"}, {"role", "isi"}, {"page_num", 1}, {"status", "found"},
                   {"expected_name", "Card.isi"}, {"expected_base", "Card"}, {"actual_path", "/x"}});
  Json before = artifact("j1", "isi");
  db_update_artifact(app(), "j1", "isi", 1, ArtifactUpdate{});
  Json after = artifact("j1", "isi");
  EXPECT_NE(after["updated_at"], before["updated_at"]);
  // The seeded row has a fixed updated_at, so the write had to change it. With that one column
  // evened out, the comparison covers the rest of the row.
  after["updated_at"] = before["updated_at"];
  EXPECT_EQ(after, before);

  ArtifactUpdate named;
  named.expected_name = "Other-3.isi";
  // An expected name wins over the actual path when the base is derived: Other, not Ignored.
  named.actual_path = "/elsewhere/Ignored.isi";
  db_update_artifact(app(), "j1", "isi", 1, named);
  EXPECT_EQ(artifact("j1", "isi")["expected_base"], "Other");
}

TEST_F(Artifacts, MetaMergesShallowlyOverWhatIsStored) {
  // Stored text that is not a JSON object counts as empty. Merging stops at the top level: for the
  // same key, {"y": 2} replaces {"x": 1} whole, while b stays.
  struct Case {
    const char* name;
    const char* stored;
    Json given;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"empty text", "", {{"a", 1}}, {{"a", 1}}},
      {"a list", "[1, 2]", {{"a", 1}}, {{"a", 1}}},
      {"unreadable", "{not json", {{"a", 1}}, {{"a", 1}}},
      {"another key", R"({"b": {"x": 1}})", {{"a", 1}}, {{"b", {{"x", 1}}}, {"a", 1}}},
      {"same key", R"({"a": {"x": 1}, "b": 2})", {{"a", {{"y", 2}}}}, {{"a", {{"y", 2}}}, {"b", 2}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A job of its own for each case, m0 to m4, keeps the rows apart.
    std::string job = "m" + std::to_string(n++);
    insert_artifact({{"job_id", job}, {"role", "hmi_copy"}, {"page_num", 1}, {"status", "failed"}, {"meta_json", c.stored}});
    ArtifactUpdate u;
    u.meta = c.given;
    db_update_artifact(app(), job, "hmi_copy", 1, u);
    EXPECT_EQ(Json::parse(artifact(job, "hmi_copy")["meta_json"].get<std::string>()), c.expected);
  }
}

TEST_F(Artifacts, ConcurrentWritersNeitherDuplicateRowsNorLoseMetaKeys) {
  constexpr int THREADS = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    // The threads race to create the same row and then to extend its meta. If reading the stored
    // meta and writing it back were not one step, a writer could overwrite a key just added by
    // another; k0 to k7 must be there at the end. The index is captured by value because the loop
    // goes on changing it.
    threads.emplace_back([this, i] {
      ArtifactUpdate u;
      u.status = "failed";
      u.meta = Json{{"k" + std::to_string(i), i}};
      db_update_artifact(app(), "busy", "hmi_copy", 2, u);
    });
  }
  for (auto& t : threads) t.join();
  auto conn = get_db(app());
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM job_artifacts WHERE job_id = 'busy'")->get<int64_t>(), 1);
  Json meta = Json::parse(artifact("busy", "hmi_copy", 2)["meta_json"].get<std::string>());
  EXPECT_EQ(meta.size(), static_cast<size_t>(THREADS));
}

TEST_F(Artifacts, CopiedCopyRetiresAdoptedJobAndFiresLandingOnFirstPageOnly) {
  insert_job({{"id", "adopt"}, {"adopted", 1}, {"adopted_state", "active"}, {"adopted_path", "/hmi/P/Card.isi"},
              {"isi_path", "/hmi/P/Card.isi"}});
  std::vector<std::string> landed;
  // The hook holds a reference to landed, so no update may fire it after this test's body has
  // ended.
  app().service<ArtifactLandingHook>()->set([&landed](const std::string& id) { landed.push_back(id); });

  ArtifactUpdate u;
  u.status = "copied";
  u.actual_path = "/hmi/P/Card.isi";
  // The path equals the adopted job's, so that job gives way even on page 2, but the landing waits
  // for page 1.
  db_update_artifact(app(), "own", "hmi_copy", 2, u);
  Json row = job_row("adopt");
  EXPECT_EQ(row["adopted_state"], "replaced");
  EXPECT_EQ(row["isi_path"], "");
  EXPECT_TRUE(landed.empty());

  db_update_artifact(app(), "own", "hmi_copy", 1, u);
  EXPECT_EQ(landed, std::vector<std::string>{"own"});

  // Page 1 again, but without a path: the hook must stay silent.
  ArtifactUpdate no_path;
  no_path.status = "copied";
  db_update_artifact(app(), "own2", "hmi_copy", 1, no_path);
  EXPECT_EQ(landed.size(), 1u);
}

TEST_F(Artifacts, ReadsOfJobsAndArtifacts) {
  EXPECT_TRUE(db_get_artifacts_for_jobs(app(), {}).empty());
  insert_job({{"id", "a"}, {"category", "Mugs"}, {"preset_name", "Gloss"}});
  insert_job({{"id", "b"}});
  for (const char* role : {"source_pdf", "onyx_pdf", "isi", "hmi_copy"})
    for (int page : {2, 1}) insert_artifact({{"job_id", "a"}, {"role", role}, {"page_num", page}});
  // The repeated id must not double the rows: four roles on two pages give 8. A job without
  // artifacts has no entry at all.
  auto map = db_get_artifacts_for_jobs(app(), {"a", "b", "a"});
  EXPECT_EQ(map.count("b"), 0u);
  ASSERT_EQ(map["a"].size(), 8u);
  std::vector<std::string> order;
  for (const auto& r : map["a"]) order.push_back(std::to_string(r["page_num"].get<int>()) + r["role"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"1hmi_copy", "1isi", "1onyx_pdf", "1source_pdf", "2hmi_copy", "2isi",
                                             "2onyx_pdf", "2source_pdf"}));

  EXPECT_EQ(db_get_job_category(app(), "a"), "Mugs");
  EXPECT_EQ(db_get_job_preset_name(app(), "a"), "Gloss");
  EXPECT_EQ(db_get_job_category(app(), "nope"), "");
  EXPECT_EQ(db_get_job_preset_name(app(), "nope"), "");
  EXPECT_FALSE(db_get_job(app(), "nope"));
  EXPECT_EQ((*db_get_job(app(), "a"))["category"], "Mugs");
  db_update_notes(app(), "a", "rush");
  db_update_notes(app(), "nope", "x");
  EXPECT_EQ(job_row("a")["notes"], "rush");
}

// SQLite limits how many values one statement can bind, so a long id list has to be split. 1203 is
// no round number, which makes a dropped last chunk likely to show in the count.
TEST_F(Artifacts, ManyJobsAreReadInChunks) {
  std::vector<std::string> ids;
  {
    auto conn = get_db(app());
    // One transaction spares a commit per row, and the block ends it and its connection before the
    // read.
    core::Transaction tx(conn);
    for (int i = 0; i < 1203; ++i) {
      ids.push_back("c" + std::to_string(i));
      conn.execute("INSERT INTO job_artifacts (id, job_id, role, created_at, updated_at) VALUES (?, ?, 'isi', '', '')",
                   {ids.back(), ids.back()});
    }
    tx.commit();
  }
  EXPECT_EQ(db_get_artifacts_for_jobs(app(), ids).size(), 1203u);
}

}  // namespace
}  // namespace tollmark::db
