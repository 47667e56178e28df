// The queue page in headless Chromium, in English and German: a linked job and a candidate show the
// ink every other page shows (the corrected total, in the page's numbers), a job that has only the
// RIP's raw figure shows it named as such, and the due date's placeholder is in the page's language.
#include <gtest/gtest.h>

#include "jobs/queue/queue_fixture.hpp"
#include "support/headless_browser.hpp"
#include "util/text.hpp"

namespace tollmark::jobs {
namespace {

class QueueFigures : public test::QueueTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string said(const char* key) { return app().i18n.t(key, GetParam()); }
  bool german() const { return std::string(GetParam()) == "de"; }
  // The text of the element carrying data-ink in the row of the queue table that holds `marker`.
  static std::string ink_near(const std::string& dom, const std::string& marker) {
    const auto at = dom.find(marker, dom.find("id=\"queue-box\""));
    if (at == std::string::npos) return "(no " + marker + ")";
    const auto end = dom.find("</tr>", at);
    const auto ink = dom.find("data-ink=\"total\"", at);
    if (ink == std::string::npos || ink > end) return "(no ink cell)";
    const auto start = dom.find('>', ink) + 1;
    return dom.substr(start, dom.find('<', start) - start);
  }
};

TEST_P(QueueFigures, InkIsTheCorrectedFigureAndTheDatePlaceholderIsTranslated) {
  if (test::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  app().settings.set("language", GetParam());
  const std::string src = art_file("Poster.pdf");
  // The RIP said 0.08 mL; corrected for the drops it is 0.13 mL, as the Jobs page and Report say.
  insert_job({{"id", "rip7"}, {"timestamp", "2026-03-01 10:00:00"}, {"original_path", src}, {"preset_name", "Mugs 720"},
              {"ink_total_ml", 0.08}, {"ink_total_corrected", 0.13}});
  // A job recorded before corrected figures were kept has the RIP's only.
  insert_job({{"id", "old1"}, {"timestamp", "2026-02-01 10:00:00"}, {"filename", "Old.pdf"}, {"ink_total_ml", 0.08}});
  item({{"stage", "verify"}, {"source_path", src}, {"filename", "Poster.pdf"}, {"job_id", "rip7"}});
  item({{"stage", "production"}, {"filename", "Older.pdf"}, {"job_id", "old1"}});

  auto r = test::dump_dom(ta_.port(), "/queue?date=2026-03-02", 8000);
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  const std::string& dom = r.out;
  EXPECT_NE(dom.find("data-ready=\"1\""), std::string::npos) << dom.substr(0, 3000);
  EXPECT_EQ(dom.find("data-script-errors=\""), std::string::npos) << dom.substr(0, 3000);
  const std::string corrected = german() ? "0,13" : "0.13";
  EXPECT_EQ(ink_near(dom, "Poster.pdf"), corrected);
  EXPECT_EQ(ink_near(dom, "queue-candidate"), corrected + " mL");
  EXPECT_EQ(ink_near(dom, "Older.pdf"), util::replace_all(said("ink_raw_figure"), "{ml}", german() ? "0,08" : "0.08"));
  EXPECT_EQ(dom.find(">0.08<"), std::string::npos);

  const auto due = dom.find("name=\"due_date\" maxlength=\"10\"");
  ASSERT_NE(due, std::string::npos) << dom;
  const std::string tag = dom.substr(due, dom.find('>', due) - due);
  EXPECT_NE(tag.find("placeholder=\"" + said("queue_due_placeholder") + "\""), std::string::npos) << tag;
  if (german()) {
    EXPECT_EQ(tag.find("YYYY"), std::string::npos) << tag;
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, QueueFigures, ::testing::Values("en", "de"));

}  // namespace
}  // namespace tollmark::jobs
