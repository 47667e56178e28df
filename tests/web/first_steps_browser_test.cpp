// The dashboard's first steps in headless Chromium, clicking the page's own buttons: linking a
// part from the Next-steps card leaves a part that a PDF can be sent to, the choice survives a
// reload, the card stays until a first job reached a printer folder, and the dashboard words a
// job's state as the Jobs page does.
#include <gtest/gtest.h>

#include "core/http.hpp"
#include "db/artifacts.hpp"
#include "db/job_rows.hpp"
#include "db/schema.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "support/fake_rip_tree.hpp"
#include "support/headless_browser.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"
#include "web/webcore_fixture.hpp"

namespace tollmark::test {
namespace {

// What the dashboard shows once it is ready: the upload form's part and preset tab and whether the
// Next-steps card is up, with its done steps.
constexpr const char* DASHBOARD_STATE = R"JS(
  function state() {
    var tab = document.querySelector("#preset-tabs button.active");
    var card = $("next-steps");
    var unassigned = ["unassigned-part", "unassigned-send", "unassigned-delete"].filter(function (c) {
      var n = document.querySelector("." + c);
      return n && !n.hidden;
    });
    return { part: $("upload-part").value, tab: tab ? tab.textContent : "", card: !card.hidden,
             done: card.querySelectorAll("li.done").length, history: $("history-box").textContent,
             unassigned: unassigned };
  }
)JS";

// Clicks "Link a part", types the part's name (the preset is picked from the RIP folder names),
// its printer folder, clicks Link, notes what the dashboard then offers and sends a PDF with it;
// reports that and every request of the page that failed.
constexpr const char* LINK_DRIVER = R"JS(
  var failed = [];
  var realFetch = window.fetch;
  window.fetch = function (url) {
    return realFetch.apply(this, arguments).then(function (r) { if (r.status >= 400) failed.push(r.status + " " + url); return r; });
  };
  window.addEventListener("load", function () {
    waitFor("ready", function () {
      return document.body.getAttribute("data-ready") === "1" && $("next-link") &&
             document.querySelector(".unassigned-count").textContent;
    }, function () {
      var before = state();
      $("next-link").click();
      var name = $("link-part-name");
      name.value = "Mugs";
      name.dispatchEvent(new Event("input"));
      var pick = $("link-part-preset");
      var named = pick.options[pick.selectedIndex].textContent;
      $("link-part-folder").value = "__FOLDER__";
      $("link-part-save").click();
      waitFor("linked", function () { return !$("link-part") && $("upload-part").value === "Mugs"; }, function () {
        var after = state();
        realFetch("/static/first.pdf").then(function (r) { return r.blob(); }).then(function (blob) {
          var files = new DataTransfer();
          files.items.add(new File([blob], "first.pdf", { type: "application/pdf" }));
          $("upload-file").files = files.files;
          $("upload-send").click();
          waitFor("sent", function () { return /status-(ok|failed)/.test($("upload-status").className); }, function () {
            done(JSON.stringify({ before: before, named: named, after: after, failed: failed,
                                  sent: $("upload-status").className + "|" + $("upload-status").textContent }));
          });
        });
      });
    });
  });
)JS";

// Reports what a fresh load of the dashboard shows.
constexpr const char* LOAD_DRIVER = R"JS(
  window.addEventListener("load", function () {
    waitFor("ready", function () { return document.body.getAttribute("data-ready") === "1"; }, function () {
      setTimeout(function () { done(JSON.stringify(state())); }, 300);
    });
  });
)JS";

class FirstSteps : public WebcoreTest {
 protected:
  void prepare(core::App& a) override {
    create_jobs_table();
    rip_.add_preset("Bottles_998x750");
    rip_.add_preset("Mugs_Glossy_998x750");
    a.settings.set("onyx_root", rip_.root_text());
    rip::rescan_presets(a, rip_.root_text());
    for (const char* part : {"templates", "static", "translations"})
      std::filesystem::copy(std::filesystem::path(TOLLMARK_BUILD_DIR) / part, front_.path() / part,
                            std::filesystem::copy_options::recursive);
    const auto page = front_.path() / "templates" / "next.html";
    write_file(page, util::replace_all(read_text(page), "</body>", "<script src=\"/static/driver.js\"></script></body>"));
    one_page_pdf(front_.path() / "static" / "first.pdf");
    a.paths.resource_dir = front_.path();
  }

  // The dashboard (or `path`) with `driver` running on it; what the driver reported.
  Json drive(const std::string& driver, const std::string& path = "/") {
    write_file(front_.path() / "static" / "driver.js",
               page_driver(std::string(DASHBOARD_STATE) + driver, "data-driven", "upload-status", 100));
    const auto r = dump_dom(port_, path, 8000);
    EXPECT_TRUE(r.ok()) << r.error << r.err;
    EXPECT_EQ(r.out.find("data-script-errors=\""), std::string::npos) << r.out.substr(0, 2000);
    std::string found = dom_attribute(r.out, "data-driven");
    for (auto [from, to] : {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
      found = util::replace_all(found, from, to);
    if (found.empty() || found[0] != '{') {
      ADD_FAILURE() << found << "\n" << r.out.substr(r.out.find("<body"), 4000);
      return Json::object();
    }
    return Json::parse(found);
  }

  std::string preset_id(const std::string& folder) {
    for (const auto& p : app().settings.get("presets", Json::array()))
      if (util::get_text(p, "raw_name") == folder) return util::get_text(p, "id");
    return {};
  }

  TempDir lines_{"tm-first-rip"};
  FakeRipTree rip_{lines_.path()};
  TempDir front_{"tm-front"};
};

TEST_F(FirstSteps, LinkingAPartMakesItTheSendTargetUntilAJobReachedThePrinter) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string mugs = preset_id("Mugs_Glossy_998x750");
  ASSERT_FALSE(mugs.empty()) << app().settings.get("presets", Json()).dump();
  const std::string folder = (base_dir() / "printer-mugs").string();

  const Json linked = drive(util::replace_all(LINK_DRIVER, "__FOLDER__", folder));
  ASSERT_TRUE(linked.contains("after")) << linked.dump(2);
  EXPECT_TRUE(linked["before"]["card"].get<bool>());
  // A fresh install has no ripped file to assign: the Unassigned card offers no part list and no
  // buttons for nothing.
  EXPECT_EQ(linked["before"]["unassigned"], Json::array()) << linked.dump(2);
  EXPECT_EQ(linked["before"]["part"], "");
  EXPECT_NE(linked["before"]["tab"].get<std::string>().find("Bottles"), std::string::npos) << linked.dump(2);
  // The preset whose RIP folder names the part is offered for it.
  EXPECT_NE(linked["named"].get<std::string>().find("Glossy"), std::string::npos) << linked.dump(2);
  EXPECT_EQ(linked["after"]["part"], "Mugs");
  EXPECT_NE(linked["after"]["tab"].get<std::string>().find("Glossy"), std::string::npos) << linked.dump(2);
  EXPECT_TRUE(linked["after"]["card"].get<bool>()) << "no job has reached a printer folder yet";
  EXPECT_EQ(linked["after"]["done"], 2) << linked.dump(2);
  // The part takes a send, and following its preparation left no failed request behind.
  EXPECT_NE(linked["sent"].get<std::string>().find("status-ok"), std::string::npos) << linked.dump(2);
  EXPECT_EQ(linked["failed"], Json::array()) << linked.dump(2);
  const auto sent = db::get_db(app()).query("SELECT id, category FROM jobs WHERE filename = 'first.pdf'");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["category"], "Mugs");
  // Its Versions page lists the version and says nothing of an empty list below it.
  const auto versions = dump_dom(port_, "/versions?job=" + sent[0]["id"].get<std::string>());
  const auto detail = versions.out.find("id=\"versions-detail\"");
  ASSERT_NE(detail, std::string::npos) << versions.out.substr(0, 3000);
  EXPECT_NE(versions.out.find("first.pdf", detail), std::string::npos) << versions.out.substr(detail, 2000);
  EXPECT_EQ(versions.out.find(">" + app().i18n.t("list_empty", "en") + "<"), std::string::npos)
      << versions.out.substr(detail, 3000);

  EXPECT_EQ(app().settings.get("media_printer_folders", Json::object()).value("Mugs", ""), folder);
  for (const auto& p : app().settings.get("presets", Json::array())) {
    if (util::get_text(p, "id") != mugs) continue;
    EXPECT_EQ(p["assigned_categories"], Json::array({"Mugs"})) << p.dump();
  }
  EXPECT_EQ(app().settings.get("selected_presets", Json()), Json::array({mugs}));

  // A new load (a fresh browser profile: nothing kept in the browser) offers the same choice.
  const Json reloaded = drive(LOAD_DRIVER);
  EXPECT_EQ(reloaded["part"], "Mugs") << reloaded.dump(2);
  EXPECT_NE(reloaded["tab"].get<std::string>().find("Glossy"), std::string::npos) << reloaded.dump(2);
  EXPECT_TRUE(reloaded["card"].get<bool>());

  // A first job sent: its ripped file is in the printer folder. The card has done its work, and
  // the session list words the job's state as the Jobs page does.
  db::db_insert_job(app(), Json{{"id", "aaaaaaaaaaa1"}, {"filename", "copied.pdf"}, {"source_path", ""},
                                {"original_path", ""}, {"output_path", ""}, {"preset_name", "Mugs Glossy"},
                                {"category", "Mugs"}, {"resolution", "998x750"}, {"timestamp", app().started_at},
                                {"status", "ok"}});
  db::ArtifactUpdate copied;
  copied.status = "copied";
  db::db_update_artifact(app(), "aaaaaaaaaaa1", "hmi_copy", 1, copied);
  const std::string ready = app().i18n.t("pipeline_ready_in_hmi", "en");
  const Json arrived = drive(LOAD_DRIVER);
  EXPECT_FALSE(arrived["card"].get<bool>()) << arrived.dump(2);
  EXPECT_NE(arrived["history"].get<std::string>().find(ready), std::string::npos) << arrived.dump(2);
  const auto jobs = dump_dom(port_, "/jobs");
  EXPECT_NE(jobs.out.find(">" + ready + "<"), std::string::npos) << jobs.out.substr(jobs.out.find("jobs-body"), 3000);
}

}  // namespace
}  // namespace tollmark::test
