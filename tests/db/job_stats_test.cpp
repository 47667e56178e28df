#include "db/job_stats.hpp"

#include "db/artifacts.hpp"
#include "db/db_checks.hpp"
#include "db/job_rows.hpp"

#include "db/records_fixture.hpp"
#include "support/multipart_client.hpp"
#include "support/test_app.hpp"
#include "util/time.hpp"

namespace tollmark::test {
namespace {

class JobStatsTest : public RecordsTest {
 protected:
  void add(const Json& fields) {
    Json row{{"id", "j" + std::to_string(n_++)}, {"timestamp", "2025-01-01 10:00:00"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) row[it.key()] = it.value();
    insert_job(row);
  }
  int n_ = 0;
};

TEST_F(JobStatsTest, EmptyDatabase) {
  Json s = db::db_get_stats(app());
  EXPECT_EQ(s.dump(),
            R"({"total_jobs":0,"jobs_today":0,"total_ink_ml":0,"ink_by_channel":{"black":0,"cyan":0,"magenta":0,)"
            R"("yellow":0,"white":0,"clear":0,"primer":0},"by_category":{},"last_by_category":{},"by_resolution":{},)"
            R"("optimized_count":0,"clean_count":0,"failed_count":0,"printer_folder_count":0})");
}

TEST_F(JobStatsTest, FilledDatabase) {
  const std::string today = util::now_local();
  add({{"timestamp", today}, {"isi_parsed", 1}, {"category", "Mugs"}, {"resolution", "600x600"}, {"optimized", 1},
       {"ink_black_corrected", 1.23456}, {"ink_white_corrected", 1.0}, {"mask_white", 0}, {"opportunity", 2},
       {"ink_clear_corrected", 0.5}, {"mask_varnish", 1}});
  add({{"isi_parsed", 1}, {"category", "Mugs"}, {"timestamp", "2025-02-01 08:00:00"}, {"ink_white_corrected", 1.0},
       {"mask_white", nullptr}, {"opportunity", 3}, {"ink_primer_corrected", 0.0004}});
  add({{"isi_parsed", 1}, {"category", "Pens"}, {"resolution", "600x600"}, {"ink_cyan_corrected", 2.0},
       {"ink_white_corrected", 5.0}, {"mask_white", 0}, {"opportunity", nullptr}, {"status", "failed"},
       {"removed_at", "2025-03-01 00:00:00"}});
  add({{"isi_parsed", 0}, {"category", "Pens"}, {"ink_black_corrected", 100.0}, {"optimized", 7}});
  add({{"adopted", 1}, {"isi_parsed", 1}, {"category", "Mugs"}, {"ink_black_corrected", 50.0}});
  add({{"category", ""}, {"resolution", nullptr}});

  Json s = db::db_get_stats(app());
  EXPECT_EQ(s["total_jobs"], 5);
  EXPECT_EQ(s["jobs_today"], 1);
  EXPECT_EQ(s["ink_by_channel"]["black"], 1.235);
  EXPECT_EQ(s["ink_by_channel"]["cyan"], 2.0);
  EXPECT_EQ(s["ink_by_channel"]["white"], 5.0);  // 1 x 2 (unmasked) + 1 x 3 (mask null); null opportunity drops out
  EXPECT_EQ(s["ink_by_channel"]["clear"], 0.5);
  EXPECT_EQ(s["ink_by_channel"]["primer"], 0.0);
  EXPECT_TRUE(s["ink_by_channel"]["primer"].is_number_float());
  EXPECT_EQ(s["ink_by_channel"]["magenta"], 0);
  EXPECT_TRUE(s["ink_by_channel"]["magenta"].is_number_integer());
  // Rows: 1.23456 + 2 + 0.5 = 3.73456; 3 + 0.0004 = 3.0004; the third row's total meets a null amount.
  EXPECT_EQ(s["total_ink_ml"], 6.735);
  EXPECT_EQ(s["by_category"].size(), 2u);
  EXPECT_EQ(s["by_category"]["Mugs"], 2);
  EXPECT_EQ(s["by_category"]["Pens"], 2);
  EXPECT_EQ(s["last_by_category"]["Mugs"], today);
  EXPECT_EQ(s["by_resolution"].dump(), R"({"600x600":2})");
  EXPECT_EQ(s["optimized_count"], 1);
  // Of the rows with optimized 0, the failed one counts as failed, not as unchanged.
  EXPECT_EQ(s["clean_count"], 2);
  EXPECT_EQ(s["failed_count"], 1);
}

// Every submitted job lands in exactly one of optimised, unchanged and failed: a failed send was never
// prepared, so it is not an unchanged one; a row without a status is an older send and stays unchanged.
TEST_F(JobStatsTest, FailedSendsAreCountedAsFailedNotUnchanged) {
  add({{"optimized", 1}});
  add({{"optimized", 0}});
  add({{"status", nullptr}});
  add({{"status", "sending"}});
  add({{"status", "failed"}, {"error_message", "Invalid PDF"}});
  add({{"status", "failed"}, {"removed_at", "2025-03-01 00:00:00"}});
  add({{"status", "failed"}, {"adopted", 1}});

  Json s = db::db_get_stats(app());
  EXPECT_EQ(s["total_jobs"], 6);
  EXPECT_EQ(s["optimized_count"], 1);
  EXPECT_EQ(s["clean_count"], 3);
  EXPECT_EQ(s["failed_count"], 2);
  EXPECT_EQ(s["optimized_count"].get<int>() + s["clean_count"].get<int>() + s["failed_count"].get<int>(),
            s["total_jobs"].get<int>());
}

TEST(JobStatsRoute, AnswersJson) {
  TestApp ta;
  std::filesystem::create_directories(ta.base_dir() / "rip");
  ta.app().settings.set("onyx_root", (ta.base_dir() / "rip").string());
  db::init_db(ta.app());
  ta.start();
  auto res = ta.client()->Get("/api/jobs/stats");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(Json::parse(res->body)["total_jobs"], 0);

  // The reply is kept between requests, but a job added through the program shows in the next one.
  db::db_insert_job(ta.app(), Json{{"id", "j1"}, {"timestamp", util::now_local()}, {"filename", "a.pdf"}});
  res = ta.client()->Get("/api/jobs/stats");
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body)["total_jobs"], 1);
  EXPECT_EQ(Json::parse(res->body)["jobs_today"], 1);

  // And a job deleted through its route shows in the very next reply.
  ASSERT_EQ(Json::parse(ta.client()->Get("/api/jobs/stats")->body)["total_jobs"], 1);
  ASSERT_EQ(call_json(ta, "DELETE", "/api/jobs/j1").status, 200);
  res = ta.client()->Get("/api/jobs/stats");
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body)["total_jobs"], 0);
  EXPECT_EQ(Json::parse(res->body)["jobs_today"], 0);
}

// A database whose content is replaced as a whole (as an import does) shows in the very next
// reply, though nothing is committed to it afterwards.
TEST(JobStatsRoute, AReplacedContentShowsInTheNextReply) {
  TestApp ta;
  std::filesystem::create_directories(ta.base_dir() / "rip");
  ta.app().settings.set("onyx_root", (ta.base_dir() / "rip").string());
  db::init_db(ta.app());
  const std::filesystem::path other = ta.base_dir() / "other.db";
  db::db_online_backup(ta.app(), ta.app().db.path(), other);
  {
    core::Connection c(other, core::OpenOptions::existing());
    c.execute("INSERT INTO jobs (id, timestamp, filename) VALUES ('j1', ?, 'a.pdf')", {util::now_local()});
  }
  ta.start();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Json::parse(ta.client()->Get("/api/jobs/stats")->body)["total_jobs"], 0);
  {
    auto replacing = ta.app().db.begin_replacement();
    db::db_online_backup(ta.app(), other, ta.app().db.path());
  }
  auto res = ta.client()->Get("/api/jobs/stats");
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body)["total_jobs"], 1);
}

// A job counts as having reached a printer folder once a ripped file of it was copied there; a
// copy still waiting, a failed one or a row found in the folder (adopted) does not count.
TEST_F(JobStatsTest, JobsWithACopyInAPrinterFolder) {
  for (int i = 0; i < 4; ++i) add(Json::object());
  add(Json{{"adopted", 1}});
  auto copy = [&](const char* job, int page, const char* status) {
    db::ArtifactUpdate u;
    u.status = status;
    db::db_update_artifact(app(), job, "hmi_copy", page, u);
  };
  copy("j0", 1, "copied");
  copy("j0", 2, "copied");  // two pages, one job
  copy("j1", 1, "pending");
  copy("j2", 1, "failed");
  copy("j4", 1, "copied");  // the adopted row
  EXPECT_EQ(db::db_get_stats(app())["printer_folder_count"], 1);
  copy("j1", 1, "copied");
  EXPECT_EQ(db::db_get_stats(app())["printer_folder_count"], 2);
}

}  // namespace
}  // namespace tollmark::test
