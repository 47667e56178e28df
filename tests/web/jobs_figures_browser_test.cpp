// The Jobs page in headless Chromium, in English and German: beside each job's one ink figure (the
// corrected total) it shows the cost of one print and of the prints made in the settings' currency;
// without a price in that currency it says so and leads to General settings → Ink cost; its dates
// and numbers are written as the page's language writes them, and a failed job's reason, kept by
// its key and values, reads in the page's language (a reason kept as plain text reads as it is).
#include <gtest/gtest.h>

#include "core/connection.hpp"
#include "db/records_fixture.hpp"
#include "support/headless_browser.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"
#include "web/kept_reason.hpp"
#include "web/webcore_fixture.hpp"

namespace tollmark::test {
namespace {

class JobsFigures : public WebcoreTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void prepare(core::App& a) override {
    create_jobs_table();
    a.settings.set("language", GetParam());
    a.settings.set("ink_currency", "eur");
    a.settings.set("ink_prices", Json::parse(R"({"eur": {"black": 100}, "usd": {"black": 0}})"));
  }

  // A job row as the ripped file's figures leave it (the ink columns included).
  void add_job(const Json& fields) {
    Json row{{"source_path", ""}, {"original_path", ""}, {"output_path", ""}, {"preset_name", "Mugs"},
             {"category", "Mugs"}, {"resolution", "998x750"}, {"status", "ok"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) row[it.key()] = it.value();
    core::Connection conn(app().db.path());
    insert_json_row(conn, "jobs", row);
  }
  void add_prints(const std::string& job_id, int count) {
    core::Connection conn(app().db.path());
    for (int n = 1; n <= count; ++n)
      conn.execute("INSERT INTO hmi_prints (start_record_id, cycle_record_id, start_utc, duration_s, isi_name, ended, job_id) "
                   "VALUES (?, ?, ?, 30, 'Mug', 'clean', ?)",
                   {n, n, "2026-12-27T10:0" + std::to_string(n) + ":00.000000Z", job_id});
  }

  std::string page() {
    auto r = dump_dom(port_, "/jobs", 8000);
    EXPECT_TRUE(r.ok()) << r.error << r.err;
    EXPECT_EQ(r.out.find("data-script-errors=\""), std::string::npos) << r.out.substr(0, 2000);
    // No request of the page failed (each would be an error in the console).
    EXPECT_EQ(dom_attribute(r.out, "data-failed-loads"), "");
    EXPECT_NE(r.out.find("data-ready=\"1\""), std::string::npos) << r.out.substr(0, 2000);
    return r.out;
  }
  // The table row of `file`.
  static std::string row_of(const std::string& dom, const std::string& file) {
    const auto at = dom.find(file, dom.find("id=\"jobs-body\""));
    if (at == std::string::npos) return {};
    const auto start = dom.rfind("<tr", at);
    return dom.substr(start, dom.find("</tr>", at) - start);
  }
  // The text of the cell carrying `attribute` in `row`.
  static std::string cell(const std::string& row, const std::string& attribute) {
    const auto at = row.find(attribute);
    if (at == std::string::npos) return "(none)";
    const auto start = row.find('>', at) + 1;
    return util::replace_all(row.substr(start, row.find("</td>", start) - start), "&nbsp;", "\u00a0");
  }
  std::string said(const char* key) { return app().i18n.t(key, GetParam()); }
  bool german() const { return std::string(GetParam()) == "de"; }
};

TEST_P(JobsFigures, CostBesideTheOneInkFigureDatesAndReasonsInThePageLanguage) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  // The RIP said 0.08 mL; corrected for the drops it is 0.13 mL, at 100 € per litre 0.013 € a print.
  add_job({{"id", "inkedjob0001"}, {"filename", "Mug.pdf"}, {"timestamp", "2026-12-27 09:30:00"}, {"isi_parsed", 1},
           {"ink_total_ml", 0.08}, {"ink_black_ml", 0.08}, {"ink_total_corrected", 0.13}, {"ink_black_corrected", 0.13}});
  add_prints("inkedjob0001", 2);
  add_job({{"id", "unprinted001"}, {"filename", "Unprinted.pdf"}, {"timestamp", "2026-12-27 09:20:00"}});
  add_job({{"id", "failedjob001"}, {"filename", "pw.pdf"}, {"timestamp", "2026-12-27 09:00:00"}, {"status", "failed"},
           {"error_message", web::kept_reason("error_pdf_encrypted", Json{{"file", "pw.pdf"}})}});
  add_job({{"id", "failedjob002"}, {"filename", "old.pdf"}, {"timestamp", "2026-12-26 09:00:00"}, {"status", "failed"},
           {"error_message", "Invalid PDF"}});

  const std::string dom = page();
  const std::string row = row_of(dom, "Mug.pdf");
  ASSERT_FALSE(row.empty()) << dom;
  EXPECT_EQ(cell(row, "data-ink=\"total\""), german() ? "0,13" : "0.13") << row;
  // One rule for a cost: the currency's own decimals, as the Report and the CSV export write it.
  EXPECT_EQ(cell(row, "data-cost=\"per-print\""), german() ? "0,01\u00a0€" : "€0.01") << row;
  EXPECT_EQ(cell(row, "data-cost=\"printed\""), german() ? "0,03\u00a0€" : "€0.03") << row;
  const auto report = dump_dom(port_, "/report", 8000);
  ASSERT_TRUE(report.ok()) << report.error << report.err;
  const std::string report_text = util::replace_all(report.out, "&nbsp;", "\u00a0");
  EXPECT_NE(report_text.find(">" + cell(row, "data-cost=\"per-print\"") + "<"), std::string::npos)
      << report_text.substr(report_text.find("<body"), 3000);
  // A job the print log has no print of says where its cost printed comes from, not a cost of nothing.
  EXPECT_NE(row_of(dom, "Unprinted.pdf").find(said("jobs_cost_printed_unlogged")), std::string::npos)
      << row_of(dom, "Unprinted.pdf");
  EXPECT_NE(row.find(german() ? "27.12.2026, 09:30" : "Dec 27, 2026, 09:30"), std::string::npos) << row;
  EXPECT_EQ(row.find("2026-12-27"), std::string::npos) << row;
  for (const char* key : {"jobs_col_cost_per_print", "jobs_col_cost_printed"})
    EXPECT_NE(dom.find(">" + said(key) + "</th>"), std::string::npos) << key;
  // Priced: no word about missing prices.
  const auto note = dom.find("id=\"jobs-cost-note\"");
  ASSERT_NE(note, std::string::npos);
  const std::string tag = dom.substr(note, dom.find('>', note) - note);
  EXPECT_NE(tag.find("hidden"), std::string::npos) << tag;
  EXPECT_EQ(tag.find("notice"), std::string::npos) << "a notice box shows even while hidden: " << tag;

  const std::string failed = row_of(dom, "pw.pdf");
  const std::string sentence = core::fill(said("error_pdf_encrypted"), Json{{"file", "pw.pdf"}});
  EXPECT_NE(failed.find(util::replace_all(sentence, "&", "&amp;")), std::string::npos) << failed;
  EXPECT_EQ(failed.find("error_pdf_encrypted"), std::string::npos) << failed;
  EXPECT_NE(row_of(dom, "old.pdf").find(">Invalid PDF<"), std::string::npos);

  // The totals line in the page's numbers.
  const std::string stats = dom.substr(dom.find("id=\"jobs-stats\""), 1500);
  EXPECT_NE(stats.find(german() ? ">0,13<" : ">0.13<"), std::string::npos) << stats;
}

TEST_P(JobsFigures, WithoutAPriceThePageSaysSoAndLeadsToTheInkCostSettings) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  app().settings.set("ink_prices", Json::parse(R"({"eur": {"black": 0}, "usd": {"black": 100}})"));
  add_job({{"id", "inkedjob0001"}, {"filename", "Mug.pdf"}, {"timestamp", "2026-12-27 09:30:00"}, {"isi_parsed", 1},
           {"ink_total_ml", 0.08}, {"ink_total_corrected", 0.13}, {"ink_black_corrected", 0.13}});
  const std::string dom = page();
  const auto at = dom.find("id=\"jobs-cost-note\"");
  ASSERT_NE(at, std::string::npos) << dom;
  const std::string note = dom.substr(at, dom.find("</p>", at) - at);
  EXPECT_EQ(note.substr(0, note.find('>')).find("hidden"), std::string::npos) << note;
  EXPECT_NE(note.find(util::replace_all(said("jobs_no_ink_price"), "{currency}", "EUR")), std::string::npos) << note;
  const std::string place = said("dash_set_title") + " \u2192 " + said("dash_set_group_ink");
  EXPECT_NE(note.find("href=\"/#ink-cost\">" + util::replace_all(said("jobs_set_ink_price"), "{place}", place) + "</a>"),
            std::string::npos)
      << note;
  const std::string row = row_of(dom, "Mug.pdf");
  EXPECT_EQ(cell(row, "data-cost=\"per-print\""), "") << row;
  EXPECT_EQ(cell(row, "data-cost=\"printed\""), "") << row;

  // The link opens the general settings at their Ink cost group.
  auto r = dump_dom(port_, "/#ink-cost", 8000);
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  const auto group = r.out.find("id=\"ink-cost\"");
  ASSERT_NE(group, std::string::npos) << r.out.substr(0, 3000);
  const auto details = r.out.rfind("<details", group);
  ASSERT_NE(details, std::string::npos);
  EXPECT_NE(r.out.substr(details, r.out.find('>', details) - details).find("open"), std::string::npos)
      << r.out.substr(details, 200);
}

TEST_P(JobsFigures, OnlyJobsWithAPictureAskForOne) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const auto pdf = app().paths.base_dir / "ProcessedPDFs" / "Mug.pdf";
  std::filesystem::create_directories(pdf.parent_path());
  one_page_pdf(pdf);
  add_job({{"id", "picturejob01"}, {"filename", "Mug.pdf"}, {"timestamp", "2026-12-27 09:30:00"},
           {"output_path", pdf.string()}});
  // Failed sends, one whose file is gone, and a ripped file outside the program's folders: no picture.
  add_job({{"id", "failedjob001"}, {"filename", "pw.pdf"}, {"timestamp", "2026-12-27 09:00:00"}, {"status", "failed"},
           {"error_message", "Invalid PDF"}});
  add_job({{"id", "failedjob002"}, {"filename", "gone.pdf"}, {"timestamp", "2026-12-27 08:00:00"}, {"status", "failed"},
           {"source_path", (app().paths.base_dir / "gone.pdf").string()}, {"error_message", "Invalid PDF"}});
  add_job({{"id", "outsidejob01"}, {"filename", "outside.pdf"}, {"timestamp", "2026-12-27 07:00:00"},
           {"isi_path", "/etc/hostname"}});
  const std::string dom = page();
  EXPECT_NE(row_of(dom, "Mug.pdf").find("/api/jobs/picturejob01/thumbnail"), std::string::npos) << row_of(dom, "Mug.pdf");
  for (const char* file : {"pw.pdf", "gone.pdf", "outside.pdf"})
    EXPECT_EQ(row_of(dom, file).find("<img"), std::string::npos) << row_of(dom, file);
}

INSTANTIATE_TEST_SUITE_P(Languages, JobsFigures, ::testing::Values("en", "de"));

}  // namespace
}  // namespace tollmark::test
