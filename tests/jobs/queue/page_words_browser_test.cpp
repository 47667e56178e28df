// Every page in headless Chromium, in English and German: dates, numbers and counts are written
// as the page's language writes them (never as stored, "2026-03-01 09:00:00"), and each thing has
// one word (German: "Voreinstellung" for a preset, "Startseite" for the dashboard).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "jobs/queue/queue_fixture.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "support/headless_browser.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::jobs {
namespace {

struct Words {
  const char* lang;
  std::vector<std::string> never;  // words no page of this language shows
  const char* home;                // the top bar's word for the dashboard
  const char* created;             // the queue item's created_at as the job page writes it
  const char* day;                 // its day
  const char* one_item;            // a customer with one item
  const char* due_placeholder;
  char decimal_sign;
  const char* output_folder;  // the one name of the RIP output folder
  // Counts of one and of two: ripped files waiting on the dashboard, prints on the Jobs page.
  const char* one_waiting;
  const char* two_waiting;
  const char* one_print;
  const char* two_prints;
  // The notice of a repaired job database that recovered one job, and two.
  const char* one_recovered;
  const char* two_recovered;
};

void PrintTo(const Words& w, std::ostream* os) { *os << w.lang; }

const Words WORDS[] = {
    {"en",
     {"(1 items)", "Take over ripped", "Ripped files folder", "RIP output folder (", "ISI Out", "file(s)", "1 prints",
      "1 files", "(UTC)"},
     "Dashboard",
     "Mar 1, 2026, 09:00",
     "Mar 2, 2026",
     "(1 item)",
     "YYYY-MM-DD",
     '.',
     "RIP output folder",
     ">1 file waiting<",
     ">2 files waiting<",
     ">1 print: 1 clean,",
     ">2 prints: 2 clean,",
     "1 job was recovered.",
     "2 jobs were recovered."},
    {"de",
     {"Übersicht", "Preset ", "Presets", "Geripte", "(1 Einträge)", "Adopt", "YYYY", "Ordner der gerippten",
      "RIP-Ausgabeordner (", "Datei(en)", "1 Drucke", "1 Dateien", "(UTC)"},
     "Startseite",
     "01.03.2026, 09:00",
     "02.03.2026",
     "(1 Eintrag)",
     "JJJJ-MM-TT",
     ',',
     "RIP-Ausgabeordner",
     ">1 Datei wartet<",
     ">2 Dateien warten<",
     ">1 Druck: 1 sauber,",
     ">2 Drucke: 2 sauber,",
     "1 Auftrag wurde wiederhergestellt.",
     "2 Aufträge wurden wiederhergestellt."},
};

class PageWords : public test::QueueTest, public ::testing::WithParamInterface<Words> {
 protected:
  std::string page(const std::string& path) {
    auto r = test::dump_dom(ta_.port(), path, 8000);
    EXPECT_TRUE(r.ok()) << r.error << r.err;
    EXPECT_EQ(r.out.find("data-script-errors=\""), std::string::npos) << path << r.out.substr(0, 2000);
    return util::replace_all(r.out, "&nbsp;", "\u00a0");
  }
  // One more ripped file that no job claims, and one more clean print in the print log.
  void add_waiting_file_and_print() {
    ++added_;
    const std::string name = "Stray" + std::to_string(added_) + ".isi";
    ASSERT_TRUE(rip::record_unassigned_file(app(), test::write_file(ripped_.path() / name, "ISI"), Json::object()));
    insert_row("hmi_prints", Json{{"start_record_id", added_}, {"cycle_record_id", added_},
                                  {"start_utc", "2026-03-01T09:0" + std::to_string(added_) + ":00.000000Z"},
                                  {"duration_s", 10}, {"isi_name", name}, {"ended", "clean"}, {"queue", 0}});
  }
  // The notice every page shows after the job database was repaired, for `jobs` recovered jobs.
  void notice_recovered(int jobs) {
    app().settings.set("data_notices", Json::array({Json{{"id", "n1"}, {"kind", "db_recovered"}, {"count", jobs}}}));
  }
  test::TempDir ripped_;
  int added_ = 0;
};

TEST_P(PageWords, DatesNumbersCountsAndWordsFollowThePageLanguage) {
  if (test::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const Words& w = GetParam();
  app().settings.set("language", w.lang);
  app().settings.set("dev_features", Json::array({"queue", "prepress"}));
  const auto id = item({{"stage", "verify"}, {"filename", "Poster.pdf"}, {"customer", "Acme"}});
  const std::string job_path = "/job/" + std::to_string(id);
  add_waiting_file_and_print();
  notice_recovered(1);
  // A job sent since the start: the dashboard's list says since when, as the page's language writes it.
  insert_job({{"id", "sent-now"}, {"timestamp", util::now_local()}, {"filename", "Now.pdf"}});
  const std::string today = util::now_local("%Y-%m-%d");
  for (const std::string path : {"/", "/jobs", "/report", "/queue?date=2026-03-02", job_path.c_str(), "/prepare"}) {
    SCOPED_TRACE(path);
    const std::string dom = page(path);
    const std::string body = dom.substr(std::min(dom.size(), dom.find("<body")));
    for (const auto& word : w.never) EXPECT_EQ(body.find(word), std::string::npos) << word << "\n" << body.substr(0, 3000);
    if (path == "/") {
      EXPECT_NE(body.find(">" + std::string(w.home) + "<"), std::string::npos) << body.substr(0, 3000);
      // General settings: the size of the history, "(0.2 MB)" or "(0,2 MB)".
      const auto mb = body.find(" MB)");
      ASSERT_NE(mb, std::string::npos) << body.substr(0, 3000);
      EXPECT_EQ(body[mb - 2], w.decimal_sign) << body.substr(mb - 40, 50);
      // The RIP output folder by one name in the settings and on the Folders card.
      EXPECT_NE(body.find(">" + std::string(w.output_folder) + "<"), std::string::npos) << body.substr(0, 3000);
    }
    if (path == "/") {
      EXPECT_NE(body.find(w.one_waiting), std::string::npos) << body.substr(0, 6000);
      EXPECT_NE(body.find(w.one_recovered), std::string::npos) << body.substr(0, 6000);
      EXPECT_NE(body.find("Now.pdf"), std::string::npos) << body.substr(0, 6000);
      EXPECT_EQ(body.find("(" + today), std::string::npos) << body.substr(0, 6000);
    }
    if (path == "/jobs") {
      EXPECT_NE(body.find(w.one_print), std::string::npos) << body.substr(0, 6000);
      // The print log's start times are kept in UTC ("2026-03-01T09:01:00.000000Z"): shown as dates.
      EXPECT_EQ(body.find("2026-03-01T09:0"), std::string::npos) << body.substr(0, 6000);
    }
    if (path == "/queue?date=2026-03-02") {
      EXPECT_NE(body.find(w.one_item), std::string::npos) << body.substr(0, 6000);
    }
    if (path == job_path) {
      EXPECT_NE(body.find(">" + std::string(w.created) + "<"), std::string::npos) << body.substr(0, 4000);
      EXPECT_NE(body.find(">" + std::string(w.day) + "<"), std::string::npos) << body.substr(0, 4000);
      EXPECT_EQ(body.find("2026-03-01"), std::string::npos) << body.substr(0, 4000);
      EXPECT_NE(body.find("placeholder=\"" + std::string(w.due_placeholder) + "\""), std::string::npos);
    }
  }
  // Two of each take the other form.
  add_waiting_file_and_print();
  notice_recovered(2);
  const std::string home = page("/");
  EXPECT_NE(home.find(w.two_waiting), std::string::npos);
  EXPECT_NE(home.find(w.two_recovered), std::string::npos);
  EXPECT_NE(page("/jobs").find(w.two_prints), std::string::npos);
}

// A queue item linked to a RIP job names the job by its file, and its list of other RIP jobs made
// from the artwork does not say that none was made.
TEST_P(PageWords, AQueueItemNamesItsRipJobAndSaysNoneOtherWasMade) {
  if (test::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const Words& w = GetParam();
  app().settings.set("language", w.lang);
  app().settings.set("dev_features", Json::array({"queue"}));
  insert_job({{"id", "linkedjob001"}, {"timestamp", "2026-03-01 09:00:00"}, {"filename", "Poster final.pdf"}});
  const auto id = item({{"stage", "verify"}, {"filename", "Poster.pdf"}, {"job_id", "linkedjob001"}});
  const std::string dom = page("/job/" + std::to_string(id));
  const std::string body = dom.substr(std::min(dom.size(), dom.find("<body")));
  auto t = [&](const char* key) { return app().i18n.t(key, w.lang); };
  EXPECT_NE(body.find("<dt>" + t("queue_col_job") + "</dt><dd>Poster final.pdf</dd>"), std::string::npos)
      << body.substr(0, 4000);
  EXPECT_EQ(body.find(">linkedjob001<"), std::string::npos) << body.substr(0, 4000);
  EXPECT_EQ(body.find(t("queue_no_candidates")), std::string::npos) << body.substr(0, 4000);
  EXPECT_NE(body.find(t("queue_no_other_candidates")), std::string::npos) << body.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(Languages, PageWords, ::testing::ValuesIn(WORDS),
                         [](const auto& test) { return std::string(test.param.lang); });

}  // namespace
}  // namespace tollmark::jobs
