// The print summaries as the job replies carry them under `prints`, through HTTP.
#include <gtest/gtest.h>

#include <string>

#include "core/services.hpp"
#include "db/records_fixture.hpp"

namespace tollmark::hmi {
namespace {

// Settings and translations are in place before the server starts, so the first request already
// sees them. The rows go directly into the tables, without the print-log import.
class PrintSummaryRoutes : public test::RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    app().settings.set("onyx_root", ta_.base_dir().string());
    // White costs nothing in usd, so the expected currency "eur" shows that a currency with only a
    // zero price is passed over.
    app().settings.set("ink_prices", Json::parse(R"({"usd": {"white": 0}, "eur": {"white": 120}})"));
    web::load_translations(app());
    ta_.start();
  }

  // Gives a null Json when no reply came. A reply with another status is reported and still
  // parsed, because a function that returns a value cannot use the ASSERT macros.
  Json get(const std::string& path) {
    auto res = ta_.client()->Get(path);
    EXPECT_TRUE(res) << path;
    if (!res) return Json();
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    return Json::parse(res->body);
  }

  // Each print lasts 30.25 s whatever its end state, so two make 60.5 s and four make 121.0 s.
  void insert_print(int64_t record, const std::string& job_id, const std::string& ended, const std::string& start) {
    insert_row("hmi_prints", Json{{"start_record_id", record}, {"cycle_record_id", record}, {"start_utc", start},
                                  {"duration_s", 30.25}, {"isi_name", "Mug"}, {"ended", ended}, {"job_id", job_id}});
  }
};

TEST_F(PrintSummaryRoutes, JobListAndOneJobCarryTheirPrints) {
  // 6 ml of white per print, at 120 per litre: 0.72 per print.
  const Json inked = {{"isi_parsed", 1}, {"ink_total_corrected", 6.0}, {"ink_white_corrected", 6.0}};
  Json first = {{"id", "v1"}, {"timestamp", "2026-03-01 10:00:00"}, {"filename", "Mug_v1.pdf"}, {"category", "Mugs"}};
  Json second = {{"id", "v2"}, {"timestamp", "2026-03-02 10:00:00"}, {"filename", "Mug_v2.pdf"}, {"category", "Mugs"}};
  for (Json* j : {&first, &second})
    for (auto it = inked.begin(); it != inked.end(); ++it) (*j)[it.key()] = it.value();
  insert_job(first);
  insert_job(second);
  // Gets no ink figures, which is why its ink and cost are expected as null, not 0.
  insert_job({{"id", "pen"}, {"timestamp", "2026-03-03 10:00:00"}, {"filename", "Pen.pdf"}, {"category", "Pens"}});
  insert_print(1, "v1", "clean", "2026-03-01T10:05:00.000000Z");
  insert_print(2, "v1", "stopped", "2026-03-01T10:06:00.000000Z");
  insert_print(3, "v2", "clean", "2026-03-02T10:05:00.000000Z");
  insert_print(4, "v2", "clean", "2026-03-02T10:07:00.000000Z");

  const Json reply = get("/api/jobs");
  Json by_id = Json::object();
  for (const auto& job : reply["jobs"]) by_id[job["id"].get<std::string>()] = job["prints"];
  ASSERT_EQ(by_id.size(), 3u) << reply.dump();

  const Json& v2 = by_id["v2"];
  EXPECT_EQ(v2["printed"], 2);
  EXPECT_EQ(v2["stopped"], 0);
  EXPECT_EQ(v2["last_printed"], "2026-03-02T10:07:00.000000Z");
  EXPECT_EQ(v2["print_seconds"], 60.5);
  EXPECT_EQ(v2["ink_ml_printed"], 12.0);
  EXPECT_EQ(v2["cost_printed"], 1.44);
  EXPECT_EQ(v2["currency"], "eur");
  // Both versions count together: one clean print of v1 and two of v2 give 3, hence 18 ml and 3 x
  // 0.72 = 2.16. The stopped print adds its time but neither ink nor cost.
  EXPECT_EQ(v2["artwork"]["printed"], 3);
  EXPECT_EQ(v2["artwork"]["stopped"], 1);
  EXPECT_EQ(v2["artwork"]["print_seconds"], 121.0);
  EXPECT_EQ(v2["artwork"]["ink_ml_printed"], 18.0);
  EXPECT_EQ(v2["artwork"]["cost_printed"], 2.16);

  const Json& pen = by_id["pen"];
  EXPECT_EQ(pen["printed"], 0);
  EXPECT_TRUE(pen["ink_ml_printed"].is_null());
  EXPECT_TRUE(pen["cost_printed"].is_null());
  EXPECT_EQ(pen["currency"], "eur");
  EXPECT_EQ(pen["artwork"]["printed"], 0);

  // The single-job reply must equal the list's entry, and both versions must report the same
  // artwork figures.
  EXPECT_EQ(get("/api/jobs/v1")["prints"], by_id["v1"]);
  EXPECT_EQ(by_id["v1"]["artwork"], v2["artwork"]);
}

}  // namespace
}  // namespace tollmark::hmi
