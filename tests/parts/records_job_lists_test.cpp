/*
 * Runs the job list, the job history page and the storage figures against a database filled
 * through the RecordsTest fixture. The list tests share one small set of jobs whose odd values
 * (null, empty, removed, adopted) each decide some filter. The history tests build their own runs
 * of jobs, because their paging works on whole artworks rather than on single jobs. Expected ids
 * stand newest first, so the timestamps given at insertion decide every order checked here.
 */
#include <gtest/gtest.h>

#include <vector>

#include "db/records_fixture.hpp"
#include "db/storage.hpp"
#include "jobs/history/job_history.hpp"
#include "parts/family_key_memo.hpp"
#include "parts/job_lists.hpp"

namespace tollmark::parts {
namespace {

using test::RecordsTest;

std::vector<std::string> ids_of(const Json& jobs) {
  std::vector<std::string> out;
  for (const auto& j : jobs) out.push_back(j["id"].get<std::string>());
  return out;
}

class JobLists : public RecordsTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, as the inserts below use what it prepares.
    RecordsTest::SetUp();
    // Pads the minute to two digits, so that t(1) is 2026-02-01 10:01:00 and the times sort the
    // same as text and as times.
    auto t = [](int minute) { return "2026-02-01 10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00"; };
    insert_job({{"id", "a"}, {"timestamp", t(1)}, {"filename", "Mug_v1.pdf"}, {"category", "Mugs"}, {"printer", "Line A"}});
    insert_job({{"id", "b"}, {"timestamp", t(2)}, {"filename", "MUG_500.pdf"}, {"category", "Mugs"}, {"printer", ""},
                {"notes", "rush"}});
    insert_job({{"id", "c"}, {"timestamp", t(3)}, {"filename", "Cap.pdf"}, {"category", "Caps"}, {"printer", "Line B"},
                {"preset_name", "Mugs gloss"}});
    insert_job({{"id", "d"}, {"timestamp", t(4)}, {"filename", "Lid.pdf"}, {"category", nullptr}, {"printer", nullptr}});
    insert_job({{"id", "r"}, {"timestamp", t(5)}, {"filename", "Old.pdf"}, {"category", "Mugs"},
                {"removed_at", "2026-02-02 00:00:00"}});
    // An empty removed_at means not removed: this job stays in the default list, while r above
    // appears only with include_removed.
    insert_job({{"id", "e"}, {"timestamp", t(6)}, {"filename", "Mug_v2.pdf"}, {"category", "Mugs"}, {"removed_at", ""}});
    insert_job({{"id", "x"}, {"timestamp", t(7)}, {"filename", "Found.isi"}, {"category", "Mugs"}, {"adopted", 1}});
    // The only job on a later day, which lets the since filter pick it out alone.
    insert_job({{"id", "y"}, {"timestamp", "2026-02-03 09:00:00"}, {"filename", "Mug copy.pdf"}, {"category", "Caps"}});
    insert_artifact({{"job_id", "a"}, {"role", "hmi_copy"}, {"page_num", 1}, {"status", "copied"}});
    insert_row("part_groups", {{"id", "g1"}, {"part", "Mugs"}, {"name", "Left"}, {"seq", 1}, {"created_at", t(0)}});
    insert_row("job_groups", {{"job_id", "a"}, {"group_id", "g1"}});
    // Job c is a Caps job put into a Mugs group on purpose; Decoration expects that membership to
    // be ignored.
    insert_row("job_groups", {{"job_id", "c"}, {"group_id", "g1"}});
  }
  Json list(JobListQuery q) { return db_get_jobs(app(), q); }
};

TEST_F(JobLists, FiltersAndOrder) {
  struct Case {
    const char* name;
    JobListQuery q;
    std::vector<std::string> ids;
  };
  auto q = [](auto fn) {
    JobListQuery x;
    fn(x);
    return x;
  };
  // An underscore in a search stands for any one character: 5_0 finds MUG_500.pdf. A search for
  // mug also finds c, through its preset_name. Once a category is given, the search no longer
  // looks at the part, so caps within Caps finds nothing. Jobs with a null or empty printer count
  // as this machine's own. A negative limit means no limit and a negative offset starts at the
  // first job.
  const std::vector<Case> cases = {
      {"default", {}, {"y", "e", "d", "c", "b", "a"}},
      {"removed too", q([](auto& x) { x.include_removed = true; }), {"y", "e", "r", "d", "c", "b", "a"}},
      {"adopted only", q([](auto& x) { x.adopted = "only"; }), {"x"}},
      {"adopted all", q([](auto& x) { x.adopted = "all"; }), {"y", "x", "e", "d", "c", "b", "a"}},
      {"adopted in capitals", q([](auto& x) { x.adopted = "ONLY"; }), {"y", "e", "d", "c", "b", "a"}},
      {"since a date", q([](auto& x) { x.since = "2026-02-03"; }), {"y"}},
      {"since empty", q([](auto& x) { x.since = ""; }), {"y", "e", "d", "c", "b", "a"}},
      {"category", q([](auto& x) { x.category = "Mugs"; }), {"e", "b", "a"}},
      {"search wildcard", q([](auto& x) { x.search = "5_0"; }), {"b"}},
      {"search any case", q([](auto& x) { x.search = "mug"; }), {"y", "e", "c", "b", "a"}},
      {"search and category skip part", q([](auto& x) { x.search = "caps"; x.category = "Caps"; }), {}},
      {"search notes", q([](auto& x) { x.search = "rush"; }), {"b"}},
      {"self printer", q([](auto& x) { x.printer = "self"; }), {"y", "e", "d", "b", "a"}},
      {"own name", q([](auto& x) { x.printer = "Line A"; }), {"y", "e", "d", "b", "a"}},
      {"other printer", q([](auto& x) { x.printer = "Line B"; }), {"c"}},
      {"limit and offset", q([](auto& x) { x.limit = 2; x.offset = 1; }), {"e", "d"}},
      {"negative limit", q([](auto& x) { x.limit = -1; x.offset = -5; }), {"y", "e", "d", "c", "b", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(list(c.q)), c.ids);
  }
}

TEST_F(JobLists, Decoration) {
  Json jobs = list({});
  ASSERT_EQ(jobs.size(), 6u);
  // Newest first puts a last of the six and c, two minutes younger, at index 3.
  const Json& a = jobs[5];
  EXPECT_EQ(a["artifacts"].size(), 1u);
  EXPECT_EQ(a["pipeline"]["state"], "ready");
  EXPECT_EQ(a["group"], "g1");
  EXPECT_EQ(a["family_key"], "mug");
  // The rank comes from _v1, while the identity keeps the whole file name in lower case, so two
  // versions of one artwork stay apart.
  EXPECT_EQ(a["version"], (Json{{"rank", 1}, {"identity", "name:mug_v1.pdf"}}));
  const Json& c = jobs[3];
  EXPECT_EQ(c["group"], "");  // grouped under another part
  EXPECT_EQ(c["artifacts"], Json::array());
  EXPECT_EQ(c["pipeline"]["state"], "sent");
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  // Json keeps its members in insertion order, so this also fixes that the decoration follows the
  // job's own columns.
  EXPECT_EQ(std::vector<std::string>(keys.end() - 5, keys.end()),
            (std::vector<std::string>{"artifacts", "pipeline", "group", "family_key", "version"}));

  JobListQuery none;
  none.search = "no such file";
  EXPECT_EQ(list(none), Json::array());

  auto conn = db::get_db(app());
  for (const char* index : {"idx_perf_jobs_timestamp", "idx_perf_jobs_adopted"}) {
    SCOPED_TRACE(index);
    // Finds the index by name in the schema table; it does not show that a query uses it.
    EXPECT_TRUE(conn.scalar("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?", {index}));
  }
}

// Routes get 1 to 1000, unlike db_get_jobs itself, where a negative limit lists everything.
TEST(JobListLimit, ClampedForRoutes) {
  EXPECT_EQ(clamp_job_list_limit(0), 1);
  EXPECT_EQ(clamp_job_list_limit(-4), 1);
  EXPECT_EQ(clamp_job_list_limit(200), 200);
  EXPECT_EQ(clamp_job_list_limit(1000000), 1000);
}

class History : public RecordsTest {
 protected:
  // Counts on over all add calls of a test, so the ids h0, h1 and so on follow the order of
  // insertion and the highest is the newest.
  int n_ = 0;
  // Adds `count` jobs of one artwork, newest last, each one minute after the previous job.
  void add(const std::string& filename, int count, Json extra = Json::object()) {
    for (int i = 0; i < count; ++i) {
      Json job{{"id", "h" + std::to_string(n_)}, {"timestamp", util::format_local(1.7e9 + 60.0 * n_)},
               {"filename", filename}, {"category", "Mugs"}, {"printer", "Line A"}};
      // Values in extra replace the defaults above, which is how a test changes the category or
      // printer.
      for (auto it = extra.begin(); it != extra.end(); ++it) job[it.key()] = it.value();
      insert_job(job);
      ++n_;
    }
  }
  Json page(jobs::JobHistoryQuery q) { return jobs::db_job_history_page(app(), q); }
};

TEST_F(History, GroupsAndRipCap) {
  add("D.pdf", 4);
  add("C_v2.pdf", 4);
  add("B.pdf", 4);
  add("A.pdf", 4);
  jobs::JobHistoryQuery q;
  q.max_rips = 10;
  Json p = page(q);
  // Artworks are taken whole, newest first, until the cap is reached: 4, 8, then 12 jobs, so a cap
  // of 10 shows three artworks and leaves out D.
  EXPECT_EQ(p["count"], 12);
  EXPECT_EQ(p["summary"]["shown"], 3);
  EXPECT_EQ(p["summary"]["artworks"], 4);
  EXPECT_EQ(p["summary"]["rips"], 16);
  EXPECT_EQ(p["jobs"][0]["id"], "h15");
  EXPECT_EQ(p["jobs"][0]["family_key"], "a");

  q.max_rips = -1;
  EXPECT_EQ(page(q)["count"], 0);
  // Zero lifts the cap, while -1 above lets nothing through. The empty page here comes from the
  // limit of 0.
  q.max_rips = 0;
  q.limit = 0;
  p = page(q);
  EXPECT_EQ(p["count"], 0);
  EXPECT_EQ(p["summary"]["shown"], 0);
  EXPECT_EQ(p["summary"]["rips"], 16);
  q.limit = 2;
  // Limit and offset count artworks, not jobs: skipping A leaves B and C, with 4 jobs each.
  q.offset = 1;
  p = page(q);
  EXPECT_EQ(p["summary"]["shown"], 2);
  EXPECT_EQ(p["jobs"][0]["filename"], "B.pdf");
  EXPECT_EQ(p["count"], 8);
  q.offset = 10;
  q.focus = "h0";
  p = page(q);
  EXPECT_EQ(p["summary"]["shown"], 0);
  // The focused job brings its whole artwork along even when the page is past the end, and shown
  // does not count it.
  EXPECT_EQ(ids_of(p["jobs"]), (std::vector<std::string>{"h3", "h2", "h1", "h0"}));
}

TEST_F(History, CapOverUnevenGroups) {
  add("Small.pdf", 2);
  add("Big.pdf", 15);
  jobs::JobHistoryQuery q;
  q.max_rips = 10;
  Json p = page(q);
  // The newest artwork is never cut: its 15 jobs already pass the cap of 10, so Small is not
  // reached.
  EXPECT_EQ(p["summary"]["shown"], 1);
  EXPECT_EQ(p["count"], 15);
}

TEST_F(History, CountsWithFilters) {
  add("Mug.pdf", 2);
  add("Mug.pdf", 1, {{"category", "Caps"}});
  add("Mug.pdf", 1, {{"printer", "Line B"}});
  add("Mug.pdf", 1, {{"printer", ""}});
  add("Lid.pdf", 1, {{"category", nullptr}});
  add("Gone.pdf", 2, {{"removed_at", "2026-01-01 00:00:00"}});
  add("Found.pdf", 1, {{"adopted", 1}});

  jobs::JobHistoryQuery q;
  q.part = "Mugs";
  q.printer = "self";
  Json s = page(q)["summary"];
  // Two jobs from Line A and the one with an empty printer; the Caps and Line B jobs fall to the
  // filters.
  EXPECT_EQ(s["rips"], 3);
  EXPECT_EQ(s["artworks"], 1);
  EXPECT_EQ(s["removed"], 2);
  // Parts are counted with the printer filter but without the part filter, and printers the other
  // way round, so the choices not taken keep their counts. The job with a null category is left
  // out of the parts.
  EXPECT_EQ(s["parts"], (Json{{"Mugs", 3}, {"Caps", 1}}));
  EXPECT_EQ(s["printers"], (Json{{"", 1}, {"Line B", 1}, {"Line A", 2}}));

  jobs::JobHistoryQuery all;
  Json p = page(all);
  EXPECT_EQ(p["summary"]["artworks"], 3);  // Mug/Mugs, Mug/Caps, Lid/""
  EXPECT_EQ(p["summary"]["rips"], 6);
  EXPECT_EQ(p["summary"]["removed"], 2);

  all.include_removed = true;
  all.focus = "h7";
  // The two removed jobs join the six; the adopted one is still not counted.
  EXPECT_EQ(page(all)["summary"]["rips"], 8);
  jobs::JobHistoryQuery focus_removed;
  focus_removed.limit = 0;
  focus_removed.focus = "h7";
  // Focus does not bring back a removed job unless include_removed is set.
  EXPECT_EQ(page(focus_removed)["count"], 0);

  EXPECT_GT(app().service<FamilyKeyMemo>()->size(), 0u);
}

// The columns a list asks for follow the table's schema: one added since the last list shows in
// the next one.
TEST_F(JobLists, AskedColumnsFollowTheSchema) {
  JobListQuery q;
  q.ids = {"a"};
  q.columns = {"id", "late_column"};
  const auto listed = [&] {
    const Json jobs = db_get_jobs(app(), q);
    // An unknown column is left out of the job instead of failing the list; the size check keeps
    // an empty list from passing as a listed column.
    return jobs.size() == 1 && jobs[0].contains("late_column");
  };
  EXPECT_FALSE(listed());
  // By this second call the list has already met the schema without the column, so a remembered
  // set of columns would show as a failure after the ALTER TABLE.
  EXPECT_FALSE(listed());
  db::get_db(app()).execute("ALTER TABLE jobs ADD COLUMN late_column TEXT");
  EXPECT_TRUE(listed());
}

class Storage : public RecordsTest {};

TEST_F(Storage, DiskAndDatabaseFigures) {
  EXPECT_EQ(db::disk_used_percent(1000, 250), 75.0);
  EXPECT_EQ(db::disk_used_percent(0, 0), std::nullopt);
  // One of three used is 33.33 percent, rounded to one decimal; a disk of size 0 has no percentage
  // at all.
  EXPECT_EQ(db::disk_used_percent(3, 2), 33.3);
  Json s = db::build_storage_summary(app());
  EXPECT_TRUE(s["disk_used_pct"].is_number());
  EXPECT_EQ(s["storage_warn_percent"], 80);
  app().settings.set("storage_warn_percent", 90);
  EXPECT_EQ(db::build_storage_summary(app())["storage_warn_percent"], 90);

  auto [jobs, bytes] = db::history_size(app());
  EXPECT_EQ(jobs, 0);
  // The size is above zero even with no jobs in the history.
  EXPECT_GT(bytes, 0);
  insert_job({{"id", "one"}});
  EXPECT_EQ(db::history_size(app()).first, 1);
}

}  // namespace
}  // namespace tollmark::parts
