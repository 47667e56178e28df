// Loads the pages in headless Chromium and checks that their scripts run without errors, that the
// dashboard's tabs and preset buttons are readable in every state and that the Jobs page words its
// totals and the reason of a failed job.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "db/job_rows.hpp"
#include "util/text.hpp"

#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "web/webcore_fixture.hpp"

namespace tollmark::test {
namespace {

std::string chromium_path() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (std::filesystem::exists(p)) return p;
  return {};
}

class Browser : public WebcoreTest {
 protected:
  void prepare(core::App& a) override {
    create_jobs_table();
    a.settings.set("presets", Json::array({Json{{"id", "p1"}, {"name", "Glossy"}, {"resolution", "624x600"}}}));
  }

  static platform::RunOptions options() {
    platform::RunOptions o;
    o.timeout_s = 60;
    return o;
  }

  // The page's DOM after its scripts ran.
  std::string dump_dom(const std::string& path) {
    TempDir profile("tm-chromium");
    auto r = platform::run_command({chromium_path(), "--headless", "--no-sandbox", "--disable-gpu",
                                    "--disable-dev-shm-usage", "--no-first-run", "--user-data-dir=" + profile.path().string(),
                                    "--virtual-time-budget=5000", "--dump-dom",
                                    "http://127.0.0.1:" + std::to_string(port_) + path},
                                   options());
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
    const auto page = front_.path() / "templates" / "next.html";
    write_file(page, util::replace_all(read_text(page), "</body>", "<script src=\"/static/contrast_probe.js\"></script></body>"));
    a.paths.resource_dir = front_.path();
  }
  TempDir front_{"tm-front"};
};

std::string attribute(const std::string& dom, const std::string& name) {
  const auto at = dom.find(name + "=\"");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 2;
  return dom.substr(start, dom.find('"', start) - start);
}

TEST_F(BrowserPages, TabsAndPresetButtonsAreReadableInEveryState) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string dom = dump_dom("/");
  const std::string measured = attribute(dom, "data-contrast");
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

TEST_F(BrowserPages, JobsPageWordsItsTotalsAndWhyAJobFailed) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string reason = "The file is damaged and cannot be read as a PDF.";
  db::db_insert_job(app(), Json{{"id", "aaaaaaaaaaaa"}, {"filename", "broken.pdf"}, {"source_path", ""},
                                {"original_path", ""}, {"output_path", ""}, {"preset_name", "Mugs"},
                                {"category", "Mugs"}, {"resolution", "998x750"}, {"timestamp", "2026-01-02 10:00:00"},
                                {"status", "failed"}, {"error_message", reason}});
  if (client()->Get("/api/jobs/stats")->status == 501) GTEST_SKIP() << "the jobs API is not built";
  const std::string dom = dump_dom("/jobs");
  EXPECT_EQ(dom.find("data-script-errors=\""), std::string::npos) << dom.substr(0, 2000);
  EXPECT_NE(dom.find(reason), std::string::npos) << dom;
  const std::string stats = dom.substr(dom.find("id=\"jobs-stats\""), 1500);
  EXPECT_NE(stats.find(app().i18n.t("jobs_stat_total_jobs", "en")), std::string::npos) << stats;
  for (const char* raw : {"total_jobs", "jobs_today", "total_ink_ml", "optimized_count", "clean_count"})
    EXPECT_EQ(stats.find(std::string(raw) + ":"), std::string::npos) << raw;
}

}  // namespace
}  // namespace tollmark::test
