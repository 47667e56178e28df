/*
 * Checks which jobs hold up quitting, how the quit route answers while there are some, and what
 * the storage summary reports. Jobs are inserted as sent some time ago with their rip pending,
 * then read through parts::pipeline_busy or over HTTP.
 */
#include <gtest/gtest.h>

#include "core/services.hpp"
#include "db/records_fixture.hpp"

namespace tollmark::db {
namespace {

using test::RecordsTest;

class QuitBusy : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    app().settings.set("onyx_root", ta_.base_dir().string());
  }
  // extra is laid over the defaults, so it can replace a field as well as add one.
  void sent_job(const std::string& id, const std::string& filename, double ago, Json extra = Json::object()) {
    Json job{{"id", id}, {"filename", filename}, {"timestamp", local_ago(ago)}};
    for (auto it = extra.begin(); it != extra.end(); ++it) job[it.key()] = it.value();
    insert_job(job);
    insert_artifact({{"job_id", id}, {"role", "onyx_pdf"}, {"page_num", 1}, {"status", "sent"}});
    insert_artifact({{"job_id", id}, {"role", "isi"}, {"page_num", 1}, {"status", "pending"}});
  }
};

TEST_F(QuitBusy, BusyListNamesJobsStillInTheRip) {
  EXPECT_TRUE(parts::pipeline_busy(app()).empty());
  sent_job("a", "Mug.pdf", 30);
  sent_job("b", "", 60);
  sent_job("stalled", "Slow.pdf", 900);
  sent_job("old", "Old.pdf", 90000);
  sent_job("gone", "Gone.pdf", 30, {{"removed_at", "2026-01-01 00:00:00"}});
  sent_job("ripping", "Cap.pdf", 1200);
  {
    auto conn = get_db(app());
    conn.execute("UPDATE job_artifacts SET status = 'found' WHERE job_id = 'ripping' AND role = 'isi'");
  }
  // b has no filename and is listed by its id. The pending job at 900 has dropped out, while
  // Cap.pdf at 1200 stays because its isi is already found.
  EXPECT_EQ(parts::pipeline_busy(app()), (std::vector<std::string>{"Mug.pdf", "b", "Cap.pdf"}));
}

TEST_F(QuitBusy, QuitRefusesWhileBusyOrWhenTheCheckFails) {
  sent_job("a", "Mug.pdf", 30);
  ta_.start();
  auto cli = ta_.client();
  auto res = cli->Post("/api/quit", "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  Json body = Json::parse(res->body);
  EXPECT_EQ(body["busy"], Json::array({"Mug.pdf"}));

  {
    auto conn = get_db(app());
    // Without the table the busy check fails, and a failed check must refuse the quit just as a
    // busy job does.
    conn.exec("DROP TABLE job_artifacts");
  }
  res = cli->Post("/api/quit", "{\"force\": false}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  EXPECT_EQ(Json::parse(res->body)["busy"],
            Json::array({"(busy check failed, refusing to risk interrupting a job)"}));
}

TEST_F(QuitBusy, StorageSummaryRoute) {
  app().settings.set("storage_warn_percent", 70);
  ta_.start();
  auto res = ta_.client()->Get("/api/storage/summary");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  Json body = Json::parse(res->body);
  EXPECT_EQ(body["storage_warn_percent"], 70);
  // The disk figure depends on the host, so only its presence is checked.
  EXPECT_TRUE(body.contains("disk_used_pct"));
}

}  // namespace
}  // namespace tollmark::db
