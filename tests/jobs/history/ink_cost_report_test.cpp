// The ink's cost and the one ink figure where the operator reads them through HTTP: the job list
// carries each job's cost of one print in the settings' currency and says whether that currency has
// a price; the Report totals the cost and, on a German page, writes its dates and numbers as German
// does; without a price both say so.
#include <gtest/gtest.h>

#include <string>

#include "core/services.hpp"
#include "db/records_fixture.hpp"
#include "util/text.hpp"
#include "web/language_choice.hpp"
#include "web/request_text.hpp"

namespace tollmark::jobs {
namespace {

class InkCostPages : public test::RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    app().settings.set("onyx_root", ta_.base_dir().string());
    app().settings.set("ink_currency", "eur");
    web::load_translations(app());
    ta_.start();
    // 0.13 mL of black corrected (the RIP said 0.08) at 100 per litre: 0.013 per print; printed twice.
    insert_job({{"id", "inked"}, {"timestamp", "2026-12-27 09:30:00"}, {"filename", "Mug.pdf"}, {"category", "Mugs"},
                {"isi_parsed", 1}, {"ink_total_ml", 0.08}, {"ink_black_ml", 0.08}, {"ink_total_corrected", 0.13},
                {"ink_black_corrected", 0.13}});
    insert_job({{"id", "plain"}, {"timestamp", "2026-12-27 09:00:00"}, {"filename", "Pen.pdf"}, {"category", "Pens"}});
    for (int record : {1, 2})
      insert_row("hmi_prints", Json{{"start_record_id", record}, {"cycle_record_id", record},
                                    {"start_utc", "2026-12-27T10:0" + std::to_string(record) + ":00.000000Z"},
                                    {"duration_s", 30.0}, {"isi_name", "Mug"}, {"ended", "clean"}, {"job_id", "inked"}});
  }

  std::string get_text(const std::string& path, const std::string& lang) {
    auto res = ta_.client()->Get(path, {{"Cookie", std::string(web::LANG_COOKIE) + "=" + lang}});
    EXPECT_TRUE(res) << path;
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    return res->body;
  }
  Json jobs_by_id(const Json& reply) {
    Json out = Json::object();
    for (const auto& job : reply["jobs"]) out[job["id"].get<std::string>()] = job;
    return out;
  }
  std::string said(const char* key, const std::string& lang) { return app().i18n.t(key, lang); }
};

TEST_F(InkCostPages, TheJobListCarriesTheCostOfOnePrintInTheSettingsCurrency) {
  struct Case {
    const char* name;
    Json prices;
    bool priced;
  } cases[] = {
      {"priced in the settings' currency", Json::parse(R"({"eur": {"black": 100}})"), true},
      {"the default prices of 0", Json::parse(R"({"eur": {"black": 0}, "usd": {"black": 0}})"), false},
      // Another currency's price is no price in the one the pages show.
      {"priced in another currency only", Json::parse(R"({"eur": {"black": 0}, "usd": {"black": 100}})"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app().settings.set("ink_prices", c.prices);
    for (const char* path : {"/api/jobs", "/api/jobs?by=artwork"}) {
      SCOPED_TRACE(path);
      const Json reply = Json::parse(get_text(path, "en"));
      EXPECT_EQ(reply["cost"], (Json{{"currency", "eur"}, {"priced", c.priced}})) << reply.dump();
      const Json by_id = jobs_by_id(reply);
      ASSERT_TRUE(by_id.contains("inked")) << reply.dump();
      if (c.priced) {
        EXPECT_DOUBLE_EQ(by_id["inked"]["cost_per_print"].get<double>(), 0.013);
        EXPECT_DOUBLE_EQ(by_id["inked"]["prints"]["cost_printed"].get<double>(), 0.026);
      } else {
        EXPECT_TRUE(by_id["inked"]["cost_per_print"].is_null()) << by_id["inked"].dump();
      }
      EXPECT_TRUE(by_id["plain"]["cost_per_print"].is_null());  // no ink figures
    }
  }
}

TEST_F(InkCostPages, TheReportTotalsTheCostInThePagesLanguage) {
  app().settings.set("ink_prices", Json::parse(R"({"eur": {"black": 100}})"));
  const std::string en = get_text("/report", "en");
  EXPECT_NE(en.find(said("jobreport_cost_one_each_label", "en")), std::string::npos) << en;
  EXPECT_NE(en.find("€0.01"), std::string::npos) << en;   // one print of each: 0.013
  EXPECT_NE(en.find("€0.03"), std::string::npos) << en;   // the two prints made: 0.026
  EXPECT_NE(en.find(util::replace_all(said("jobreport_ink_total", "en"), "{n}", "0.13")), std::string::npos);
  EXPECT_NE(en.find("Dec 27, 2026 09:30"), std::string::npos);

  const std::string de = get_text("/report", "de");
  EXPECT_NE(de.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(de.find(util::replace_all(said("jobreport_ink_total", "de"), "{n}", "0,13")), std::string::npos) << de;
  EXPECT_NE(de.find("<span class=\"ink-val\">0,13</span>"), std::string::npos);
  EXPECT_NE(de.find("0,01\u00a0€"), std::string::npos) << de;
  EXPECT_NE(de.find("0,03\u00a0€"), std::string::npos) << de;
  EXPECT_NE(de.find(said("jobreport_cost_printed_label", "de")), std::string::npos);
  // The job's date and the moment of the page, as German writes them.
  EXPECT_NE(de.find("27.12.2026, 09:30"), std::string::npos) << de;
  for (const char* month : {"Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ", "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec "})
    EXPECT_EQ(de.find(month), std::string::npos) << month;
  EXPECT_EQ(de.find(" at "), std::string::npos);
  EXPECT_NE(de.find(said("jobreport_updated", "de").substr(0, 5)), std::string::npos);
  EXPECT_EQ(de.find(" mL</div></div>"), de.find("0,13 mL</div></div>") + 4) << "the total in German figures, rounded as the rows";
}

TEST_F(InkCostPages, WithoutAPriceTheReportSaysSoAndLeadsToTheInkCostSettings) {
  app().settings.set("ink_prices", Json::parse(R"({"eur": {"black": 0}})"));
  for (const char* lang : {"en", "de"}) {
    SCOPED_TRACE(lang);
    const std::string page = get_text("/report", lang);
    const std::string note = util::replace_all(said("jobs_no_ink_price", lang), "{currency}", "EUR");
    EXPECT_NE(page.find(note), std::string::npos) << page;
    const std::string place = said("dash_set_title", lang) + " \u2192 " + said("dash_set_group_ink", lang);
    EXPECT_NE(page.find("<a href=\"/#ink-cost\">" + util::replace_all(said("jobs_set_ink_price", lang), "{place}", place) + "</a>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find(said("jobreport_cost_one_each_label", lang)), std::string::npos);
  }
}

// A job whose row has no corrected figures (written before they were) shows the RIP's own, named.
TEST_F(InkCostPages, TheReportNamesTheRawFigureWhereItShowsIt) {
  insert_job({{"id", "old"}, {"timestamp", "2026-12-27 11:00:00"}, {"filename", "Old.pdf"}, {"ink_total_ml", 0.08},
              {"ink_black_ml", 0.08}});
  const std::string page = get_text("/report", "en");
  EXPECT_NE(page.find(web::html_esc(util::replace_all(said("jobreport_ink_total_raw", "en"), "{n}", "0.08"))), std::string::npos)
      << page;
  EXPECT_NE(page.find(util::replace_all(said("jobreport_ink_total", "en"), "{n}", "0.13") + "</div>"), std::string::npos);
}

}  // namespace
}  // namespace tollmark::jobs
