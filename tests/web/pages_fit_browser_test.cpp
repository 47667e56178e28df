// The pages at 1280 px in headless Chromium, in English and German, with long names and a long
// narrow artwork: every page fits the window, the top bar keeps one line and the Jobs table stays
// within the page; the Report holds its previews to their column and tells a failed job and a file
// ripped at another resolution as the Jobs page does, whose row shows that in its state and its
// Resolution column.
#include <gtest/gtest.h>

#include "core/connection.hpp"
#include "core/i18n.hpp"
#include "db/records_fixture.hpp"
#include "support/headless_browser.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"
#include "web/kept_reason.hpp"
#include "web/webcore_fixture.hpp"

namespace tollmark::test {
namespace {

// Once the page is ready and its pictures are in: its width, the lines of its top bar (the middles of
// its parts: they are centred on one line), where its
// table and main column end; then the Report, laid out in a frame of the window's width.
constexpr const char* FIT_DRIVER = R"JS(
  window.addEventListener("load", function () {
    waitFor("ready", function () {
      return document.body.getAttribute("data-ready") === "1" &&
             Array.prototype.every.call(document.images, function (i) { return i.complete; });
    }, function () {
      var nav = $("tm-nav");
      var tops = {};
      Array.prototype.forEach.call(nav.querySelectorAll(".brand, .nav-links a, .lang"), function (n) {
        var box = n.getBoundingClientRect();
        tops[Math.round((box.top + box.bottom) / 2)] = true;
      });
      var main = document.querySelector("main").getBoundingClientRect();
      var table = document.querySelector("main table");
      var out = { window: window.innerWidth, page: document.documentElement.scrollWidth,
                  nav_lines: Object.keys(tops).length, nav_links: nav.querySelectorAll(".nav-links a").length,
                  main_right: main.right, table_right: table ? table.getBoundingClientRect().right : 0 };
      var state = document.querySelector("td.status-warning");
      if (state) out.warning = state.textContent;
      var res = document.querySelector("td[data-col=resolution]");
      if (res) out.resolutions = Array.prototype.map.call(document.querySelectorAll("td[data-col=resolution]"),
                                                          function (c) { return c.textContent; });
      fetch("/report").then(function (r) { return r.text(); }).then(function (html) {
        var frame = document.createElement("iframe");
        frame.style.cssText = "position:absolute;left:0;top:0;border:0;width:" + window.innerWidth + "px;height:800px";
        frame.onload = function () {
          var doc = frame.contentDocument;
          waitFor("report", function () {
            return Array.prototype.every.call(doc.images, function (i) { return i.complete; });
          }, function () {
            out.report = doc.documentElement.scrollWidth;
            var thumb = doc.querySelector("img.thumb");
            out.thumb = thumb ? thumb.getBoundingClientRect().width : 0;
            frame.remove();
            done(JSON.stringify(out));
          });
        };
        frame.srcdoc = html;
        document.body.appendChild(frame);
      });
    });
  });
)JS";

// Also the text row_of looks for in the Report, so it holds no character that HTML would escape.
constexpr const char* LONG_NAME = "Long narrow strip for the spring catalogue of the garden centre, second proof.pdf";

// The parameter is the language code: it is stored as the app's language and used again by said(),
// so the page and the expected text come from the same translation.
class PagesFit : public WebcoreTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void prepare(core::App& a) override {
    // The table has to exist before the add_job calls below insert into it.
    create_jobs_table();
    a.settings.set("language", GetParam());
    a.shipped_build = false;
    a.settings.set("dev_features", Json::array({"prepress", "queue", "designer"}));
    // The pages are served from a copy in a temporary folder, so the script tag and driver.js
    // added below never touch the build's own files.
    for (const char* part : {"templates", "static", "translations"})
      std::filesystem::copy(std::filesystem::path(TOLLMARK_BUILD_DIR) / part, front_.path() / part,
                            std::filesystem::copy_options::recursive);
    // The Report's page gets no script tag: the driver running in one of these pages fetches
    // /report and measures it in a frame.
    for (const char* page : {"next.html", "jobs-next.html", "versions.html"}) {
      const auto file = front_.path() / "templates" / page;
      // The tag goes in front of the closing body tag. A template without that tag would load no
      // driver, and drive() would then fail for want of a result.
      write_file(file, util::replace_all(read_text(file), "</body>", "<script src=\"/static/driver.js\"></script></body>"));
    }
    // The driver leaves its JSON in the data-driven attribute, the name drive() reads back, so the
    // two have to change together.
    write_file(front_.path() / "static" / "driver.js", page_driver(FIT_DRIVER, "data-driven", "tm-nav", 200));
    a.paths.resource_dir = front_.path();

    // A long narrow artwork (150 x 12 mm), a failed send and a file ripped at another resolution.
    const auto pdf = a.paths.base_dir / "ProcessedPDFs" / "strip.pdf";
    std::filesystem::create_directories(pdf.parent_path());
    PageDef strip;
    // In points, 72 to the inch: 425.2 / 72 * 25.4 is 150 mm, and 34.0 gives 12 mm.
    strip.media = Rect{0, 0, 425.2, 34.0};
    strip.content = fill_rect_gray(0, 0, 425.2, 34.0, 0.3);
    one_page_pdf(pdf, strip);
    // The file's 998 x 750 equals the default resolution add_job fills in, so this row is the one
    // without a mismatch. The timestamps of the three jobs fall by an hour each, which fixes the
    // order the Jobs test expects.
    add_job(a, {{"id", "stripjob0001"}, {"filename", LONG_NAME}, {"timestamp", "2026-12-30 10:00:00"},
                {"output_path", pdf.string()}, {"isi_parsed", 1}, {"isi_hdpi", 998.0}, {"isi_vdpi", 750.0},
                {"ink_total_ml", 0.2}, {"ink_total_corrected", 0.3}, {"ink_black_corrected", 0.3}});
    // The empty resolution replaces add_job's default and shows up as the empty middle entry in
    // the Jobs test. The reason is kept as a key with its values, and the Report test builds the
    // same one again, so both places must stay equal.
    add_job(a, {{"id", "failedjob001"}, {"filename", "Pens mixed pages.pdf"}, {"timestamp", "2026-12-30 09:00:00"},
                {"category", "Pens"}, {"resolution", ""}, {"status", "failed"},
                {"error_message", web::kept_reason("error_pages_differ_size",
                                                   Json{{"file", "Pens mixed pages.pdf"}, {"page", 2}, {"w1", 80.0},
                                                        {"h1", 80.0}, {"w", 100.0}, {"h", 60.0}})}});
    // The job keeps the default 998x750 while its file says 18 x 18: this difference is what the
    // warning and the note are expected to tell.
    add_job(a, {{"id", "otherres0001"}, {"filename", "Mug at 18 dpi.pdf"}, {"timestamp", "2026-12-30 08:00:00"},
                {"isi_parsed", 1}, {"isi_hdpi", 18.0}, {"isi_vdpi", 18.0}, {"isi_path", "mug.isi"},
                {"ink_total_ml", 0.1}, {"ink_total_corrected", 0.1}, {"ink_black_corrected", 0.1}});
  }
  static void add_job(core::App& a, const Json& fields) {
    Json row{{"source_path", ""}, {"original_path", ""}, {"output_path", ""}, {"preset_name", "Mugs"},
             {"category", "Mugs"}, {"resolution", "998x750"}, {"status", "ok"}};
    // Given fields win over the defaults above, even when they are empty strings.
    for (auto it = fields.begin(); it != fields.end(); ++it) row[it.key()] = it.value();
    core::Connection conn(a.db.path());
    insert_json_row(conn, "jobs", row);
  }
  std::string said(const char* key) { return app().i18n.t(key, GetParam()); }

  // Loads a page and returns what the driver measured. On failure it records the error and returns
  // an empty object, so callers first assert that a key is there before they read values.
  Json drive(const std::string& path) {
    const auto r = dump_dom(port_, path, 15000, 1280, 900);
    EXPECT_TRUE(r.ok()) << r.error << r.err;
    // The attribute's mere presence fails the test, whatever it holds.
    EXPECT_EQ(r.out.find("data-script-errors=\""), std::string::npos) << r.out.substr(0, 2000);
    std::string found = dom_attribute(r.out, "data-driven");
    // The dumped attribute is HTML-escaped. The ampersand comes last: undone first, an escaped
    // "&amp;lt;" would become "&lt;" and then wrongly "<".
    for (auto [from, to] : {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
      found = util::replace_all(found, from, to);
    // Anything but a JSON object is no measurement, so it is shown as text with the start of the
    // page's body instead of being parsed.
    if (found.empty() || found[0] != '{') {
      ADD_FAILURE() << path << ": " << found << "\n" << r.out.substr(r.out.find("<body"), 3000);
      return Json::object();
    }
    return Json::parse(found);
  }

  TempDir front_{"tm-fit-front"};
};

TEST_P(PagesFit, EveryPageFitsTheWindowWithItsTopBarOnOneLine) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  for (const char* path : {"/", "/jobs", "/versions"}) {
    SCOPED_TRACE(path);
    const Json got = drive(path);
    ASSERT_TRUE(got.contains("page")) << got.dump(2);
    // Checked first because the limits below are written for this width; in another window they
    // would prove nothing.
    EXPECT_EQ(got["window"], 1280) << got.dump(2);
    // The scroll width grows beyond the window as soon as some element sticks out to the right.
    EXPECT_LE(got["page"].get<double>(), 1280) << got.dump(2);
    // The driver counts the different rounded vertical middles of the bar's parts. A link wrapped
    // to a second line has another middle and makes this 2.
    EXPECT_EQ(got["nav_lines"], 1) << got.dump(2);
    // A bar with few links would keep to one line in any case, so the check above counts only with
    // this many present.
    EXPECT_GE(got["nav_links"].get<int>(), 8) << got.dump(2);
    // The driver reports 0 for a page without a table.
    if (got["table_right"].get<double>() > 0) {
      EXPECT_LE(got["table_right"].get<double>(), got["main_right"].get<double>()) << got.dump(2);
    }
    // The Report, in a frame as wide as the window: the long narrow preview held to its column.
    EXPECT_LE(got["report"].get<double>(), 1280) << got.dump(2);
    // Without a preview the driver reports 0, which the upper limit alone would let pass.
    EXPECT_GT(got["thumb"].get<double>(), 0) << got.dump(2);
    // The strip is 12.5 times as wide as high, so a preview limited by height alone would pass 70
    // px from a height of 5.6 px on.
    EXPECT_LE(got["thumb"].get<double>(), 70) << got.dump(2);
  }
}

TEST_P(PagesFit, AFileRippedAtAnotherResolutionShowsInTheRowsStateAndColumn) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const Json got = drive("/jobs");
  ASSERT_TRUE(got.contains("resolutions")) << got.dump(2);
  // Newest first: the strip (ripped as asked), the failed send, the mug ripped at 18 dpi.
  const std::string both = core::fill(said("jobs_resolution_file"), Json{{"job", "998x750"}, {"file", "18x18"}});
  // The strip shows its one resolution, the failed job nothing, and the mug both its job's and its
  // file's.
  EXPECT_EQ(got["resolutions"], Json::array({"998x750", "", both})) << got.dump(2);
  // The driver adds this key only when a cell with the warning class exists.
  ASSERT_TRUE(got.contains("warning")) << "the row's state is in the warning colour: " << got.dump(2);
  EXPECT_NE(got["warning"].get<std::string>().find(core::fill(said("jobs_resolution_mismatch"),
                                                              Json{{"job", "998x750"}, {"file", "18x18"}})),
            std::string::npos)
      << got.dump(2);
}

TEST_P(PagesFit, TheReportTellsAFailedJobAndAnotherResolutionWithNoEmptyField) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  // No driver runs here: the checks search the dumped markup itself.
  const auto r = dump_dom(port_, "/report", 8000, 1280, 900);
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  // The dump writes a no-break space as an entity, while the translations hold the character;
  // without this the searches below could miss a text that is there.
  const std::string dom = util::replace_all(r.out, "&nbsp;", "\u00a0");
  // Searches from the table body on, so a mention of the file further up does not count, then
  // widens the hit to its whole row. A file that is not found gives an empty string.
  auto row_of = [&](const std::string& file) {
    const auto at = dom.find(file, dom.find("<tbody"));
    if (at == std::string::npos) return std::string();
    const auto start = dom.rfind("<tr", at);
    return dom.substr(start, dom.find("</tr>", at) - start);
  };
  const std::string failed = row_of("Pens mixed pages.pdf");
  ASSERT_FALSE(failed.empty()) << dom;
  // The angle brackets make the status the whole text of an element, not a word within the reason.
  EXPECT_NE(failed.find(">" + said("status_failed") + "<"), std::string::npos) << failed;
  const std::string reason = web::reason_text(app(), web::kept_reason("error_pages_differ_size",
                                              Json{{"file", "Pens mixed pages.pdf"}, {"page", 2}, {"w1", 80.0},
                                                   {"h1", 80.0}, {"w", 100.0}, {"h", 60.0}}), GetParam());
  // The dump escapes the ampersand in text, so the expected sentence is escaped the same way.
  EXPECT_NE(failed.find(util::replace_all(reason, "&", "&amp;")), std::string::npos) << failed;
  EXPECT_EQ(failed.find(said("jobreport_no_ink_data")), std::string::npos) << failed;
  // Pens, then the date: no empty field between two dots.
  EXPECT_EQ(failed.find("· ·"), std::string::npos) << failed;
  // The bracket shows that the category opens its element, with nothing empty in front of it.
  EXPECT_NE(failed.find(">Pens · "), std::string::npos) << failed;

  const std::string other = row_of("Mug at 18 dpi.pdf");
  EXPECT_NE(other.find("resolution-note"), std::string::npos) << other;
  EXPECT_NE(other.find(core::fill(said("jobs_resolution_mismatch"), Json{{"job", "998x750"}, {"file", "18x18"}})),
            std::string::npos)
      << other;
  // The strip was ripped at its job's resolution, so its row carries no note.
  EXPECT_EQ(row_of(LONG_NAME).find("resolution-note"), std::string::npos);
}

// Each test above runs once per language.
INSTANTIATE_TEST_SUITE_P(Languages, PagesFit, ::testing::Values("en", "de"));

}  // namespace
}  // namespace tollmark::test
