// Artwork versions: grouping of a part's jobs and the three version routes.
#include "jobs/part_routes/artwork_versions.hpp"

#include <gtest/gtest.h>

#include "db/file_library.hpp"
#include "jobs/jobs_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::jobs {
namespace {

class ArtworkVersions : public test::JobsRouteTest {
 protected:
  void SetUp() override {
    JobsRouteTest::SetUp();
    serve();
  }
  // A file stored in the library with this content; returns its library path.
  std::string stored(const std::string& content, const std::string& name) {
    return db::library_put(app(), test::write_file(src_.path() / name, content).string(), name);
  }
  void job(const std::string& id, const std::string& filename, const std::string& ts,
           const Json& more = Json::object()) {
    Json row{{"id", id}, {"filename", filename}, {"timestamp", ts}, {"category", "Mugs"}};
    for (auto it = more.begin(); it != more.end(); ++it) row[it.key()] = it.value();
    insert_job(row);
  }
  test::TempDir src_;
};

TEST_F(ArtworkVersions, VersionsShareTheLibraryObjectWhateverTheirNames) {
  const std::string same = stored("artwork one", "Mug_v2.pdf");
  const std::string other = stored("artwork two", "Mug_v3.pdf");
  job("a", "Mug_v2.pdf", "2026-01-01 10:00:00", {{"source_path", same}});
  job("b", "Mug_v3.pdf", "2026-01-02 10:00:00", {{"source_path", same}});  // same content: same version
  job("c", "Mug_v3.pdf", "2026-01-03 10:00:00", {{"source_path", other}, {"isi_path", "x.isi"}});
  job("d", "Mug copy.pdf", "2026-01-04 10:00:00", {{"removed_at", "2026-01-05 10:00:00"}});
  job("e", "Cap.pdf", "2026-01-04 10:00:00");

  auto r = call("GET", "/api/jobs/b/versions");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["family_key"], "mug");
  EXPECT_EQ(r.body["family_name"], "Mug");
  EXPECT_EQ(r.body["current_version_index"], 1);
  ASSERT_EQ(r.body["versions"].size(), 2u);
  const Json& v1 = r.body["versions"][0];
  EXPECT_EQ(v1["filename"], "Mug_v2.pdf");
  EXPECT_EQ(v1["first_seen"], "2026-01-01 10:00:00");
  ASSERT_EQ(v1["rips"].size(), 2u);
  EXPECT_EQ(v1["rips"][0]["job_id"], "b");
  for (const char* key : {"resolution", "preset_name", "isi_count", "state", "stalled", "prints"})
    EXPECT_TRUE(v1["rips"][0].contains(key)) << key;
  EXPECT_EQ(r.body["versions"][1]["rips"][0]["isi_count"], 1);

  EXPECT_EQ(call("GET", "/api/jobs/d/versions").status, 404);  // removed
  EXPECT_EQ(call("GET", "/api/jobs/none/versions").body["error"], t("err_job_not_found"));

  // The rips route finds a removed job; it has no version index and does not count.
  auto rips = call("GET", "/api/jobs/d/artwork-rips");
  ASSERT_EQ(rips.status, 200);
  std::vector<std::string> ids;
  for (const auto& rip : rips.body["rips"]) ids.push_back(rip["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"d", "c", "b", "a"}));
  EXPECT_TRUE(rips.body["rips"][0]["version_index"].is_null());
  EXPECT_EQ(rips.body["rips"][1]["version_index"], 2);
  EXPECT_EQ(rips.body["rips"][1]["family_key"], "mug");
  EXPECT_TRUE(rips.body["rips"][1]["pipeline"].is_object());
  EXPECT_EQ(rips.body["version_count"], 2);
  EXPECT_EQ(rips.body["family_name"], "Mug");
}

TEST_F(ArtworkVersions, OrderOfVersionsAndTheirNames) {
  // Same second: the lower rank first, then the lower-cased name; an unreadable time first of all.
  job("a", "Box_v3.pdf", "2026-01-01 10:00:00");
  job("b", "Box_v2.pdf", "2026-01-01 10:00:00");
  job("c", "box_2.pdf", "2026-01-01 10:00:00", {{"original_path", "C:\\Art\\other.pdf"}});
  job("d", "Box final.pdf", "not a time");
  auto r = call("GET", "/api/jobs/a/versions");
  std::vector<std::string> names;
  for (const auto& v : r.body["versions"]) names.push_back(v["filename"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"Box final.pdf", "box_2.pdf", "Box_v2.pdf", "Box_v3.pdf"}));
  EXPECT_EQ(r.body["current_version_index"], 4);
  EXPECT_EQ(r.body["family_name"], "box");  // named after the lowest-ranked version, box_2

  // Marks-only names form one family with an empty name.
  job("m1", "_7.pdf", "2026-01-01 10:00:00");
  job("m2", "_8.pdf", "2026-01-02 10:00:00");
  auto marks = call("GET", "/api/jobs/m1/versions");
  EXPECT_EQ(marks.body["family_key"], "");
  EXPECT_EQ(marks.body["family_name"], "");
  EXPECT_EQ(marks.body["versions"].size(), 2u);
  EXPECT_EQ(call("GET", "/api/jobs/m1/artwork-rips").body["family_name"], "_7.pdf");
}

TEST_F(ArtworkVersions, TopFamiliesCountLiveSubmittedJobsPerPart) {
  job("m1", "Mug.pdf", "2026-01-01 10:00:00");
  job("m2", "Mug_v2.pdf", "2026-01-02 10:00:00");
  job("m3", "Mug_v2.pdf", "2026-01-03 10:00:00");
  job("c1", "Cap.pdf", "2026-01-01 10:00:00", {{"category", "Caps"}});
  job("c2", "Cap_v2.pdf", "2026-01-02 10:00:00", {{"category", "Caps"}});
  job("c3", "Cap_v3.pdf", "2026-01-03 10:00:00", {{"category", "Caps"}});
  job("c4", "Cap_v4.pdf", "2026-01-04 10:00:00", {{"category", "Caps"}, {"adopted", 1}});
  job("c5", "Cap_v5.pdf", "2026-01-05 10:00:00", {{"category", "Caps"}, {"removed_at", "2026-01-06 10:00:00"}});
  job("x1", "Mug_v9.pdf", "2026-01-01 10:00:00", {{"category", "Caps"}});  // another part's family
  job("s1", "Solo.pdf", "2026-01-01 10:00:00");

  const Json expected =
      Json::array({Json{{"family_name", "Cap"}, {"category", "Caps"}, {"versions", 3}, {"rips", 3}, {"job_id", "c3"}},
                   Json{{"family_name", "Mug"}, {"category", "Mugs"}, {"versions", 2}, {"rips", 3}, {"job_id", "m3"}}});
  struct Case {
    const char* query;
    size_t count;
  } cases[] = {{"", 2}, {"?limit=abc", 2}, {"?limit=1", 1}, {"?limit=0", 0}, {"?limit=-3", 0}, {"?limit=99", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = call("GET", std::string("/api/versions/top") + c.query);
    ASSERT_EQ(r.status, 200);
    Json want = Json::array();
    for (size_t i = 0; i < c.count; ++i) want.push_back(expected[i]);
    EXPECT_EQ(r.body["families"], want);
  }

  // A job deleted through the program shows in the very next reply: Cap keeps two versions with
  // two rips and falls behind Mug.
  ASSERT_EQ(call("GET", "/api/versions/top").body["families"], expected);
  ASSERT_EQ(call("DELETE", "/api/jobs/c3").status, 200);
  auto r = call("GET", "/api/versions/top");
  ASSERT_EQ(r.body["families"].size(), 2u);
  EXPECT_EQ(r.body["families"][0]["family_name"], "Mug");
  EXPECT_EQ(r.body["families"][1], (Json{{"family_name", "Cap"}, {"category", "Caps"}, {"versions", 2},
                                         {"rips", 2}, {"job_id", "c2"}}));
  // And a job added: Mug's third version.
  job("m4", "Mug_v3.pdf", "2026-01-04 10:00:00");
  r = call("GET", "/api/versions/top");
  EXPECT_EQ(r.body["families"][0]["versions"], 3);
  EXPECT_EQ(r.body["families"][0]["job_id"], "m4");
}

// The kept families are brought up to date from the rows each commit changed: after every kind of
// change the reply equals the families worked out afresh from the table (rows in rowid order).
TEST_F(ArtworkVersions, TopFamiliesFollowEveryChangeLikeAFreshReading) {
  const auto fresh = [this] {
    auto conn = db::get_db(app());
    Json jobs = Json::array();
    for (auto& r : conn.query("SELECT * FROM jobs WHERE (removed_at IS NULL OR removed_at = '') AND adopted = 0 "
                              "ORDER BY rowid"))
      jobs.push_back(std::move(r));
    return top_artwork_families(app(), jobs, 100);
  };
  // Three parts of three families each, two or three versions of one or two rips: many ties.
  int n = 0;
  for (const char* part : {"Mugs", "Caps", "Bottles"})
    for (const char* family : {"Lion", "Tiger", "Bear"})
      for (int v = 1; v <= 2 + (n % 2); ++v)
        for (int rip = 0; rip <= (v + n) % 2; ++rip, ++n)
          job("j" + std::to_string(n), std::string(family) + "_v" + std::to_string(v) + ".pdf",
              "2026-01-01 10:" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ":00", {{"category", part}});
  const std::string content = stored("the same artwork", "Lion_v9.pdf");
  ASSERT_EQ(call("GET", "/api/versions/top?limit=100").body["families"], fresh());

  struct Change {
    const char* what;
    std::string sql;
    std::vector<core::Value> params;
  } changes[] = {
      {"a new version", "INSERT INTO jobs (id, timestamp, filename, category) VALUES ('n1', '2026-02-01 10:00:00', "
                        "'Bear_v4.pdf', 'Mugs')", {}},
      {"a file name", "UPDATE jobs SET filename = 'Tiger_v5.pdf' WHERE id = 'j1'", {}},
      {"a part", "UPDATE jobs SET category = 'Caps' WHERE id = 'j2'", {}},
      {"removed", "UPDATE jobs SET removed_at = '2026-02-02 10:00:00' WHERE id = 'j4'", {}},
      {"back", "UPDATE jobs SET removed_at = '' WHERE id = 'j4'", {}},
      {"adopted", "UPDATE jobs SET adopted = 1 WHERE id = 'j5'", {}},
      {"the same content", "UPDATE jobs SET source_path = ? WHERE id IN ('j0', 'j3')", {content}},
      {"deleted", "DELETE FROM jobs WHERE id = 'j0'", {}},
      {"a first row moved", "UPDATE jobs SET category = 'Bottles' WHERE category = 'Mugs'", {}},
      {"replaced under its id", "INSERT OR REPLACE INTO jobs (id, timestamp, filename, category) VALUES ('j7', "
                                "'2026-03-01 10:00:00', 'Bear_v6.pdf', 'Caps')", {}},
      {"nothing shown", "UPDATE jobs SET notes = 'x'", {}},
      {"all deleted", "DELETE FROM jobs", {}},
      {"a fresh start", "INSERT INTO jobs (id, timestamp, filename, category) VALUES ('z1', '2026-04-01', 'Owl.pdf', "
                        "'Mugs'), ('z2', '2026-04-02', 'Owl_v2.pdf', 'Mugs')", {}},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    db::get_db(app()).execute(c.sql, c.params);
    const Json want = fresh();
    EXPECT_EQ(call("GET", "/api/versions/top?limit=100").body["families"], want);
  }
  EXPECT_EQ(fresh().size(), 1u);
}

// Rows the library deletes without a change report (a REPLACE conflict on the id, a DELETE without
// WHERE) show in the very next reply, also when they come right after changes of live rows in
// place, whose replies need no new count of the table.
TEST_F(ArtworkVersions, TopFamiliesSeeRowsDeletedUnseenRightAfterChangesInPlace) {
  const auto fresh = [this] {
    Json jobs = Json::array();
    for (auto& r : db::get_db(app()).query("SELECT * FROM jobs WHERE (removed_at IS NULL OR removed_at = '') AND "
                                           "adopted = 0 ORDER BY rowid"))
      jobs.push_back(std::move(r));
    return top_artwork_families(app(), jobs, 100);
  };
  int n = 0;
  for (const char* family : {"Lion", "Tiger", "Bear", "Owl"})
    for (int v = 1; v <= 3; ++v, ++n)
      job(std::string(family) + std::to_string(v), std::string(family) + "_v" + std::to_string(v) + ".pdf",
          "2026-01-01 10:" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ":00");
  const auto top = [this] { return call("GET", "/api/versions/top?limit=100").body["families"]; };
  ASSERT_EQ(top(), fresh());

  const char* in_place = "UPDATE jobs SET notes = notes || 'x' WHERE id IN ('Lion1', 'Bear2')";
  const char* changes[][2] = {
      {"an id replaced", "UPDATE OR REPLACE jobs SET id = 'Tiger1' WHERE id = 'Lion1'"},
      {"a row replaced under its id", "INSERT OR REPLACE INTO jobs (id, timestamp, filename, category) VALUES "
                                      "('Bear3', '2026-02-01 10:00:00', 'Owl_v4.pdf', 'Mugs')"},
      {"all deleted", "DELETE FROM jobs"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c[0]);
    db::get_db(app()).execute(in_place);
    ASSERT_EQ(top(), fresh());  // counted now, or within the second before
    db::get_db(app()).execute(in_place);
    db::get_db(app()).execute(c[1]);
    EXPECT_EQ(top(), fresh());
  }
  EXPECT_TRUE(fresh().empty());
}

// Changes made through the program's routes show in the very next reply of the kept families: a
// live job's notes (nothing to show), a rename that moves a job to another family, a removal and
// a deletion.
TEST_F(ArtworkVersions, TopFamiliesShowChangesMadeThroughTheRoutes) {
  job("l1", "Lion.pdf", "2026-01-01 10:00:00");
  job("t1", "Tiger.pdf", "2026-01-01 11:00:00");
  job("l2", "Lion_v2.pdf", "2026-01-02 10:00:00");
  job("t2", "Tiger_v2.pdf", "2026-01-02 11:00:00");
  job("l3", "Lion_v3.pdf", "2026-01-03 10:00:00");
  job("b1", "Bear.pdf", "2026-01-01 10:00:00", {{"category", "Caps"}});
  job("b2", "Bear_v2.pdf", "2026-01-02 10:00:00", {{"category", "Caps"}});
  const auto entry = [](const char* name, const char* part, int versions, int rips, const char* job_id) {
    return Json{{"family_name", name}, {"category", part}, {"versions", versions}, {"rips", rips}, {"job_id", job_id}};
  };
  const auto top = [this] {
    auto r = call("GET", "/api/versions/top?limit=10");
    EXPECT_EQ(r.status, 200);
    return r.body["families"];
  };
  ASSERT_EQ(top(), Json::array({entry("Lion", "Mugs", 3, 3, "l3"), entry("Tiger", "Mugs", 2, 2, "t2"),
                                entry("Bear", "Caps", 2, 2, "b2")}));

  ASSERT_EQ(call("PUT", "/api/jobs/t1/notes", Json{{"notes", "a new text"}}).status, 200);
  EXPECT_EQ(top(), Json::array({entry("Lion", "Mugs", 3, 3, "l3"), entry("Tiger", "Mugs", 2, 2, "t2"),
                                entry("Bear", "Caps", 2, 2, "b2")}));

  // Tiger keeps one version and leaves the list; Lion gains a fourth (before Lion_v3 in time).
  ASSERT_EQ(call("PUT", "/api/jobs/t2/rename", Json{{"new_name", "Lion_v4.pdf"}}).status, 200);
  EXPECT_EQ(top(), Json::array({entry("Lion", "Mugs", 4, 4, "l3"), entry("Bear", "Caps", 2, 2, "b2")}));

  ASSERT_EQ(call("POST", "/api/jobs/l3/remove", "{}").status, 200);
  EXPECT_EQ(top(), Json::array({entry("Lion", "Mugs", 3, 3, "t2"), entry("Bear", "Caps", 2, 2, "b2")}));

  // Bear drops to one version; Tiger has two again and ties with Lion, which was met first.
  ASSERT_EQ(call("DELETE", "/api/jobs/b2").status, 200);
  ASSERT_EQ(call("PUT", "/api/jobs/l2/rename", Json{{"new_name", "Tiger_v2.pdf"}}).status, 200);
  EXPECT_EQ(top(), Json::array({entry("Lion", "Mugs", 2, 2, "t2"), entry("Tiger", "Mugs", 2, 2, "l2")}));
}

}  // namespace
}  // namespace tollmark::jobs
