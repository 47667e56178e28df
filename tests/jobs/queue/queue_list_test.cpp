// The day's queue and one item's detail view: derived stages, linked jobs, candidate RIP jobs.
#include <gtest/gtest.h>

#include "jobs/queue/queue_fixture.hpp"
#include "util/time.hpp"

namespace tollmark::jobs {
namespace {

// The tests seed rows straight into the tables and read them back through the list and detail
// routes. Their dates are fixed in March 2026, so the expected order comes from the seeded
// timestamps and positions and not from the clock.
class QueueList : public test::QueueTest {
 protected:
  // Jobs made from `path`: `count` of them, one a minute from `first_minute`.
  void jobs_from(const std::string& prefix, const std::string& path, int count, int first_minute) {
    for (int i = 0; i < count; ++i) {
      char ts[32];
      // Zero-padded minutes keep text order equal to time order. first_minute + count must not
      // pass 60, or the timestamps stop being valid times.
      std::snprintf(ts, sizeof ts, "2026-03-01 10:%02d:00", first_minute + i);
      insert_job({{"id", prefix + std::to_string(i)}, {"timestamp", ts}, {"original_path", path},
                  {"preset_name", "Mugs 720"}, {"resolution", "720x720"}, {"ink_total_ml", 1.5}});
    }
  }
  // Values that are not text are dumped as JSON, so numeric ids can be compared as strings too.
  std::vector<std::string> ids_of(const Json& list, const char* key) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e[key].is_string() ? e[key].get<std::string>() : e[key].dump());
    return out;
  }
};

TEST_F(QueueList, SwitchedOffTheQueueRoutesAnswer404) {
  app().settings.set("dev_features", Json::array());
  for (const char* path : {"/api/queue", "/api/queue/1", "/api/customers", "/api/customers/x/history", "/job/1"})
    EXPECT_EQ(call("GET", path).status, 404) << path;
  EXPECT_EQ(call("POST", "/api/queue", Json{{"job_id", "j"}}).status, 404);
  // The feature is switched on again so that shipped_build is the only thing left that can cause
  // the 404: a shipped build hides the queue even with the feature set.
  app().settings.set("dev_features", Json::array({"queue"}));
  app().shipped_build = true;
  EXPECT_EQ(call("GET", "/api/queue").status, 404);
}

TEST_F(QueueList, DayQueueDerivesStagesLinksJobsAndHidesCanceled) {
  insert_job({{"id", "linked"}, {"timestamp", "2026-03-01 08:00:00"}, {"ink_total_ml", 4.25}});
  // Rows with an empty stage get one worked out in the reply: a sent item or one with a linked job
  // counts as production, any other as verify.
  const auto legacy_open = item({{"stage", ""}, {"sort_order", 30}});
  const auto legacy_sent = item({{"stage", ""}, {"status", "sent"}, {"sort_order", 20}});
  const auto legacy_linked = item({{"stage", ""}, {"job_id", "linked"}, {"sort_order", 20}});
  // No job with this id exists. The item must still be listed, with null for the pipeline and ink
  // that would have come from the job.
  const auto gone_job = item({{"stage", "production"}, {"job_id", "deleted"}, {"sort_order", 40}});
  // Its position of 5 would put it first, so showing canceled items would upset the order checks
  // as well as the count.
  item({{"status", "canceled"}, {"sort_order", 5}});
  item({{"queue_date", "2026-03-03"}});

  auto r = call("GET", "/api/queue?date=2026-03-02");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["date"], "2026-03-02");
  const Json& items = r.body["items"];
  // Six items were made; the canceled one and the one on the next day are left out.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]["id"], legacy_sent);  // sort order, then id
  EXPECT_EQ(items[1]["id"], legacy_linked);
  EXPECT_EQ(items[2]["id"], legacy_open);
  EXPECT_EQ(items[3]["id"], gone_job);
  EXPECT_EQ(items[0]["stage"], "production");
  EXPECT_EQ(items[1]["stage"], "production");
  EXPECT_EQ(items[2]["stage"], "verify");
  EXPECT_EQ(items[1]["ink_total_ml"], 4.25);
  EXPECT_TRUE(items[1]["pipeline"].is_object());
  EXPECT_TRUE(items[3]["pipeline"].is_null());
  EXPECT_TRUE(items[3]["ink_total_ml"].is_null());
  EXPECT_TRUE(items[2]["versions"].is_array());
  for (const auto& i : items) EXPECT_FALSE(i.contains("candidates")) << "no verify item has a source file";
  EXPECT_EQ(item_row(legacy_open)["stage"], "");  // derived in the reply only

  // An empty date and a missing one both mean today.
  for (const char* q : {"/api/queue?date=", "/api/queue"}) {
    auto today = call("GET", q);
    EXPECT_EQ(today.body["date"], util::now_local("%Y-%m-%d")) << q;
    EXPECT_EQ(today.body["items"], Json::array());
  }
  // A date that can't be read is no error: it is used as plain text, echoed in the reply and
  // matches no item.
  auto odd = call("GET", "/api/queue?date=next%20week");
  EXPECT_EQ(odd.body["date"], "next week");
  EXPECT_EQ(odd.body["items"], Json::array());
}

TEST_F(QueueList, CandidatesAreCutPerFileAndPerItemAndSkipFailedJobs) {
  const std::string a = art_file("a.pdf"), b = art_file("b.pdf"), c = art_file("c.pdf");
  jobs_from("a", a, 10, 0);   // a0..a9: only the 8 newest count
  jobs_from("b", b, 6, 20);   // b0..b5, newer than every a
  // Newer than every other job of this file, so it would head the candidates if failed jobs were
  // counted.
  insert_job({{"id", "bad"}, {"timestamp", "2026-03-01 11:00:00"}, {"original_path", a}, {"status", "failed"}});
  // Two cuts apply in turn. The 8 newest jobs of a.pdf and all 6 of b.pdf make 14, sorted newest
  // first; the item keeps 12 of them, so a3 and a2 drop out and the list ends at a4.
  const auto two_files = item({{"stage", "verify"}, {"source_path", a}, {"versions", Json::array({b}).dump()}});
  // Text in the versions column that does not parse reads as an empty list, so one bad row can't
  // fail the whole day.
  const auto no_match = item({{"stage", "verify"}, {"source_path", c}, {"versions", "not json"}});
  const auto production = item({{"stage", "production"}, {"source_path", a}});

  auto r = call("GET", "/api/queue?date=2026-03-02");
  ASSERT_EQ(r.status, 200);
  const Json& items = r.body["items"];
  ASSERT_EQ(items.size(), 3u);
  ASSERT_EQ(items[0]["id"], two_files);
  const Json& cands = items[0]["candidates"];
  ASSERT_EQ(cands.size(), 12u);
  EXPECT_EQ(ids_of(cands, "job_id"),
            (std::vector<std::string>{"b5", "b4", "b3", "b2", "b1", "b0", "a9", "a8", "a7", "a6", "a5", "a4"}));
  // The number tells which of the item's files the job was made from: b.pdf is the first entry
  // after the source, so it is 2.
  EXPECT_EQ(cands[0]["version"], 2);
  EXPECT_EQ(cands[6]["version"], 1);
  for (const char* key : {"job_id", "version", "preset_name", "resolution", "timestamp", "ink_total_ml", "pipeline"})
    EXPECT_TRUE(cands[0].contains(key)) << key;
  // The inks are given in the detail view only.
  EXPECT_FALSE(cands[0].contains("inks"));
  EXPECT_EQ(items[1]["id"], no_match);
  EXPECT_EQ(items[1]["candidates"], Json::array());
  EXPECT_EQ(items[1]["versions"], Json::array());
  EXPECT_EQ(items[2]["id"], production);
  EXPECT_FALSE(items[2].contains("candidates"));

  // A file alone with 10 jobs: its 8 newest.
  const auto alone = item({{"queue_date", "2026-03-09"}, {"stage", "verify"}, {"source_path", a}});
  auto one = call("GET", "/api/queue?date=2026-03-09");
  ASSERT_EQ(one.body["items"][0]["id"], alone);
  EXPECT_EQ(ids_of(one.body["items"][0]["candidates"], "job_id"),
            (std::vector<std::string>{"a9", "a8", "a7", "a6", "a5", "a4", "a3", "a2"}));
}

TEST_F(QueueList, DetailViewNumbersPresentFilesAndReportsInks) {
  const std::string v = art_file("v.pdf"), other = art_file("other.pdf");
  insert_job({{"id", "inky"}, {"timestamp", "2026-03-01 10:00:00"}, {"original_path", v}, {"ink_white_ml", 2.0},
              {"ink_clear_ml", 0.5}, {"ink_cyan_ml", 0}, {"category", "Mugs"}, {"isi_media_name", "M"}});
  // Made from a file the item does not have, so it can't be a candidate and reaches the reply only
  // through the item's job_id.
  insert_job({{"id", "elsewhere"}, {"timestamp", "2026-03-01 11:00:00"}, {"original_path", other},
              {"filename", "elsewhere.pdf"}});
  const auto id = item({{"stage", ""}, {"status", "canceled"}, {"source_path", ""}, {"job_id", "elsewhere"},
                        {"versions", Json::array({v}).dump()}});

  auto r = call("GET", "/api/queue/" + std::to_string(id));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["today"], util::now_local("%Y-%m-%d"));
  const Json& it = r.body["item"];
  // Unlike the open, sent and linked items in the day's list, this canceled item keeps its empty
  // stage in the reply.
  EXPECT_EQ(it["stage"], "");
  EXPECT_EQ(it["versions"], Json::array({v}));
  ASSERT_EQ(it["candidates"].size(), 1u);
  const Json& c = it["candidates"][0];
  EXPECT_EQ(c["job_id"], "inky");
  // Candidates are numbered over the files the item has. The source is empty, so the first entry
  // of the versions list is 1 here, while the art route keeps 1 for the source and would serve the
  // same file as 2.
  EXPECT_EQ(c["version"], 1);
  // Cyan was recorded as 0 and is left out; only inks that were used are listed.
  EXPECT_EQ(c["inks"], (Json{{"white", 2.0}, {"clear", 0.5}}));
  EXPECT_EQ(c["category"], "Mugs");
  EXPECT_EQ(c["original_path"], v);
  // The linked job is made from none of its files: it is still named, with its state.
  EXPECT_EQ(it["job_name"], "elsewhere.pdf") << it.dump();
  EXPECT_TRUE(it["pipeline"].is_object()) << it.dump();

  // Here the linked job is also made from the item's own file, and the item must carry its
  // pipeline in that case too.
  const auto linked = item({{"source_path", v}, {"job_id", "inky"}});
  EXPECT_TRUE(call("GET", "/api/queue/" + std::to_string(linked)).body["item"]["pipeline"].is_object());

  auto missing = call("GET", "/api/queue/999");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["error"], t("err_item_not_found"));
  // A number too large for an id is an unknown item, not a bad request.
  EXPECT_EQ(call("GET", "/api/queue/99999999999999999999999").status, 404);
}

TEST_F(QueueList, LongDaysReadTheirJobsInChunks) {
  // More files and linked jobs than one statement binds: every item still finds its own jobs.
  auto conn = db::get_db(app());
  core::Transaction tx(conn);
  for (int i = 0; i < 620; ++i) {
    const std::string path = "/art/file" + std::to_string(i) + ".pdf";
    const std::string id = "j" + std::to_string(i);
    // Odd and even rows get different seconds, so hundreds of jobs share each timestamp. Each job
    // has a path of its own, so every item should find exactly one.
    conn.execute("INSERT INTO jobs (id, timestamp, filename, original_path, status) VALUES (?, ?, 'f.pdf', ?, 'ok')",
                 {id, "2026-03-01 10:00:" + std::string(i % 2 ? "30" : "00"), path});
    conn.execute("INSERT INTO queue_items (queue_date, filename, source_path, preset_id, stage, job_id, sort_order) "
                 "VALUES ('2026-03-02', 'f.pdf', ?, '', 'verify', ?, ?)",
                 {path, id, i});
  }
  // The commit must come before the request, or the route would not see the rows through its own
  // connection.
  tx.commit();
  auto r = call("GET", "/api/queue?date=2026-03-02");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.body["items"].size(), 620u);
  for (size_t i = 0; i < 620; ++i) {
    // sort_order was set to i, so the item at place i must belong to job i. A file lost or
    // repeated where two chunks meet would show up at that index.
    const Json& it = r.body["items"][i];
    ASSERT_EQ(it["candidates"].size(), 1u) << i;
    EXPECT_EQ(it["candidates"][0]["job_id"], "j" + std::to_string(i));
    EXPECT_TRUE(it["pipeline"].is_object()) << i;
  }
}

}  // namespace
}  // namespace tollmark::jobs
