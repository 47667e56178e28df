// Loads the pages in headless Chromium and checks that their scripts run without errors, that the
// dashboard's tabs and preset buttons are readable in every state and that the Jobs page words its
// totals and the reason of a failed job.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "db/artifacts.hpp"
#include "core/http.hpp"
#include "core/i18n.hpp"
#include "db/job_rows.hpp"
#include "db/schema.hpp"
#include "util/text.hpp"

#include "platform/process.hpp"
#include "support/fake_rip_tree.hpp"
#include "support/temp_dir.hpp"
#include "web/webcore_fixture.hpp"
#include "support/headless_browser.hpp"

namespace tollmark::test {
namespace {

using test::chromium_path;

class Browser : public WebcoreTest {
 protected:
  void prepare(core::App& a) override {
    create_jobs_table();
    a.settings.set("presets", Json::array({Json{{"id", "p1"}, {"name", "Glossy"}, {"resolution", "624x600"}}}));
  }

  // The page's DOM after its scripts ran.
  std::string dump_dom(const std::string& path) {
    auto r = test::dump_dom(port_, path);
    EXPECT_TRUE(r.ok()) << r.error << r.err;
    return r.out;
  }
};

TEST_F(Browser, DashboardAndPagesRenderWithoutScriptErrors) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  std::string dom = dump_dom("/");
  EXPECT_NE(dom.find("data-ready=\"1\""), std::string::npos) << dom.substr(0, 2000);
  EXPECT_EQ(dom.find("data-script-errors=\""), std::string::npos) << dom.substr(0, 2000);
  EXPECT_NE(dom.find(app().i18n.t("dash_heading", "en")), std::string::npos);
  if (client()->Get("/api/config")->status == 200) {
    EXPECT_NE(dom.find("Glossy"), std::string::npos);  // the preset tab
  }
  EXPECT_NE(dom.find(app().i18n.t("nav_jobs", "en")), std::string::npos);
  // The LAN and remote-access cards draw from their routes.
  EXPECT_NE(dom.find(app().i18n.t("lan_heading", "en")), std::string::npos);
  EXPECT_NE(dom.find(app().i18n.t("remote_heading", "en")), std::string::npos);
  EXPECT_NE(dom.find("/?ra="), std::string::npos);

  for (const char* path : {"/jobs", "/versions", "/network/sheet", "/wizard"}) {
    SCOPED_TRACE(path);
    std::string page = dump_dom(path);
    EXPECT_EQ(page.find("data-script-errors=\""), std::string::npos) << page.substr(0, 2000);
    EXPECT_NE(page.find("data-ready=\"1\""), std::string::npos);
  }
}

// The Prepare tool's page, with its development feature switched on, loads its presets and runs
// without script errors.
class BrowserPrepare : public Browser {
 protected:
  void prepare(core::App& a) override {
    Browser::prepare(a);
    a.shipped_build = false;
    a.settings.set("dev_features", Json::array({"prepress"}));
  }
};

TEST_F(BrowserPrepare, PreparePageRunsItsScripts) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string page = dump_dom("/prepare");
  EXPECT_NE(page.find("data-ready=\"1\""), std::string::npos) << page.substr(0, 2000);
  EXPECT_EQ(page.find("data-script-errors=\""), std::string::npos) << page.substr(0, 2000);
  EXPECT_NE(page.find("prepare-form"), std::string::npos);
}

// A page script, added to the dashboard of a copy of the front end, that measures the contrast of
// every tab and preset button against the background it is drawn on (WCAG relative luminance)
// and writes "class|text|ratio;..." into the body's data-contrast attribute.
constexpr const char* CONTRAST_PROBE = R"JS((function () {
  function parse(c) {
    var m = /rgba?\(([^)]+)\)/.exec(c || "");
    if (!m) return null;
    var p = m[1].split(",").map(parseFloat);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  }
  function background(node) {
    for (var n = node; n && n.nodeType === 1; n = n.parentElement) {
      var c = parse(getComputedStyle(n).backgroundColor);
      if (c && c.a > 0.5) return c;
    }
    return { r: 255, g: 255, b: 255, a: 1 };
  }
  function luminance(c) {
    var v = [c.r, c.g, c.b].map(function (x) {
      x /= 255;
      return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
  }
  function check(tries) {
    var nodes = document.querySelectorAll(".pp-tab, .pp-preset, #preset-tabs button");
    if (nodes.length < 4 && tries > 0) { setTimeout(function () { check(tries - 1); }, 100); return; }
    var out = [];
    nodes.forEach(function (n) {
      var a = luminance(parse(getComputedStyle(n).color)), b = luminance(background(n));
      var ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      out.push(n.className + "|" + n.textContent.trim() + "|" + ratio.toFixed(2));
    });
    document.body.setAttribute("data-contrast", out.join(";"));
  }
  window.addEventListener("load", function () { setTimeout(function () { check(30); }, 200); });
})();
)JS";

// A page script for the Jobs page: opens the ripped view of the job "three.pdf" and writes the
// page picker's state ("shown|options") into the body's data-ripped-pages.
constexpr const char* RIPPED_PROBE = R"JS((function () {
  var waited = 0;
  (function wait() {
    var rows = Array.prototype.slice.call(document.querySelectorAll("#jobs-body tr"));
    var row = rows.filter(function (r) { return r.textContent.indexOf("three.pdf") >= 0; })[0];
    if (!row) { if (waited++ < 100) setTimeout(wait, 50); return; }
    var buttons = Array.prototype.slice.call(row.querySelectorAll("button"));
    var view = buttons.filter(function (b) { return b.textContent === window.tmI18n.t("jobs_ripped_view"); })[0];
    if (!view) { document.body.setAttribute("data-ripped-pages", "no button"); return; }
    view.click();
    var box = document.getElementById("ripped-page-box");
    document.body.setAttribute("data-ripped-pages", (box.hidden ? "hidden" : "shown") + "|" +
      document.getElementById("ripped-page").options.length);
    var inked = rows.filter(function (r) { return r.textContent.indexOf("inked.pdf") >= 0; })[0];
    var inks = inked && Array.prototype.slice.call(inked.querySelectorAll("button")).filter(function (b) {
      return b.textContent === window.tmI18n.t("jobs_ripped_view");
    })[0];
    if (inks) inks.click();
    document.body.setAttribute("data-ripped-figures", document.getElementById("ripped-figures").textContent);
  })();
})();
)JS";

class BrowserPages : public Browser {
 protected:
  void prepare(core::App& a) override {
    create_jobs_table();
    a.settings.set("media_types", Json::array({"Mugs", "Pens"}));
    a.settings.set("presets", Json::array({Json{{"id", "p1"}, {"name", "Mugs"}, {"resolution", "998x750"},
                                                {"assigned_categories", Json::array({"Mugs"})}},
                                           Json{{"id", "p2"}, {"name", "Mugs fine"}, {"resolution", "998x750"},
                                                {"assigned_categories", Json::array({"Mugs"})}},
                                           Json{{"id", "p3"}, {"name", "Pens"}, {"resolution", "998x750"},
                                                {"assigned_categories", Json::array({"Pens"})}}}));
    a.settings.set("tab_order", Json::array({"Mugs", "Pens"}));
    a.settings.set("selected_presets", Json::array({"p1"}));
    // The front end as built, with the probe added to the dashboard.
    for (const char* part : {"templates", "static", "translations"})
      std::filesystem::copy(std::filesystem::path(TOLLMARK_BUILD_DIR) / part, front_.path() / part,
                            std::filesystem::copy_options::recursive);
    write_file(front_.path() / "static" / "contrast_probe.js", CONTRAST_PROBE);
    write_file(front_.path() / "static" / "ripped_probe.js", RIPPED_PROBE);
    const auto jobs = front_.path() / "templates" / "jobs-next.html";
    write_file(jobs, util::replace_all(read_text(jobs), "</body>", "<script src=\"/static/ripped_probe.js\"></script></body>"));
    const auto page = front_.path() / "templates" / "next.html";
    write_file(page, util::replace_all(read_text(page), "</body>", "<script src=\"/static/contrast_probe.js\"></script></body>"));
    a.paths.resource_dir = front_.path();
  }
  TempDir front_{"tm-front"};
};

TEST_F(BrowserPages, TabsAndPresetButtonsAreReadableInEveryState) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string dom = dump_dom("/");
  const std::string measured = dom_attribute(dom, "data-contrast");
  ASSERT_FALSE(measured.empty()) << dom.substr(0, 3000);
  bool active_tab = false, other_tab = false, selected = false, unselected = false;
  std::stringstream items(measured);
  for (std::string item; std::getline(items, item, ';');) {
    SCOPED_TRACE(item);
    const auto bar = item.rfind('|');
    const std::string cls = item.substr(0, item.find('|'));
    EXPECT_GE(std::stod(item.substr(bar + 1)), 4.5);
    if (cls.find("pp-tab") != std::string::npos) (cls.find("active") != std::string::npos ? active_tab : other_tab) = true;
    if (cls.find("pp-preset") != std::string::npos) (cls.find("selected") != std::string::npos ? selected : unselected) = true;
  }
  EXPECT_TRUE(active_tab && other_tab && selected && unselected) << measured;
}

// While no part has a printer folder the dashboard leads to linking one, and the Part field picks
// from the known parts.
TEST_F(BrowserPages, DashboardShowsNextStepsAndPicksKnownParts) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  if (client()->Get("/api/settings")->status != 200) GTEST_SKIP() << "the settings API is not built";
  std::string dom = dump_dom("/");
  EXPECT_EQ(dom.find("data-script-errors=\""), std::string::npos) << dom.substr(0, 2000);
  const auto card = dom.find("id=\"next-steps\"");
  ASSERT_NE(card, std::string::npos);
  const std::string steps = dom.substr(card, 3000);
  EXPECT_EQ(steps.substr(0, steps.find('>')).find("hidden"), std::string::npos) << steps;
  EXPECT_NE(steps.find(app().i18n.t("dash_next_link_button", "en")), std::string::npos) << steps;
  const std::string pick = dom.substr(dom.find("id=\"upload-part\""), 400);
  EXPECT_NE(pick.find("<option value=\"Mugs\">Mugs</option>"), std::string::npos) << pick;
  EXPECT_NE(pick.find("<option value=\"Pens\">Pens</option>"), std::string::npos) << pick;

  // A part with a printer folder and a preset is the linking step done; the card stays for the
  // first job.
  const TempDir beside{"tm-printer"};  // a printer folder lies beside the program folder, never inside it
  app().settings.set("media_printer_folders", Json{{"Mugs", (beside.path() / "printer").string()}});
  dom = dump_dom("/");
  std::string tag = dom.substr(dom.find("id=\"next-steps\""), 3000);
  EXPECT_EQ(tag.substr(0, tag.find('>')).find("hidden"), std::string::npos) << tag;
  EXPECT_NE(tag.find(util::replace_all(app().i18n.t("dash_next_linked", "en"), "{parts}", "Mugs")), std::string::npos) << tag;
  // Once a job has reached a printer folder the card stays away, unless the wizard's finish asks
  // for it.
  db::db_insert_job(app(), Json{{"id", "cccccccccccc"}, {"filename", "first.pdf"}, {"source_path", ""},
                                {"original_path", ""}, {"output_path", ""}, {"preset_name", "Mugs"},
                                {"category", "Mugs"}, {"resolution", "998x750"}, {"timestamp", "2026-01-02 10:00:00"},
                                {"status", "ok"}});
  db::ArtifactUpdate copied;
  copied.status = "copied";
  db::db_update_artifact(app(), "cccccccccccc", "hmi_copy", 1, copied);
  dom = dump_dom("/");
  tag = dom.substr(dom.find("id=\"next-steps\""), 200);
  EXPECT_NE(tag.substr(0, tag.find('>')).find("hidden"), std::string::npos) << tag;
  dom = dump_dom("/?tour=1");
  tag = dom.substr(dom.find("id=\"next-steps\""), 200);
  EXPECT_EQ(tag.substr(0, tag.find('>')).find("hidden"), std::string::npos) << tag;
}

TEST_F(BrowserPages, JobsPageWordsItsTotalsAndWhyAJobFailed) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string reason = "The file is damaged and cannot be read as a PDF.";
  db::db_insert_job(app(), Json{{"id", "aaaaaaaaaaaa"}, {"filename", "broken.pdf"}, {"source_path", ""},
                                {"original_path", ""}, {"output_path", ""}, {"preset_name", "Mugs"},
                                {"category", "Mugs"}, {"resolution", "998x750"}, {"timestamp", "2026-01-02 10:00:00"},
                                {"status", "failed"}, {"error_message", reason}});
  // A job the RIP is giving back page by page: 1 of its 3 page files has come back ripped.
  db::db_insert_job(app(), Json{{"id", "bbbbbbbbbbbb"}, {"filename", "three.pdf"}, {"source_path", ""},
                                {"original_path", ""}, {"output_path", ""}, {"preset_name", "Mugs"},
                                {"category", "Mugs"}, {"resolution", "998x750"}, {"timestamp", "2026-01-02 11:00:00"},
                                {"status", "ok"}});
  // A ripped job with its ink; 100 € a litre of black: 0.13 mL cost 0.013 € a print.
  db::db_insert_job(app(), Json{{"id", "dddddddddddd"}, {"filename", "inked.pdf"}, {"source_path", ""},
                                {"original_path", ""}, {"output_path", ""}, {"preset_name", "Mugs"},
                                {"category", "Mugs"}, {"resolution", "998x750"}, {"timestamp", "2026-01-02 09:00:00"},
                                {"status", "ok"}});
  db::get_db(app()).execute(
      "UPDATE jobs SET ink_total_ml = 0.08, ink_black_ml = 0.08, ink_total_corrected = 0.13, "
      "ink_black_corrected = 0.13, isi_parsed = 1 WHERE id = 'dddddddddddd'");
  app().settings.set("ink_currency", "eur");
  app().settings.set("ink_prices", Json::parse(R"({"eur": {"black": 100}})"));
  db::ArtifactUpdate sent, found;
  sent.status = "sent";
  found.status = "found";
  for (int page = 1; page <= 3; ++page) db::db_update_artifact(app(), "bbbbbbbbbbbb", "onyx_pdf", page, sent);
  db::db_update_artifact(app(), "bbbbbbbbbbbb", "isi", 1, found);
  if (client()->Get("/api/jobs/stats")->status == 501) GTEST_SKIP() << "the jobs API is not built";
  const std::string dom = dump_dom("/jobs");
  EXPECT_NE(dom.find(util::replace_all(util::replace_all(app().i18n.t("jobs_ripping_pages", "en"), "{done}", "1"), "{total}", "3")),
            std::string::npos) << dom;
  EXPECT_EQ(dom.find("data-script-errors=\""), std::string::npos) << dom.substr(0, 2000);
  EXPECT_NE(dom.find(reason), std::string::npos) << dom;
  const std::string stats = dom.substr(dom.find("id=\"jobs-stats\""), 1500);
  EXPECT_NE(stats.find(app().i18n.t("jobs_stat_total_jobs", "en")), std::string::npos) << stats;
  for (const char* raw : {"total_jobs", "jobs_today", "total_ink_ml", "optimized_count", "clean_count", "failed_count"})
    EXPECT_EQ(stats.find(std::string(raw) + ":"), std::string::npos) << raw;
  // Of the three jobs, the failed one is counted as failed and the sent and the ripped one as unchanged.
  auto figure = [&stats](const std::string& key) {
    const auto at = stats.find("data-stat=\"" + key + "\"");
    if (at == std::string::npos) return std::string();
    const auto open = stats.find("<strong", at);
    const auto start = stats.find('>', open) + 1;
    return stats.substr(start, stats.find('<', start) - start);
  };
  EXPECT_EQ(figure("clean_count"), "2") << stats;
  EXPECT_EQ(figure("failed_count"), "1") << stats;
  EXPECT_NE(stats.find(app().i18n.t("jobs_stat_failed_count", "en")), std::string::npos) << stats;
  EXPECT_EQ(dom_attribute(dom, "data-ripped-pages"), "shown|3");
  // The Inks view shows the job's ink and its cost of one print beside it.
  EXPECT_EQ(util::replace_all(dom_attribute(dom, "data-ripped-figures"), "&nbsp;", "\u00a0"),
            app().i18n.t("jobs_col_ink", "en") + ": 0.13 \u00b7 " + app().i18n.t("jobs_col_cost_per_print", "en") +
                ": €0.01");
  // A failed row offers only what applies to a job that never reached the RIP.
  const auto at = dom.find("<tr class=\"failed\"");
  ASSERT_NE(at, std::string::npos) << dom;
  const std::string row = dom.substr(at, dom.find("</tr>", at) - at);
  for (const char* key : {"jobs_remove", "jobs_delete", "jobs_notes"})
    EXPECT_NE(row.find(">" + app().i18n.t(key, "en") + "<"), std::string::npos) << key << "\n" << row;
  for (const char* key : {"jobs_versions", "jobs_ripped_view", "jobs_to_top", "hmi_recipe_link", "jobs_free_space"})
    EXPECT_EQ(row.find(">" + app().i18n.t(key, "en") + "<"), std::string::npos) << key << "\n" << row;
}

// The dashboard's list of this session and the Jobs page it links to show the same jobs: those
// made since the server started, a failed send among them, none from before and none taken off
// the list.
TEST_F(BrowserPages, DashboardSessionListAndJobsPageShowTheSameJobs) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string now = app().started_at;
  auto job = [&](const std::string& id, const std::string& name, const std::string& when, const std::string& status) {
    db::db_insert_job(app(), Json{{"id", id}, {"filename", name}, {"source_path", ""}, {"original_path", ""},
                                  {"output_path", ""}, {"preset_name", "Mugs"}, {"category", "Mugs"},
                                  {"resolution", "998x750"}, {"timestamp", when}, {"status", status},
                                  {"error_message", status == "failed" ? "Invalid PDF" : ""}});
  };
  job("aaaaaaaaaaa1", "before-start.pdf", "2000-01-01 08:00:00", "ok");
  job("aaaaaaaaaaa2", "sent-now.pdf", now, "ok");
  job("aaaaaaaaaaa3", "failed-now.pdf", now, "failed");
  job("aaaaaaaaaaa4", "taken-off.pdf", now, "ok");
  db::get_db(app()).execute("UPDATE jobs SET removed_at = ? WHERE id = 'aaaaaaaaaaa4'", {now});
  if (client()->Get("/api/jobs")->status == 501) GTEST_SKIP() << "the jobs API is not built";

  const std::string dash = dump_dom("/");
  EXPECT_EQ(dash.find("data-script-errors=\""), std::string::npos) << dash.substr(0, 2000);
  const auto at = dash.find("id=\"history-box\"");
  ASSERT_NE(at, std::string::npos) << dash;
  const std::string list = dash.substr(at, dash.find("</section>", at) - at);
  const std::string jobs = dump_dom("/jobs?since=" + core::url_encode(now));
  const auto body_at = jobs.find("id=\"jobs-body\"");
  ASSERT_NE(body_at, std::string::npos) << jobs;
  const std::string rows = jobs.substr(body_at, jobs.find("</tbody>", body_at) - body_at);
  for (const std::string* page : {&list, &rows}) {
    EXPECT_NE(page->find("sent-now.pdf"), std::string::npos) << *page;
    EXPECT_NE(page->find("failed-now.pdf"), std::string::npos) << *page;
    EXPECT_EQ(page->find("before-start.pdf"), std::string::npos) << *page;
    EXPECT_EQ(page->find("taken-off.pdf"), std::string::npos) << *page;
  }
  EXPECT_EQ(dom_attribute(list, "data-count"), "2") << list;
  // Both pages say since when as English writes a date and time ("Mar 1, 2026, 09:05"), never as stored.
  static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string since = std::string(MONTHS[std::stoi(now.substr(5, 2)) - 1]) + " " +
                            std::to_string(std::stoi(now.substr(8, 2))) + ", " + now.substr(0, 4) + ", " + now.substr(11, 5);
  EXPECT_NE(list.find(util::replace_all(util::replace_all(app().i18n.t("dash_history_count", "en"), "{since}", since),
                                        "{count}", "2")),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("href=\"/jobs?since=" + core::url_encode(now) + "\""), std::string::npos) << list;
  EXPECT_NE(jobs.find(util::replace_all(app().i18n.t("jobs_since", "en"), "{since}", since)), std::string::npos);
}

// A page script, added to the wizard of a copy of the front end, that fills the folder step with
// each pair of folders in turn, clicks Save and writes what the page then shows under each folder
// and which step it is on into the body's data-wizard attribute (a JSON list).
constexpr const char* WIZARD_DRIVER = R"JS((function () {
  var tries = __TRIES__;
  var out = [];
  function text(id) {
    var n = document.querySelector("#" + id + " .notice");
    return n ? { level: n.getAttribute("data-level"), text: n.textContent } : null;
  }
  function step(i) {
    if (i >= tries.length) { document.body.setAttribute("data-wizard", JSON.stringify(out)); return; }
    document.getElementById("wiz-onyx-root-check").innerHTML = "";
    document.getElementById("wiz-isi-output-check").innerHTML = "";
    document.getElementById("wiz-onyx-root").value = tries[i][0];
    document.getElementById("wiz-isi-output").value = tries[i][1];
    document.getElementById("wiz-save").click();
    var waited = 0;
    (function wait() {
      var root = text("wiz-onyx-root-check"), output = text("wiz-isi-output-check");
      var finish = document.querySelector('[data-panel="3"]');
      // Only a warning or an error holds the save.
      var holds = function (n) { return n.level === "warn" || n.level === "error"; };
      if ((!root || !output || (finish.hidden && !holds(root) && !holds(output))) && waited++ < 100) {
        setTimeout(wait, 50);
        return;
      }
      out.push({ root: root, output: output, saved: !finish.hidden });
      step(i + 1);
    })();
  }
  window.addEventListener("load", function () {
    (function ready() {
      if (document.body.getAttribute("data-ready") !== "1") { setTimeout(ready, 50); return; }
      step(0);
    })();
  });
})();
)JS";

// The wizard's folder step checks what it saves: a missing folder is never saved, a folder at a
// likely wrong level warns and names the likely right one, and good folders are saved.
// The Jobs page in the settings' language (English, German) on this system, which has no Windows
// event-log tool.
class JobsPageIn : public BrowserPages, public ::testing::WithParamInterface<const char*> {
 protected:
  void prepare(core::App& a) override {
    BrowserPages::prepare(a);
    a.settings.set("language", GetParam());
    a.settings.set("ink_currency", "eur");
    ::setenv("QUARVEL_TOOL_DIR", tools_.path().c_str(), 1);  // no wevtutil in it
  }
  void TearDown() override { ::unsetenv("QUARVEL_TOOL_DIR"); }
  std::string said(const char* key) { return app().i18n.t(key, GetParam()); }
  TempDir tools_{"tm-no-tools"};
};

TEST_P(JobsPageIn, ExportCarriesTheCurrencyAndThePrintLogSaysWhatWorksWithoutIt) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  if (client()->Get("/api/jobs/stats")->status == 501) GTEST_SKIP() << "the jobs API is not built";
  const std::string dom = dump_dom("/jobs");
  EXPECT_EQ(dom.find("data-script-errors=\""), std::string::npos) << dom.substr(0, 2000);
  const auto link = dom.find("id=\"jobs-export\"");
  ASSERT_NE(link, std::string::npos) << dom;
  const std::string tag = dom.substr(dom.rfind('<', link), dom.find('>', link) - dom.rfind('<', link));
  EXPECT_NE(tag.find("currency=eur"), std::string::npos) << tag;
  const auto box = dom.find("id=\"print-log-box\"");
  ASSERT_NE(box, std::string::npos) << dom;
  const std::string log = dom.substr(box, 3000);
  EXPECT_NE(log.find(said("hmi_log_no_reader")), std::string::npos) << log;
  EXPECT_EQ(log.find("wevtutil:"), std::string::npos) << log;
  EXPECT_EQ(log.find(said("hmi_log_read_failed")), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Languages, JobsPageIn, ::testing::Values("en", "de"));

class BrowserWizard : public Browser {
 protected:
  void prepare(core::App& a) override {
    Browser::prepare(a);
    rip_.add_preset("Mugs_998x750", "998x750");
    std::filesystem::create_directories(output());
    for (const char* part : {"templates", "static", "translations"})
      std::filesystem::copy(std::filesystem::path(TOLLMARK_BUILD_DIR) / part, front_.path() / part,
                            std::filesystem::copy_options::recursive);
    const auto page = front_.path() / "templates" / "wizard.html";
    write_file(page, util::replace_all(read_text(page), "</body>", "<script src=\"/static/wizard_driver.js\"></script></body>"));
    a.paths.resource_dir = front_.path();
  }
  std::filesystem::path top() const { return rip_.root().parent_path().parent_path(); }
  std::filesystem::path output() const { return top() / "Output"; }

  // Runs the driver over these (RIP folder, output folder) pairs.
  Json drive(const Json& tries) {
    write_file(front_.path() / "static" / "wizard_driver.js", util::replace_all(WIZARD_DRIVER, "__TRIES__", tries.dump()));
    const std::string dom = dump_dom("/wizard");
    EXPECT_EQ(dom.find("data-script-errors=\""), std::string::npos) << dom.substr(0, 2000);
    std::string found = dom_attribute(dom, "data-wizard");
    found = util::replace_all(found, "&quot;", "\"");
    found = util::replace_all(found, "&lt;", "<");
    found = util::replace_all(found, "&gt;", ">");
    found = util::replace_all(found, "&amp;", "&");
    if (found.empty()) ADD_FAILURE() << dom.substr(dom.find("<body"), 6000);
    return found.empty() ? Json::array() : Json::parse(found);
  }

  TempDir lines_{"tm-wizard-rip"};
  FakeRipTree rip_{lines_.path()};
  TempDir front_{"tm-front"};
};

TEST_F(BrowserWizard, FolderStepWarnsBeforeItSavesAWrongFolder) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string missing = (lines_.path() / "nowhere").string();
  const Json tries = Json::array({
      Json::array({missing, output().string()}),                                // missing RIP folder
      Json::array({top().string(), output().string()}),                         // the RIP's top folder
      Json::array({(top() / "Input").string(), output().string()}),             // its Input folder
      Json::array({output().string(), output().string()}),                      // its Output folder
      Json::array({rip_.root_text(), (top() / "Input").string()}),              // output pointed at Input
      Json::array({rip_.root_text(), output().string()}),                       // both right: saved
  });
  const Json seen = drive(tries);
  ASSERT_EQ(seen.size(), tries.size()) << seen.dump(2);
  auto level = [&](size_t i, const char* field) { return seen[i][field].is_object() ? seen[i][field]["level"].get<std::string>() : "none"; };
  auto text = [&](size_t i, const char* field) { return seen[i][field].is_object() ? seen[i][field]["text"].get<std::string>() : ""; };

  EXPECT_EQ(level(0, "root"), "error");
  EXPECT_NE(text(0, "root").find("Folder not found"), std::string::npos) << text(0, "root");
  EXPECT_NE(text(0, "root").find("Input"), std::string::npos) << "an example of the expected level";
  // Wrong levels warn and name the printer's folder under Input.
  for (size_t i : {1u, 2u, 3u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(level(i, "root"), "warn");
    EXPECT_NE(text(i, "root").find((top() / "Input").string() + "/<printer>"), std::string::npos) << text(i, "root");
  }
  EXPECT_EQ(level(4, "root"), "ok");
  EXPECT_NE(text(4, "root").find("Presets found in this folder: 1 (Mugs_998x750)."), std::string::npos) << text(4, "root");
  EXPECT_EQ(level(4, "output"), "warn");
  EXPECT_NE(text(4, "output").find(output().string()), std::string::npos) << text(4, "output");
  for (size_t i = 0; i + 1 < tries.size(); ++i) EXPECT_FALSE(seen[i]["saved"].get<bool>()) << i;
  EXPECT_TRUE(seen[5]["saved"].get<bool>());
  EXPECT_EQ(app().settings.get_text("onyx_root"), rip_.root_text());
  EXPECT_EQ(app().settings.get_text("isi_output_folder"), output().string());
}

// The message at the top of the wizard ("check the warnings, save again") goes once the folders it
// spoke of changed and their checks below were made anew.
TEST_F(BrowserWizard, TopMessageGoesWhenTheFoldersItSpokeOfChange) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string body = util::replace_all(util::replace_all(util::replace_all(R"JS(
  window.addEventListener("load", function () {
    waitFor("ready", function () { return document.body.getAttribute("data-ready") === "1"; }, function () {
      $("wiz-onyx-root").value = __TOP__;
      $("wiz-isi-output").value = __OUT__;
      $("wiz-save").click();
      waitFor("warned", function () { return $("wizard-error").textContent !== ""; }, function () {
        var warned = $("wizard-error").textContent;
        $("wiz-onyx-root").value = __GOOD__;
        $("wiz-onyx-root").dispatchEvent(new Event("change"));
        waitFor("checked again", function () {
          var n = document.querySelector("#wiz-onyx-root-check .notice");
          return n && n.getAttribute("data-level") === "ok";
        }, function () { done(JSON.stringify({ warned: warned, after: $("wizard-error").textContent })); });
      });
    });
  });
)JS", "__TOP__", Json(top().string()).dump()), "__OUT__", Json(output().string()).dump()), "__GOOD__", Json(rip_.root_text()).dump());
  write_file(front_.path() / "static" / "wizard_driver.js", page_driver(body, "data-wizard", "wizard-error", 100));
  const std::string dom = dump_dom("/wizard");
  EXPECT_EQ(dom.find("data-script-errors=\""), std::string::npos) << dom.substr(0, 2000);
  std::string found = util::replace_all(dom_attribute(dom, "data-wizard"), "&quot;", "\"");
  ASSERT_FALSE(found.empty() || found[0] != '{') << found << dom.substr(dom.find("<body"), 4000);
  const Json seen = Json::parse(found);
  EXPECT_EQ(seen["warned"], app().i18n.t("wizard_check_save_again", "en"));
  EXPECT_EQ(seen["after"], "") << seen.dump();
}

// The wizard in the settings' language (English, German), on a RIP folder that also holds a bare
// folder: it counts that folder among the presets, as the dashboard lists it, and says that it has
// no resolution yet.
class BrowserWizardIn : public BrowserWizard, public ::testing::WithParamInterface<const char*> {
 protected:
  void prepare(core::App& a) override {
    BrowserWizard::prepare(a);
    rip_.add_preset("Pens");
    a.settings.set("language", GetParam());
  }
  std::string said(const char* key, const Json& vars) { return core::fill(app().i18n.t(key, GetParam()), vars); }
};

// The wizard cannot give such a folder its resolution: it tells of it, and the first Save saves.
TEST_P(BrowserWizardIn, APresetFolderWithoutAResolutionIsCountedAndNamedAndDoesNotHoldTheSave) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const Json seen = drive(Json::array({Json::array({rip_.root_text(), output().string()})}));
  ASSERT_EQ(seen.size(), 1u) << seen.dump(2);
  ASSERT_TRUE(seen[0]["root"].is_object()) << seen.dump(2);
  EXPECT_EQ(seen[0]["root"]["level"], "note") << seen.dump(2);
  EXPECT_TRUE(seen[0]["saved"].get<bool>()) << seen.dump(2);
  EXPECT_EQ(app().settings.get_text("onyx_root"), rip_.root_text());
  EXPECT_EQ(seen[0]["root"]["text"],
            said("wizard_check_presets_found", {{"count", 2}, {"names", "Mugs_998x750, Pens"}}) + " " +
                said("wizard_check_presets_unresolved", {{"count", 1}, {"names", "Pens"}}))
      << seen.dump(2);
}

// The wizard's last step in the page's language: a page in another language than English says the
// licence is given in English; Finish without the tick is told by the page itself, with no request
// the server must refuse.
TEST_P(BrowserWizardIn, TheLicenceStepSaysItsLanguageAndChecksTheTickBeforeItAsks) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  std::filesystem::copy_file(std::filesystem::path(TOLLMARK_BUILD_DIR) / "EULA.txt", front_.path() / "EULA.txt",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string body = util::replace_all(util::replace_all(R"JS(
  var failed = [];
  var realFetch = window.fetch;
  window.fetch = function (url) {
    return realFetch.apply(this, arguments).then(function (r) { if (r.status >= 400) failed.push(r.status + " " + url); return r; });
  };
  window.addEventListener("load", function () {
    waitFor("ready", function () { return document.body.getAttribute("data-ready") === "1"; }, function () {
      $("wiz-onyx-root").value = __ROOT__;
      $("wiz-isi-output").value = __OUT__;
      $("wiz-save").click();
      waitFor("licence", function () {
        return !document.querySelector('[data-panel="3"]').hidden && $("wiz-eula").textContent;
      }, function () {
        $("wiz-finish").click();
        waitFor("told", function () { return $("wizard-error").textContent; }, function () {
          done(JSON.stringify({ note_hidden: $("wiz-eula-language").hidden, note: $("wiz-eula-language").textContent,
                                told: $("wizard-error").textContent, failed: failed }));
        });
      });
    });
  });
)JS", "__ROOT__", Json(rip_.root_text()).dump()), "__OUT__", Json(output().string()).dump());
  write_file(front_.path() / "static" / "wizard_driver.js", page_driver(body, "data-wizard", "wizard-error", 200));
  const auto r = test::dump_dom(port_, "/wizard", 10000);
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  EXPECT_EQ(r.out.find("data-script-errors=\""), std::string::npos) << r.out.substr(0, 2000);
  std::string found = util::replace_all(dom_attribute(r.out, "data-wizard"), "&quot;", "\"");
  ASSERT_FALSE(found.empty() || found[0] != '{') << found << r.out.substr(r.out.find("<body"), 4000);
  const Json seen = Json::parse(found);
  const bool english = std::string(GetParam()) == "en";
  EXPECT_EQ(seen["note_hidden"], english) << seen.dump();
  EXPECT_EQ(seen["note"], app().i18n.t("wizard_eula_in_english", GetParam())) << seen.dump();
  EXPECT_EQ(seen["told"], app().i18n.t("err_licence_not_accepted", GetParam())) << seen.dump();
  EXPECT_EQ(seen["failed"], Json::array()) << seen.dump();
}

INSTANTIATE_TEST_SUITE_P(Languages, BrowserWizardIn, ::testing::Values("en", "de"));

// A page script for the dashboard: opens the general settings, checks that they are laid out in
// groups, sets the first ink price and saves; writes what it saw into the body's data-settings.
constexpr const char* SETTINGS_DRIVER = R"JS((function () {
  function done(text) { document.body.setAttribute("data-settings", text); }
  var waited = 0;
  (function wait() {
    var price = document.querySelector("#settings-panel .ink-prices tbody tr input[type=number]");
    if (!price) { if (waited++ < 100) setTimeout(wait, 50); else done("no price table"); return; }
    var groups = document.querySelectorAll("#settings-panel fieldset.settings-group legend").length;
    var first = price.closest("tr").querySelectorAll("input");
    price.value = "12.5";
    document.querySelector("#settings-panel .settings-form button[type=submit]").click();
    var again = 0;
    (function saved() {
      var status = document.querySelector("#settings-panel .settings-status");
      if (!status.textContent && again++ < 100) { setTimeout(saved, 50); return; }
      done(groups + "|" + first[0].value + "|" + first[2].value + "|" + status.textContent);
    })();
  })();
})();
)JS";

class BrowserSettings : public Browser {
 protected:
  void prepare(core::App& a) override {
    Browser::prepare(a);
    for (const char* part : {"templates", "static", "translations"})
      std::filesystem::copy(std::filesystem::path(TOLLMARK_BUILD_DIR) / part, front_.path() / part,
                            std::filesystem::copy_options::recursive);
    write_file(front_.path() / "static" / "settings_driver.js", SETTINGS_DRIVER);
    const auto page = front_.path() / "templates" / "next.html";
    write_file(page, util::replace_all(read_text(page), "</body>", "<script src=\"/static/settings_driver.js\" defer></script></body>"));
    a.paths.resource_dir = front_.path();
  }
  TempDir front_{"tm-front"};
};

// The general settings come in groups, ink prices as a table of ink, price and currency, and a
// price typed there is saved as a number under its currency and ink.
TEST_F(BrowserSettings, InkPricesAreATableThatSaves) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  if (client()->Get("/api/settings")->status != 200) GTEST_SKIP() << "the settings API is not built";
  const std::string dom = dump_dom("/");
  EXPECT_EQ(dom.find("data-script-errors=\""), std::string::npos) << dom.substr(0, 2000);
  const auto seen = util::split(dom_attribute(dom, "data-settings"), '|');
  ASSERT_EQ(seen.size(), 4u) << dom_attribute(dom, "data-settings");
  EXPECT_GE(std::stoi(seen[0]), 5);
  EXPECT_EQ(seen[3], app().i18n.t("dash_set_saved", "en"));
  const Json prices = app().settings.get("ink_prices");
  ASSERT_TRUE(prices.contains(seen[2]) && prices[seen[2]].contains(seen[1])) << prices.dump();
  EXPECT_DOUBLE_EQ(prices[seen[2]][seen[1]].get<double>(), 12.5);
}

}  // namespace
}  // namespace tollmark::test
