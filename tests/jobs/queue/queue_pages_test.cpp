// The queue page and the job page in headless Chromium: their scripts run without errors and show
// the day's items, candidates, versions and a customer's history.
#include <gtest/gtest.h>
#include "support/headless_browser.hpp"

#include <filesystem>

#include "jobs/queue/queue_fixture.hpp"
#include "platform/process.hpp"

namespace tollmark::jobs {
namespace {

class QueuePages : public test::QueueTest {
 protected:
  static std::string chromium() { return test::chromium_path(); }
  std::string dump_dom(const std::string& path) {
    auto r = test::dump_dom(ta_.port(), path);
    EXPECT_TRUE(r.ok()) << r.error << r.err;
    return r.out;
  }
};

TEST_F(QueuePages, QueueAndJobPagesShowTheirData) {
  if (chromium().empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string src = art_file("Poster.pdf");
  const std::string v2 = art_file("Poster_v2.pdf");
  insert_job({{"id", "rip7"}, {"timestamp", "2026-03-01 10:00:00"}, {"original_path", v2}, {"preset_name", "Mugs 720"},
              {"resolution", "720x1440"}});
  const auto id = item({{"stage", "verify"}, {"source_path", src}, {"filename", "Poster.pdf"},
                        {"versions", Json::array({v2}).dump()}, {"customer", "Acme"}});
  item({{"customer", "Acme"}, {"filename", "Older.pdf"}, {"created_at", "2026-01-01 09:00:00"}});

  const std::string queue = dump_dom("/queue?date=2026-03-02");
  EXPECT_NE(queue.find("data-ready=\"1\""), std::string::npos) << queue.substr(0, 3000);
  EXPECT_EQ(queue.find("data-script-errors=\""), std::string::npos) << queue.substr(0, 3000);
  EXPECT_NE(queue.find("href=\"/job/" + std::to_string(id) + "\""), std::string::npos);
  EXPECT_NE(queue.find("720x1440"), std::string::npos);  // the candidate job
  EXPECT_NE(queue.find("Acme ("), std::string::npos);     // the customer list
  EXPECT_NE(queue.find("value=\"p1\""), std::string::npos);  // the presets of the add form

  const std::string page = dump_dom("/job/" + std::to_string(id));
  EXPECT_NE(page.find("data-ready=\"1\""), std::string::npos) << page.substr(0, 3000);
  EXPECT_EQ(page.find("data-script-errors=\""), std::string::npos) << page.substr(0, 3000);
  EXPECT_NE(page.find("/api/queue/" + std::to_string(id) + "/art?v=2"), std::string::npos);
  EXPECT_NE(page.find("Poster_v2.pdf"), std::string::npos);
  EXPECT_NE(page.find("Older.pdf"), std::string::npos);  // the customer's other work
  EXPECT_NE(page.find(t("queue_link_job")), std::string::npos);
}

}  // namespace
}  // namespace tollmark::jobs
