// The HTML job report: the page, its thumbnails and dates, and the export to report-export.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/connection.hpp"
#include "core/report_request.hpp"
#include "db/records_fixture.hpp"
#include "jobs/history/report_export.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"
#include "web/webcore_fixture.hpp"

namespace tollmark::test {
namespace {

// Fills a jobs table and checks the HTML report built from it, both by calling the report
// functions directly and through the /report route, then checks the copy written to
// report-export/index.html. prepare() creates the table and add_job() puts rows in it, and the
// report is searched for pieces of markup. Exports are run directly, on a timer, or by a request
// through the jobs or core function; the last two kinds finish in the background, so those tests
// wait for the file to appear. Dates and thread names are checked on their own, without an app.
class Report : public WebcoreTest {
 protected:
  void prepare(core::App&) override { create_jobs_table(); }

  void add_job(const std::string& id, const std::string& stamp, const Json& fields) {
    Json row{{"id", id}, {"timestamp", stamp}};
    // Fields are laid over the id and timestamp, so a field with either name would replace the
    // value given as an argument.
    for (auto it = fields.begin(); it != fields.end(); ++it) row[it.key()] = it.value();
    core::Connection conn = app().db.open();
    insert_json_row(conn, "jobs", row);
  }
};

// A plain one-page PDF of the test corpus.
std::string corpus_pdf() { return (std::filesystem::path(TOLLMARK_CORPUS_DIR) / "cmyk-image.pdf").string(); }

TEST_F(Report, EmptyDatabaseShowsTheNoJobsRow) {
  std::string html = jobs::generate_report_html(app(), nullptr);
  EXPECT_NE(html.find("colspan=\"3\""), std::string::npos);
  EXPECT_NE(html.find(app().i18n.t("jobreport_no_jobs", "en")), std::string::npos);
  EXPECT_NE(html.find("<div class=\"stat-value\">0</div>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"stat-value\">0.00 mL</div>"), std::string::npos);
}

// Of the five jobs, a, b and e are shown; c is left out as removed and d as adopted. That gives
// the count of 3 checked at the end.
TEST_F(Report, RowsBarsTotalsAndEscaping) {
  add_job("a", "2026-09-05 14:03:00",
          {{"filename", "a<b>'s.pdf"}, {"category", "Lid"}, {"resolution", "624x600"}, {"status", "ok"},
           {"ink_total_ml", 4.0}, {"ink_cyan_ml", 2.0}, {"ink_white_corrected", 1.5}, {"ink_white_ml", 9.0},
           {"ink_black_ml", 0.001}});
  add_job("b", "2026-09-06 08:00:00", {{"filename", "zero.pdf"}, {"status", "ok"}});
  add_job("c", "bad stamp", {{"filename", "gone.pdf"}, {"removed_at", "2026-01-01"}});
  // A refused send has no ink: it says that it failed and why.
  add_job("e", "2026-09-03 08:00:00", {{"filename", "refused.pdf"}, {"status", "failed"}, {"error_message", "Invalid PDF"}});
  add_job("d", "2026-09-04 08:00:00", {{"filename", "adopted.pdf"}, {"adopted", 1}});
  // The apostrophe put into the heading shows that translated texts are escaped differently from
  // file names: it becomes &#x27; here but stays as it is in the name of job a.
  app().i18n.translations["en"]["jobreport_heading"] = "Jobs' report";

  std::string html = jobs::generate_report_html(app(), nullptr);
  EXPECT_NE(html.find("<div class=\"fname\">a&lt;b&gt;'s.pdf</div>"), std::string::npos);
  EXPECT_NE(html.find("Jobs&#x27; report"), std::string::npos);
  EXPECT_NE(html.find("Lid &middot; 624x600 &middot; Sep 05, 2026 14:03"), std::string::npos);
  EXPECT_EQ(html.find("gone.pdf"), std::string::npos);
  EXPECT_EQ(html.find("adopted.pdf"), std::string::npos);
  // Newest first.
  EXPECT_LT(html.find("zero.pdf"), html.find("a&lt;b&gt;"));
  // Bars: cyan 2.0 of max 4.0 = 50%, white corrected 1.5 with its border; black 0.001 draws none.
  EXPECT_NE(html.find("width:50.0%;background:#0891b2;border:none"), std::string::npos);
  // 1.5 of 4.0 is 37.5%, which also proves that the corrected white was used.
  EXPECT_NE(html.find("width:37.5%;background:#d4d4d4;border:1px solid #ccc"), std::string::npos);
  EXPECT_EQ(html.find("background:#1a1a1a;border"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"ink-val\">1.50</span>"), std::string::npos);
  // The total shown is 2.0 cyan + 1.5 corrected white + 0.001 black, rounded to 3.50. The stored
  // 4.0 scales the bars but is not shown as the total.
  EXPECT_NE(html.find(util::replace_all(app().i18n.t("jobreport_ink_total", "en"), "{n}", "3.50")), std::string::npos);
  const auto failed = html.find("<tr class=\"status-failed\">");
  ASSERT_NE(failed, std::string::npos);
  // Cuts out the failed row up to its closing tag, so that the checks below cannot be met by text
  // from another row.
  const std::string refused = html.substr(failed, html.find("</tr>", failed) - failed);
  EXPECT_NE(refused.find("refused.pdf"), std::string::npos) << refused;
  EXPECT_NE(refused.find(">" + app().i18n.t("status_failed", "en") + "<"), std::string::npos) << refused;
  EXPECT_NE(refused.find(">Invalid PDF<"), std::string::npos) << refused;
  EXPECT_EQ(refused.find(app().i18n.t("jobreport_no_ink_data", "en")), std::string::npos) << refused;
  EXPECT_NE(html.find("<tr class=\"\">"), std::string::npos);
  // Job b has no ink values but did not fail, so its total reads 0.00; the failed job shows its
  // error in place of ink.
  EXPECT_NE(html.find(util::replace_all(app().i18n.t("jobreport_ink_total", "en"), "{n}", "0.00")), std::string::npos);
  // The total above the table is the rows' totals added up, in their rounding (not the raw 4.0).
  EXPECT_NE(html.find("<div class=\"stat-value\">3.50 mL</div>"), std::string::npos) << html;
  EXPECT_NE(html.find("<div class=\"stat-value\">3</div>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"thumb-placeholder\">PDF</div>"), std::string::npos);
}

TEST_F(Report, ThumbnailOfTheFirstPage) {
  const std::string pdf = corpus_pdf();
  ASSERT_TRUE(std::filesystem::is_regular_file(pdf)) << "missing fixture " << pdf;
  std::string b64 = jobs::thumbnail_b64(app(), pdf);
  ASSERT_FALSE(b64.empty());
  // The signature is 8 bytes, or 64 bits. Ten base64 characters carry 60 of them, and the eleventh
  // carries the last four plus two zero bits of the chunk length that follows, so these eleven
  // characters are the same for every PNG.
  EXPECT_EQ(b64.rfind("iVBORw0KGgo", 0), 0u);  // PNG signature
  // A missing or broken PDF gives an empty text rather than an exception, so one bad file need not
  // stop the report.
  EXPECT_TRUE(jobs::thumbnail_b64(app(), base_dir() / "missing.pdf").empty());
  write_file(base_dir() / "broken.pdf", "%PDF-1.4 not really");
  EXPECT_TRUE(jobs::thumbnail_b64(app(), base_dir() / "broken.pdf").empty());

  // The output file is missing, so the picture in the page must come from source_path.
  add_job("t", "2026-09-05 14:03:00", {{"filename", "t.pdf"}, {"output_path", (base_dir() / "missing.pdf").string()},
                                        {"source_path", pdf}});
  EXPECT_NE(jobs::generate_report_html(app(), nullptr).find("src=\"data:image/png;base64,iVBOR"), std::string::npos);
}

TEST(ReportDates, EnglishSpanishAndGerman) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  // Months in std::tm count from 0, so 8 is September, just as the years count from 1900.
  tm.tm_mon = 8;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 3;
  // The last argument picks the longer form, which joins date and time with a word: "at", "um" or
  // "a las".
  EXPECT_EQ(jobs::report_datetime(tm, "en", true), "Sep 05, 2026 at 14:03");
  EXPECT_EQ(jobs::report_datetime(tm, "de", false), "05.09.2026, 14:03");
  EXPECT_EQ(jobs::report_datetime(tm, "de", true), "5. September 2026 um 14:03");
  EXPECT_EQ(jobs::report_datetime(tm, "es", true), "5 sept 2026 a las 14:03");
  EXPECT_EQ(jobs::report_datetime(tm, "es", false), "5 sept 2026 14:03");
}

TEST(ReportThreads, NamesFromReasons) {
  EXPECT_EQ(jobs::report_thread_name(""), "ReportExport");
  EXPECT_EQ(jobs::report_thread_name("!!!"), "ReportExport");
  EXPECT_EQ(jobs::report_thread_name("isi-processed"), "ReportExport-isi-processed");
  // Each run of other characters becomes a single dash, so the two slashes leave one. A reason
  // with nothing usable in it, such as "!!!", gives the plain name without a dash.
  EXPECT_EQ(jobs::report_thread_name("a b//c"), "ReportExport-a-b-c");
  // The reason is cut to 32 characters, which makes the longest name here 13 + 32 = 45.
  EXPECT_EQ(jobs::report_thread_name(std::string(40, 'x')), "ReportExport-" + std::string(32, 'x'));
}

TEST_F(Report, RouteAndExport) {
  add_job("a", "2026-09-05 14:03:00", {{"filename", "exported.pdf"}});
  auto r = client()->Get("/report");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-cache");  // follows the chosen language
  EXPECT_NE(r->body.find("exported.pdf"), std::string::npos);
  EXPECT_NE(r->body.find("href=\"/jobs\""), std::string::npos);  // the way back to the app
  for (const char* missing : {"fonts.css", "tm-telemetry"}) EXPECT_EQ(r->body.find(missing), std::string::npos);
  // The language chosen in the app.
  auto de = client()->Get("/report", httplib::Headers{{"Cookie", "qv_lang=de"}});
  ASSERT_EQ(de->status, 200);
  EXPECT_NE(de->body.find("<html lang=\"de\""), std::string::npos);
  EXPECT_NE(de->body.find(app().i18n.t("report_back_to_jobs", "de")), std::string::npos);

  // The capture must begin before the exports, since their outcome is read from the log.
  LogCapture log;
  const auto target = base_dir() / "report-export" / "index.html";
  {
    // While the lock is held, an export gives up at once and writes nothing. The braces release it
    // again; otherwise the next export would be skipped too.
    std::lock_guard busy(app().export_report_lock);
    jobs::export_report(app());
  }
  EXPECT_TRUE(log.contains("Report export skipped; previous export still running"));
  EXPECT_FALSE(std::filesystem::exists(target));
  jobs::export_report(app());
  EXPECT_NE(test::read_file(target).value_or("").find("exported.pdf"), std::string::npos);
  EXPECT_EQ(test::read_file(target).value_or("").find("href=\"/jobs\""), std::string::npos);  // stands alone
  EXPECT_TRUE(log.contains("Report exported to " + target.string()));
  size_t leftovers = 0;
  // Adds 1 for each entry other than the report, so a temporary file left behind by the export
  // would show.
  for (auto& e : std::filesystem::directory_iterator(target.parent_path())) leftovers += e.path() != target;
  EXPECT_EQ(leftovers, 0u);

  // A database failure leaves the previous file in place.
  app().db.open().exec("DROP TABLE jobs");
  jobs::export_report(app());
  EXPECT_TRUE(log.contains("Report export failed: "));
  EXPECT_NE(test::read_file(target).value_or("").find("exported.pdf"), std::string::npos);
}

TEST_F(Report, TimerAndRequestedExportsRunInTheBackground) {
  const auto target = base_dir() / "report-export" / "index.html";
  jobs::start_report_timer(app(), 0.05);
  // The export runs on another thread, so the file is waited for instead of being expected at
  // once.
  EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(target); }, 30));
  std::filesystem::remove(target);
  app().stop_workers();
  // There is nothing to compare after these two calls: the test passes if both return, and an
  // exception from either would fail it.
  jobs::request_report_export(app(), "isi-processed");  // stopped App: never throws
  core::request_report_export(app(), "isi-processed");
}

// The RIP's watchers and routes ask through the core; the job history, its routes registered,
// answers with an export.
TEST_F(Report, AnExportAskedForThroughTheCoreIsWritten) {
  const auto target = base_dir() / "report-export" / "index.html";
  core::request_report_export(app(), "isi-processed");
  // No job was added, so this also shows that an empty table is exported. The file's existence is
  // enough, as its contents are checked in RouteAndExport.
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(target); }));
}

}  // namespace
}  // namespace tollmark::test
