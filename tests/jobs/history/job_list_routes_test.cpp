// The job list, one job and the printers of the history, through HTTP on a real job database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/services.hpp"
#include "db/artifacts.hpp"
#include "db/records_fixture.hpp"
#include "hmi/ink_cost.hpp"
#include "jobs/history/job_list_routes.hpp"
#include "parts/job_lists.hpp"
#include "parts/part_groups.hpp"
#include "support/multipart_client.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::jobs {
namespace {

// Reads the job list, single jobs and the printer names over HTTP and compares them with rows the
// tests write straight into the database. The server and the tests share one app(), so a row or
// setting changed by a test must show in the very next reply. Job texts are kept between requests,
// which is why many tests read the same list twice: the first read fills what is kept and a later
// one shows whether it was dropped or reused correctly. Most tests start from seed_feed() and read
// through get() and ids().
class JobListRoutes : public test::ServedRecordsTest {
 protected:
  // A request without a reply gives a null Json after a recorded failure, since a fatal assertion
  // cannot be used in a function that returns a value. A wrong status is recorded too, but the
  // body is still parsed, which lets a test read the error text of an expected 404.
  Json get(const std::string& path, int expected_status = 200) {
    auto res = ta_.client()->Get(path);
    EXPECT_TRUE(res) << path;
    if (!res) return Json();
    EXPECT_EQ(res->status, expected_status) << path << ": " << res->body;
    return Json::parse(res->body);
  }

  // Keeps the order of the reply, so comparing with a list of ids checks sorting and paging as
  // well as membership.
  static std::vector<std::string> ids(const Json& reply) {
    std::vector<std::string> out;
    for (const auto& j : reply["jobs"]) out.push_back(j["id"].get<std::string>());
    return out;
  }

  // Five submitted jobs a..e (a newest), one removed, one adopted.
  void seed_feed() {
    insert_job({{"id", "a"}, {"timestamp", "2026-03-05 10:00:00"}, {"filename", "Mug.pdf"}, {"category", "Mugs"}});
    insert_job({{"id", "b"}, {"timestamp", "2026-03-04 10:00:00"}, {"filename", "Pen.pdf"}, {"category", "Pens"},
                {"notes", "rush order"}});
    insert_job({{"id", "c"}, {"timestamp", "2026-03-03 10:00:00"}, {"filename", "Cap.pdf"}, {"category", "Mugs"}});
    insert_job({{"id", "d"}, {"timestamp", "2026-03-02 10:00:00"}, {"filename", "Tag.pdf"}, {"category", "Mugs"},
                {"printer", "Line B"}});
    insert_job({{"id", "e"}, {"timestamp", "2026-03-01 10:00:00"}, {"filename", "Box.pdf"}, {"category", "Mugs"},
                {"printer", "Line A"}});
    // This row and the adopted one below are dated later than a, so if either slipped into the
    // plain list it would come first and shift the jobs that tests read by position.
    insert_job({{"id", "gone"}, {"timestamp", "2026-03-06 10:00:00"}, {"filename", "Old.pdf"}, {"category", "Mugs"},
                {"removed_at", "2026-03-07 09:00:00"}});
    insert_job({{"id", "found"}, {"timestamp", "2026-03-08 10:00:00"}, {"filename", "Found.isi"}, {"category", "Mugs"},
                {"adopted", 1}});
  }
};

TEST_F(JobListRoutes, PlainListIsSubmittedJobsNewestFirstWithTheirDecoration) {
  seed_feed();
  insert_artifact({{"job_id", "a"}, {"role", "isi"}, {"page_num", 1}, {"status", "parsed"}});
  Json reply = get("/api/jobs");
  EXPECT_EQ(ids(reply), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(reply["count"], 5);
  // Group counts and totals belong to a request for one part. Without a category these members are
  // absent, not empty.
  EXPECT_FALSE(reply.contains("groups"));
  EXPECT_FALSE(reply.contains("total"));
  EXPECT_FALSE(reply.contains("loose_total"));
  const Json& a = reply["jobs"][0];
  for (const char* key : {"artifacts", "pipeline", "group", "family_key", "version", "prints", "ink_white_corrected"})
    EXPECT_TRUE(a.contains(key)) << key;
  EXPECT_EQ(a["artifacts"].size(), 1u);
  EXPECT_EQ(a["pipeline"]["state"], "parsed");
  // The key comes from the file name Mug.pdf, in lower case and without its extension.
  EXPECT_EQ(a["family_key"], "mug");
}

// Listed artifact records are kept between requests; every committed change shows at once.
TEST_F(JobListRoutes, ArtifactChangesShowInTheNextList) {
  seed_feed();
  // Job a is the newest listed job, so position 0 is a in each of these reads.
  auto artifacts_of_a = [this] { return get("/api/jobs")["jobs"][0]["artifacts"]; };
  // This read comes before any change so that the empty artifact list is already kept when the
  // first update is made.
  EXPECT_EQ(artifacts_of_a(), Json::array());
  db::ArtifactUpdate found;
  found.status = "found";
  // Job a has no artifact yet, so this update creates the row. The second update below uses the
  // same job, role and page and changes that row, which is why the list still has one entry.
  db::db_update_artifact(app(), "a", "isi", 1, found);
  Json listed = artifacts_of_a();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["status"], "found");
  EXPECT_EQ(get("/api/jobs")["jobs"][0]["pipeline"]["state"], "ripping");

  db::ArtifactUpdate parsed;
  parsed.status = "parsed";
  parsed.error = "late";
  db::db_update_artifact(app(), "a", "isi", 1, parsed);
  listed = artifacts_of_a();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["status"], "parsed");
  EXPECT_EQ(listed[0]["error"], "late");
  EXPECT_EQ(get("/api/jobs")["jobs"][0]["pipeline"]["state"], "parsed");

  // The delete goes straight to the table and not through db_update_artifact, so the list has to
  // notice the commit itself.
  db::get_db(app()).execute("DELETE FROM job_artifacts WHERE job_id = 'a'");
  EXPECT_EQ(artifacts_of_a(), Json::array());
}

// Values that cannot be read fall back instead of failing: limit=abc gives the default limit,
// offset=x starts at the beginning and an unknown feed is the plain one. Spaces around a limit are
// ignored. YES and True switch include_removed on, but "on" does not. The since date is inclusive,
// so 2026-03-03 keeps c, which is from that day.
TEST_F(JobListRoutes, QueryParametersFilterAndPage) {
  seed_feed();
  struct Case {
    const char* query;
    std::vector<std::string> ids;
  } cases[] = {
      {"limit=2", {"a", "b"}},
      {"limit=2&offset=2", {"c", "d"}},
      {"limit=abc", {"a", "b", "c", "d", "e"}},
      {"limit=%202%20", {"a", "b"}},
      {"offset=x", {"a", "b", "c", "d", "e"}},
      {"include_removed=YES", {"gone", "a", "b", "c", "d", "e"}},
      {"include_removed=True", {"gone", "a", "b", "c", "d", "e"}},
      {"include_removed=on", {"a", "b", "c", "d", "e"}},
      {"feed=adopted", {"found"}},
      {"feed=all", {"found", "a", "b", "c", "d", "e"}},
      {"feed=other", {"a", "b", "c", "d", "e"}},
      {"search=rush", {"b"}},
      {"search=mug", {"a", "c", "d", "e"}},  // a part name matches while no part is chosen
      {"category=Pens", {"b"}},
      {"since=2026-03-03", {"a", "b", "c"}},
      {"since=", {"a", "b", "c", "d", "e"}},
      {"printer=Line%20B", {"d"}},
      {"printer=%20self%20", {"a", "b", "c", "e"}},  // own name and jobs without a printer
      {"printer=Line%20A", {"a", "b", "c", "e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Json reply = get(std::string("/api/jobs?") + c.query);
    EXPECT_EQ(ids(reply), c.ids);
    // The count is the number of jobs in this reply, not of all that match: limit=2 gives 2
    // although five jobs qualify.
    EXPECT_EQ(reply["count"], c.ids.size());
  }
}

// Mugs has four submitted jobs that are not removed: a, c, d and e. Two of them, a and c, are in
// g1. That leaves d, whose group belongs to Pens, and e, which has no group, so loose_total is 2.
TEST_F(JobListRoutes, OnePartCarriesItsGroupCounts) {
  seed_feed();
  insert_row("part_groups", {{"id", "g1"}, {"part", "Mugs"}, {"name", "Blue"}, {"seq", 1}, {"created_at", "x"}});
  insert_row("part_groups", {{"id", "g2"}, {"part", "Mugs"}, {"name", "Empty"}, {"seq", 2}, {"created_at", "x"}});
  insert_row("part_groups", {{"id", "gp"}, {"part", "Pens"}, {"name", "Other"}, {"seq", 1}, {"created_at", "x"}});
  insert_row("job_groups", {{"job_id", "a"}, {"group_id", "g1"}});
  insert_row("job_groups", {{"job_id", "c"}, {"group_id", "g1"}});
  insert_row("job_groups", {{"job_id", "gone"}, {"group_id", "g1"}});  // removed: not counted
  insert_row("job_groups", {{"job_id", "d"}, {"group_id", "gp"}});     // a group of another part: loose

  Json reply = get("/api/jobs?category=Mugs&search=Cap");
  EXPECT_EQ(ids(reply), (std::vector<std::string>{"c"}));
  EXPECT_EQ(reply["jobs"][0]["group"], "g1");
  EXPECT_EQ(reply["total"], 4);  // the search text does not narrow the totals
  EXPECT_EQ(reply["loose_total"], 2);
  // Compared as text so that the order of the groups and of the members inside them is checked
  // too. The order member carries the group's seq, and a group without jobs is still listed, with
  // count 0 and an empty newest.
  EXPECT_EQ(reply["groups"].dump(),
            R"({"g1":{"name":"Blue","count":2,"newest":"2026-03-05 10:00:00","order":1},)"
            R"("g2":{"name":"Empty","count":0,"newest":"","order":2}})");

  // With removed jobs included, gone joins a and c in g1. Its date of 6 March is later than a's,
  // so newest moves with the count.
  Json removed = get("/api/jobs?category=Mugs&include_removed=1");
  EXPECT_EQ(removed["groups"]["g1"]["count"], 3);
  EXPECT_EQ(removed["groups"]["g1"]["newest"], "2026-03-06 10:00:00");

  // A part without jobs or groups still gets the three members, as an empty object and zeros, so a
  // reader of the reply need not handle their absence.
  Json none = get("/api/jobs?category=Boxes");
  EXPECT_EQ(none["groups"], Json::object());
  EXPECT_EQ(none["total"], 0);
  EXPECT_EQ(none["loose_total"], 0);
}

// In this mode limit, offset and max_rips choose whole artworks while count still counts jobs. An
// artwork's rips are not split between pages.
TEST_F(JobListRoutes, ArtworkModeGroupsByArtworkAndKeepsAdoptedRowsOut) {
  // Artworks of 8, 5 and 4 rips in one part, newest first.
  int n = 0;
  for (auto [name, count] : {std::pair{"Alpha", 8}, std::pair{"Beta", 5}, std::pair{"Gamma", 4}})
    for (int i = 0; i < count; ++i, ++n) {
      // Over both loops n runs from 0 to 16, so the minutes fall from 59 to 43 and Alpha's rips
      // are newer than Beta's, which are newer than Gamma's.
      const std::string ts = "2026-04-20 10:" + std::to_string(59 - n) + ":00";  // n < 17: two digits
      insert_job({{"id", std::string(name) + std::to_string(i)}, {"timestamp", ts},
                  {"filename", std::string(name) + "_v" + std::to_string(i + 1) + ".pdf"}, {"category", "Mugs"}});
    }
  // Dated after all the rips, so it would head the list if feed=all let adopted rows into this
  // mode.
  insert_job({{"id", "found"}, {"timestamp", "2026-05-01 10:00:00"}, {"filename", "Delta.isi"}, {"category", "Mugs"},
              {"adopted", 1}});

  Json capped = get("/api/jobs?by=artwork&category=Mugs&max_rips=10&feed=all");
  // The four members are jobs, count, cost and summary. The group members of the plain list do not
  // appear here, although a category is given.
  EXPECT_EQ(capped.size(), 4u);
  EXPECT_EQ(capped["cost"], (Json{{"currency", "usd"}, {"priced", false}}));
  // Alpha brings 8 rips, still under the 10 allowed, so Beta is taken whole and the count becomes
  // 13. Gamma is then left out. The summary goes on counting the three artworks and 17 rips that
  // match.
  EXPECT_EQ(capped["count"], 13);
  EXPECT_EQ(capped["summary"]["shown"], 2);
  EXPECT_EQ(capped["summary"]["artworks"], 3);
  EXPECT_EQ(capped["summary"]["rips"], 17);
  for (const auto& job : capped["jobs"]) {
    EXPECT_NE(job["id"], "found");
    EXPECT_TRUE(job.contains("prints"));
  }

  // The focused job brings its whole artwork along outside the page: limit=0 shows no artworks,
  // yet Gamma's four rips are returned. They do not count as shown.
  Json focus = get("/api/jobs?by=artwork&category=Mugs&limit=0&focus=Gamma2");
  EXPECT_EQ(focus["summary"]["shown"], 0);
  EXPECT_EQ(focus["count"], 4);
  EXPECT_EQ(focus["summary"]["rips"], 17);

  // The offset skips one artwork, not one job, so the page holds Beta with its five rips.
  Json paged = get("/api/jobs?by=artwork&limit=1&offset=1");
  EXPECT_EQ(paged["count"], 5);
  EXPECT_EQ(paged["jobs"][0]["family_key"], "beta");
}

// Zero and negative limits are raised to 1, large ones are cut to 1000 and an unreadable one gives
// the default of 200. Artwork mode differs here, as it accepts a limit of 0. With 1005 jobs, an
// offset of 1000 leaves 5 whatever the limit allows beyond that.
TEST_F(JobListRoutes, AListPageHoldsAtMostAThousandJobsWhateverTheLimitSays) {
  {
    auto conn = db::get_db(app());
    // One transaction holds all 1005 inserts, so there is a single commit instead of one for each
    // row. The block ends before the first request, so the connection is no longer in scope by
    // then.
    core::Transaction tx(conn);
    // The timestamps are one second apart and rise with i, which makes j1004 the newest.
    for (int i = 0; i < 1005; ++i)
      conn.execute("INSERT INTO jobs (id, timestamp, filename, status) VALUES (?, ?, ?, 'ok')",
                   {"j" + std::to_string(i), util::format_local(1.7e9 + i), "Art" + std::to_string(i % 7) + ".pdf"});
    tx.commit();
  }
  struct Case {
    const char* query;
    size_t count;
  } cases[] = {{"limit=-1", 1}, {"limit=5000", 1000}, {"limit=9223372036854775807", 1000},
               {"limit=0", 1},     {"limit=-5", 1},      {"limit=abc", 200},
               {"limit=1000", 1000}, {"limit=999&offset=1000", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Json reply = get(std::string("/api/jobs?") + c.query);
    EXPECT_EQ(reply["count"], c.count);
    EXPECT_EQ(reply["jobs"].size(), c.count);
  }
  EXPECT_EQ(get("/api/jobs?limit=5000")["jobs"][0]["id"], "j1004") << "still newest first";
}

TEST_F(JobListRoutes, ArtworkPagesTakeTheLargestOffsetsAndLimits) {
  insert_job({{"id", "a"}, {"timestamp", "2026-04-20 10:02:00"}, {"filename", "Alpha.pdf"}, {"category", "Mugs"}});
  insert_job({{"id", "b"}, {"timestamp", "2026-04-20 10:01:00"}, {"filename", "Beta.pdf"}, {"category", "Mugs"}});
  // The largest signed 64-bit value. Adding an offset of 1 to it would overflow, so the end of a
  // page cannot be worked out as a plain sum. With that limit and offset 1 the reply must still be
  // the second artwork alone.
  const std::string most = "9223372036854775807";
  struct Case {
    std::string query;
    std::vector<std::string> jobs;
  } cases[] = {
      {"limit=" + most + "&offset=1", {"b"}},
      {"limit=" + most, {"a", "b"}},
      {"limit=5&offset=" + most, {}},
      {"limit=" + most + "&offset=" + most, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(ids(get("/api/jobs?by=artwork&" + c.query)), c.jobs);
  }
}

// The list reply is written as text straight from the rows; its bytes must be those of the
// decorated records dumped whole, whatever the columns hold.
TEST_F(JobListRoutes, ListReplyBytesAreTheDumpOfTheDecoratedRecords) {
  seed_feed();
  {
    auto conn = db::get_db(app());
    conn.execute("UPDATE jobs SET isi_parsed = 1");  // no "sent" state: nothing depends on the clock
    // The values are chosen to strain the text writer: quotes, a backslash, control characters,
    // characters of several bytes, bytes that are not valid UTF-8, nulls, a fraction as page
    // number and numbers in a text column. The blob is given its length of 10, as otherwise the
    // string would end at the zero byte after "blob".
    const std::vector<std::vector<core::Value>> rows = {
        {"x1", "a", "isi", 1, "parsed", "Caf\xC3\xA9 \"quoted\" back\\slash\ttab\x01 \xF0\x9F\x96\xA8", 2.5},
        {"x2", "a", "source_pdf", 1, "ready", "bad \xFF\xC3 bytes", core::Value()},
        {"x3", "a", "hmi_copy", 2, "failed", core::Value(core::Blob{std::string("blob\0bytes", 10)}), 7},
        {"x4", "c", "onyx_pdf", 1.5, "sent", core::Value(), -3},
    };
    for (const auto& r : rows)
      conn.execute(
          "INSERT INTO job_artifacts (id, job_id, role, page_num, status, error, meta_json, created_at, "
          "updated_at) VALUES (?,?,?,?,?,?,?,'2026-01-01 10:00:00','2026-01-01 10:00:00')",
          r);
  }
  for (const std::string query : {"", "?limit=2&offset=1", "?category=Mugs", "?search=zzz", "?category=Pens"}) {
    auto res = ta_.client()->Get("/api/jobs" + query);
    ASSERT_TRUE(res) << query;
    ASSERT_EQ(res->status, 200) << query;

    // The query string is translated by hand into the same JobListQuery. This covers just the five
    // forms listed above, so a new form in the loop needs its own translation here.
    parts::JobListQuery q;
    q.limit = query.find("limit=2") != std::string::npos ? 2 : parts::JOB_LIST_LIMIT_DEFAULT;
    q.offset = query.find("offset=1") != std::string::npos ? 1 : 0;
    // Takes everything after the first equals sign, which works because category is the sole
    // parameter in these queries.
    if (query.find("category=") != std::string::npos) q.category = query.substr(query.find('=') + 1);
    if (query == "?search=zzz") q.search = "zzz";
    Json jobs = parts::db_get_jobs(app(), q);
    attach_prints(app(), jobs);
    Json expected = Json::object();
    // The count has to be read before the next line moves the jobs away.
    const auto count = jobs.size();
    // Members keep the order in which they are added, and the comparison is byte by byte. The
    // order here therefore has to match the reply: jobs, count, cost, then the three group
    // members.
    expected["jobs"] = std::move(jobs);
    expected["count"] = count;
    expected["cost"] = hmi::cost_terms(hmi::price_table(app()), app().settings.get("ink_currency"));
    if (!q.category.empty()) {
      // The totals are worked out apart from the page of jobs, and only when a part is chosen.
      parts::PartSummaries parts = parts::db_part_summaries(app(), q.category, q);
      expected["groups"] = std::move(parts.groups);
      expected["total"] = parts.total;
      expected["loose_total"] = parts.loose_total;
    }
    EXPECT_EQ(res->body, util::py_dumps(expected)) << query;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << query;
    auto again = ta_.client()->Get("/api/jobs" + query);  // from the kept job texts
    ASSERT_TRUE(again) << query;
    EXPECT_EQ(again->body, res->body) << query;
  }
}

// Kept job texts give way to a settings change as they do to a commit.
TEST_F(JobListRoutes, ASettingsChangeShowsInTheNextList) {
  seed_feed();
  db::get_db(app()).execute("UPDATE jobs SET isi_parsed = 1");
  EXPECT_EQ(get("/api/jobs")["jobs"][0]["prints"]["currency"], nullptr);
  // The repeated read makes sure the jobs' texts are kept, with the currency still null, before
  // the prices change.
  EXPECT_EQ(get("/api/jobs")["jobs"][0]["prints"]["currency"], nullptr);
  // Nothing is written to the database between the reads, so the change of settings alone has to
  // make the list drop its texts.
  app().settings.set("ink_prices", Json{{"eur", {{"cyan", 120.0}}}});
  EXPECT_EQ(get("/api/jobs")["jobs"][0]["prints"]["currency"], "eur");
}

// The same through the settings route, which changes the settings by updating their document.
TEST_F(JobListRoutes, PricesPutThroughTheSettingsRouteShowInTheNextList) {
  seed_feed();
  db::get_db(app()).execute("UPDATE jobs SET isi_parsed = 1");
  EXPECT_EQ(get("/api/jobs")["jobs"][0]["prints"]["currency"], nullptr);
  EXPECT_EQ(get("/api/jobs")["jobs"][0]["prints"]["currency"], nullptr);
  // The same prices as in the test above, but sent as a request, so the route's own way of
  // changing the settings must be noticed as well.
  auto put = test::call_json(ta_, "PUT", "/api/settings", R"({"ink_prices": {"eur": {"cyan": 120}}})");
  ASSERT_EQ(put.status, 200) << put.raw;
  EXPECT_EQ(get("/api/jobs")["jobs"][0]["prints"]["currency"], "eur");
}

// Looking up a job by id ignores the filters of the list: a removed job and an adopted one are
// both returned. The record has artifacts, pipeline and prints, but no family_key, which the list
// adds.
TEST_F(JobListRoutes, OneJobIsFoundWhateverItsStateAndUnknownIdsAre404) {
  seed_feed();
  insert_artifact({{"job_id", "gone"}, {"role", "source_pdf"}, {"page_num", 1}, {"status", "ready"}});
  Json job = get("/api/jobs/gone");
  EXPECT_EQ(job["id"], "gone");
  EXPECT_EQ(job["artifacts"].size(), 1u);
  EXPECT_TRUE(job.contains("pipeline"));
  EXPECT_TRUE(job.contains("prints"));
  EXPECT_FALSE(job.contains("family_key"));
  EXPECT_EQ(get("/api/jobs/found")["adopted"], 1);

  Json missing = get("/api/jobs/nope", 404);
  EXPECT_EQ(missing["error"], "This job was not found.");
}

TEST_F(JobListRoutes, PrintersListTheHistoryWithOwnNamesFolded) {
  // The program's own name is reported even while the history is empty, both as self and in own.
  // The printers list holds just names that occur on jobs.
  Json empty = get("/api/jobs/printers");
  EXPECT_EQ(empty["self"], "Line A");
  EXPECT_EQ(empty["printers"], Json::array());
  EXPECT_EQ(empty["own"], Json::array({"Line A"}));

  // Registers a former name of this printer. Job 1 carries it and is folded into Line A, so Old PC
  // appears under own but not among the printers.
  insert_row("printer_names", {{"name", "Old PC"}, {"first_seen", "2025-01-01 00:00:00"}});
  insert_job({{"id", "1"}, {"timestamp", "2026-03-01 10:00:00"}, {"printer", "Old PC"}});
  insert_job({{"id", "2"}, {"timestamp", "2026-03-03 10:00:00"}, {"printer", "Line B"}});
  insert_job({{"id", "3"}, {"timestamp", "2026-03-02 10:00:00"}, {"printer", "Line A"}});
  insert_job({{"id", "4"}, {"timestamp", "2026-03-09 10:00:00"}, {"printer", ""}});
  Json reply = get("/api/jobs/printers");
  // Ordered by latest job: Line B on 3 March, then Line A on 2 March. Job 4 has no printer and is
  // dated 9 March; had it counted for Line A, the two would change places.
  EXPECT_EQ(reply["printers"], Json::array({"Line B", "Line A"}));
  EXPECT_EQ(reply["own"], Json::array({"Line A", "Old PC"}));
}

// Kept texts survive a commit except those of the jobs it changed: after every kind of change made
// through the program, the list is the list built whole (here after a settings change, which drops
// every kept text).
TEST_F(JobListRoutes, KeptTextsFollowEveryChangeLikeAListBuiltWhole) {
  // Minutes 00 to 11 make j11 the newest. The names alternate between two artworks with several
  // versions and the parts between two categories, so jobs share families, and a change to one job
  // can affect the text of another.
  for (int i = 0; i < 12; ++i) {
    const std::string id = "j" + std::to_string(i);
    insert_job({{"id", id}, {"timestamp", "2026-03-01 10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00"},
                {"filename", (i % 3 ? "Mug_v" : "Cap_v") + std::to_string(i % 4 + 1) + ".pdf"},
                {"category", i % 2 ? "Mugs" : "Caps"}, {"isi_parsed", 1}, {"ink_black_corrected", 0.5 + i},
                {"ink_total_corrected", 0.5 + i}});
    insert_artifact({{"job_id", id}, {"role", "isi"}, {"status", "parsed"}, {"page_num", 1}});
  }
  int record = 0;
  // Builds the statement without running it. The counter gives each print record ids of its own.
  const auto print = [&](const std::string& job) {
    ++record;
    return "INSERT INTO hmi_prints (start_record_id, cycle_record_id, start_utc, duration_s, isi_name, ended, job_id) "
           "VALUES (" + std::to_string(record) + ", " + std::to_string(record) +
           ", '2026-03-02T10:00:00.000000Z', 10, 'Mug', 'clean', '" + job + "')";
  };
  // With twelve jobs, a limit of 8 shows j11 down to j4, which leaves j0 as a job off the page.
  const std::string page = "/api/jobs?limit=8";
  const auto body = [this, &page] {
    auto res = ta_.client()->Get(page);
    EXPECT_TRUE(res && res->status == 200);
    return res ? res->body : std::string();
  };
  int bumps = 0;
  // Gives the reference list. The setting gets a new value each time, so it is a real change and
  // the texts are dropped before the list is read.
  const auto whole = [&] {
    app().settings.set("test_unrelated_setting", ++bumps);
    return body();
  };
  // Fills the kept texts, so that the comparison on the next line has something kept to test. If
  // that already fails, the steps below would prove nothing, hence the fatal assertion.
  body();
  ASSERT_EQ(body(), whole());

  const std::string group_id = "g1";
  // The changes run in this order and build on each other: an artifact and a job are added and
  // later deleted, and the group exists before j11 joins it. While n1 is there it pushes j4 off
  // the page of eight, and its deletion brings j4 back.
  struct Change {
    const char* what;
    std::string sql;
  } changes[] = {
      {"a listed job's notes", "UPDATE jobs SET notes = 'rush' WHERE id = 'j11'"},
      {"a job off the page", "UPDATE jobs SET notes = 'later' WHERE id = 'j0'"},
      {"an artifact's status", "UPDATE job_artifacts SET status = 'copied' WHERE job_id = 'j10'"},
      {"a new artifact", "INSERT INTO job_artifacts (id, job_id, role, status, created_at, updated_at) VALUES "
                         "('new', 'j9', 'hmi_copy', 'failed', '', '')"},
      {"an artifact deleted", "DELETE FROM job_artifacts WHERE id = 'new'"},
      {"a new job", "INSERT INTO jobs (id, timestamp, filename, category, isi_parsed) VALUES ('n1', "
                    "'2026-04-01 10:00:00', 'Mug_v9.pdf', 'Mugs', 1)"},
      {"a print", print("j8")},
      {"a printed job's ink", "UPDATE jobs SET ink_black_corrected = 9, ink_total_corrected = 9 WHERE id = 'j8'"},
      {"a job printed by a family member", "UPDATE jobs SET notes = 'n' WHERE id = 'j5'"},
      {"a part group", "INSERT INTO part_groups (id, part, name, seq, created_at) VALUES ('" + group_id +
                           "', 'Mugs', 'Rush', 1, '')"},
      {"a job in the group", "INSERT INTO job_groups (job_id, group_id) VALUES ('j11', '" + group_id + "')"},
      {"a job deleted", "DELETE FROM jobs WHERE id = 'n1'"},
      {"a job's part", "UPDATE jobs SET category = 'Caps' WHERE id = 'j11'"},
      {"another table", "INSERT INTO unassigned_isi (id, path, name, arrived_at) VALUES ('u', '/x.isi', 'x', '')"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    db::get_db(app()).exec(c.sql);
    // Must be read before whole(), which drops the kept texts and would hide one that the change
    // had left out of date.
    const std::string after = body();
    EXPECT_EQ(after, whole());
    EXPECT_EQ(body(), after);  // kept again
  }
}

// Whether a job has a picture follows the folders of the settings: a change that moves the folder
// holding a job's PDF out of the program's folders, or another one in, shows in the next list,
// whether the job's text is built whole or alone after a commit changed that job.
TEST_F(JobListRoutes, PicturesFollowTheFoldersOfTheSettings) {
  // A directory of its own, so neither PDF lies in a folder of the program until a setting points
  // there.
  const test::TempDir outside("tm-list-pictures");
  const auto first = outside.path() / "Ripped A", second = outside.path() / "Ripped B";
  for (const auto& dir : {first, second}) std::filesystem::create_directories(dir);
  std::ofstream(first / "Mug.pdf") << "%PDF-1.4\n";
  std::ofstream(second / "Cap.pdf") << "%PDF-1.4\n";
  insert_job({{"id", "a"}, {"timestamp", "2026-03-02 10:00:00"}, {"source_path", (first / "Mug.pdf").string()},
              {"isi_parsed", 1}});
  insert_job({{"id", "b"}, {"timestamp", "2026-03-01 10:00:00"}, {"source_path", (second / "Cap.pdf").string()},
              {"isi_parsed", 1}});
  // Gives the picture flags newest first, so position 0 is job a and position 1 is job b. An empty
  // list is reported as a failure together with the reply.
  const auto pictures = [this] {
    std::vector<bool> out;
    const Json reply = get("/api/jobs");
    for (const auto& j : reply["jobs"]) out.push_back(j["thumbnail"].get<bool>());
    if (out.empty()) ADD_FAILURE() << reply.dump();
    return out;
  };
  int touches = 0;
  // Commits a change to job a alone, with a different note each time. Its text has to be built
  // again while b's can be reused.
  const auto touch_a = [&] {
    db::get_db(app()).execute("UPDATE jobs SET notes = ? WHERE id = 'a'", {std::to_string(++touches)});
  };
  // Both files exist on disk, but that is not enough: a picture is shown only when its folder is
  // among those of the settings.
  EXPECT_EQ(pictures(), (std::vector<bool>{false, false}));
  // Each step replaces the folder of the one before, so a picture both appears and disappears.
  // Returning to the first folder at the end shows that an earlier "no" is not remembered.
  struct Step {
    const char* what;
    std::string folder;
    std::vector<bool> shown;
  } steps[] = {
      {"the first job's folder", first.string(), {true, false}},
      {"the second job's folder", second.string(), {false, true}},
      {"no folder", "", {false, false}},
      {"the first job's folder again", first.string(), {true, false}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    app().settings.set("isi_output_folder", step.folder);
    EXPECT_EQ(pictures(), step.shown);  // built whole
    // Done after the full list has been read, so the next read mixes a new text for a with the
    // kept one for b. Both must follow the same folders.
    touch_a();
    EXPECT_EQ(pictures(), step.shown);  // the first job's text built alone
    // The single job's route has to agree with the list about the picture.
    EXPECT_EQ(get("/api/jobs/a")["thumbnail"], step.shown[0]);
  }
}

}  // namespace
}  // namespace tollmark::jobs
