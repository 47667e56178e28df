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
#include "web/kept_reason.hpp"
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
    more(a);
  }
  // What a derived fixture adds before the start.
  virtual void more(core::App&) {}

  // The dashboard (or `path`) with `driver` running on it; what the driver reported.
  Json drive(const std::string& driver, const std::string& path = "/", int tries = 100, int budget_ms = 8000,
             const char* status_id = "upload-status") {
    write_file(front_.path() / "static" / "driver.js",
               page_driver(std::string(DASHBOARD_STATE) + driver, "data-driven", status_id, tries));
    const auto r = dump_dom(port_, path, budget_ms, window_width_, window_height_);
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

  // Links `part` to its printer folder beside the RIP folder (made here), sent to by the preset of
  // the RIP folder `raw_name`.
  void link_part(core::App& a, const std::string& raw_name, const std::string& part) {
    const auto folder = lines_.path() / "printers" / part;
    std::filesystem::create_directories(folder);
    a.settings.update([&](Json& doc) {
      for (auto& p : doc["presets"])
        if (p.value("raw_name", "") == raw_name) p["assigned_categories"] = Json::array({part});
      doc["media_printer_folders"] = Json{{part, folder.string()}};
      doc["tab_order"] = Json::array({part});
    });
  }

  std::string preset_id(const std::string& folder) {
    for (const auto& p : app().settings.get("presets", Json::array()))
      if (util::get_text(p, "raw_name") == folder) return util::get_text(p, "id");
    return {};
  }

  int window_width_ = 0, window_height_ = 0;  // Chromium's own window size unless set
  TempDir lines_{"tm-first-rip"};
  FakeRipTree rip_{lines_.path()};
  TempDir front_{"tm-front"};
};

TEST_F(FirstSteps, LinkingAPartMakesItTheSendTargetUntilAJobReachedThePrinter) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string mugs = preset_id("Mugs_Glossy_998x750");
  ASSERT_FALSE(mugs.empty()) << app().settings.get("presets", Json()).dump();
  const std::string folder = (lines_.path() / "printer-mugs").string();
  std::filesystem::create_directories(folder);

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

// Clicks "Link a part" with a printer folder that does not exist; reports what the form says, then
// takes its offer to make the folder and reports the part the send form then offers, and every
// request the server refused on the way. Before that, whether the presets card also shows its own
// way to a first part while the Next-steps card is up.
constexpr const char* LINK_MISSING_DRIVER = R"JS(
  var failed = [];
  var realFetch = window.fetch;
  window.fetch = function (url) {
    return realFetch.apply(this, arguments).then(function (r) { if (r.status >= 400) failed.push(r.status + " " + url); return r; });
  };
  window.addEventListener("load", function () {
    waitFor("ready", function () {
      return document.body.getAttribute("data-ready") === "1" && $("next-link") && document.querySelector(".pp-no-parts");
    }, function () {
      var out = { card: !$("next-steps").hidden,
                  other_road: getComputedStyle(document.querySelector(".pp-no-parts")).display !== "none" };
      $("next-link").click();
      $("link-part-name").value = "Mugs";
      $("link-part-name").dispatchEvent(new Event("input"));
      $("link-part-folder").value = "__FOLDER__";
      $("link-part-save").click();
      waitFor("refused", function () { return /status-failed/.test($("link-part-status").className); }, function () {
        out.refused = $("link-part-status").textContent;
        out.offer = $("link-part-create-folder").hidden ? "" : $("link-part-create-folder").textContent;
        $("link-part-create-folder").click();
        waitFor("linked", function () { return !$("link-part") && $("upload-part").value === "Mugs"; }, function () {
          out.part = $("upload-part").value;
          out.failed = failed;
          done(JSON.stringify(out));
        });
      });
    });
  });
)JS";

// The dashboard in the settings' language (English, German).
class FirstStepsIn : public FirstSteps, public ::testing::WithParamInterface<const char*> {
 protected:
  void more(core::App& a) override { a.settings.set("language", GetParam()); }
  std::string said(const char* key, const Json& vars = Json::object()) {
    std::string text = app().i18n.t(key, GetParam());
    for (auto it = vars.begin(); it != vars.end(); ++it)
      text = util::replace_all(text, "{" + it.key() + "}", it->is_string() ? it->get<std::string>() : it->dump());
    return text;
  }
};

TEST_P(FirstStepsIn, LinkingAPartToAMissingPrinterFolderSaysSoAndOffersToMakeIt) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string folder = (lines_.path() / "printers" / "Mugs").string();
  std::filesystem::create_directories(lines_.path() / "printers");  // "Create the folder" makes the last step only
  const Json got = drive(util::replace_all(LINK_MISSING_DRIVER, "__FOLDER__", folder));
  ASSERT_TRUE(got.contains("part")) << got.dump(2);
  // While the card is up, its "Link a part" is the one road to a first part.
  EXPECT_TRUE(got["card"].get<bool>());
  EXPECT_FALSE(got["other_road"].get<bool>()) << got.dump(2);
  EXPECT_EQ(got["refused"], said("err_printer_folder_missing", {{"path", folder}})) << got.dump(2);
  EXPECT_EQ(got["offer"], said("dash_create_folder")) << got.dump(2);
  EXPECT_EQ(got["part"], "Mugs");
  // On this PC the page looked at the folder before it asked: the walk met no refused request.
  EXPECT_EQ(got["failed"], Json::array()) << got.dump(2);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(app().settings.get("media_printer_folders", Json::object()).value("Mugs", ""), folder);
}

// Sends a file that is no PDF and then a PDF to a preset whose hot folder is gone; opens the tab of
// a preset whose folder names a resolution the model does not know; adds a preset with a missing
// hot folder and a media tab with a missing printer folder through the presets card. Reports what
// the page said each time, and the requests refused while the part was made.
constexpr const char* SAYS_DRIVER = R"JS(
  var out = {};
  var failed = [];
  var realFetch = window.fetch;
  window.fetch = function (url) {
    return realFetch.apply(this, arguments).then(function (r) { if (r.status >= 400) failed.push(r.status + " " + url); return r; });
  };
  function tab(word) {
    return Array.prototype.filter.call(document.querySelectorAll("#preset-tabs button"),
                                       function (b) { return b.textContent.indexOf(word) >= 0; })[0];
  }
  function send(name, blob, then) {
    var files = new DataTransfer();
    files.items.add(new File([blob], name, { type: "application/pdf" }));
    $("upload-file").files = files.files;
    $("upload-part").value = "Bottles";
    $("upload-status").className = "";
    $("upload-send").click();
    waitFor("sent " + name, function () { return /status-/.test($("upload-status").className); }, then);
  }
  function msg(id) { return $(id).textContent; }
  window.addEventListener("load", function () {
    waitFor("ready", function () {
      return document.body.getAttribute("data-ready") === "1" && tab("Pens") && tab("Bottles") && $("pp-add-preset");
    }, function () {
      tab("Pens").click();
      out.pens = $("preset-info").textContent;
      tab("Bottles").click();
      send("bad.pdf", new Blob(["hello, not a PDF"]), function () {
        out.refused = $("upload-status").className + "|" + $("upload-status").textContent;
        fetch("/static/first.pdf").then(function (r) { return r.blob(); }).then(function (blob) {
          send("first.pdf", blob, function () {
            out.sent = $("upload-status").className + "|" + $("upload-status").textContent;
            $("pp-add-name").value = "Gone";
            $("pp-add-folder").value = "__GONE__";
            $("pp-add-preset").click();
            waitFor("added", function () { return msg("pp-presets-msg"); }, function () {
              out.added = msg("pp-presets-msg");
              $("pp-part-name").value = "Cups";
              $("pp-part-folder").value = "__CUPS__";
              var before = failed.length;
              $("pp-create-part").click();
              waitFor("part refused", function () { return $("pp-create-folder"); }, function () {
                out.part_refused = msg("pp-parts-msg");
                out.offer = $("pp-create-folder").textContent;
                $("pp-create-folder").click();
                waitFor("part made", function () {
                  return Array.prototype.some.call(document.querySelectorAll("#presets-panel .pp-tab"),
                                                   function (b) { return b.textContent === "Cups"; });
                }, function () { out.part_failed = failed.slice(before); done(JSON.stringify(out)); });
              });
            });
          });
        });
      });
    });
  });
)JS";

class PagesSay : public FirstStepsIn {
 protected:
  void more(core::App& a) override {
    FirstStepsIn::more(a);
    rip_.add_preset("Pens_720x600");
    rip::rescan_presets(a, rip_.root_text());
    // The Bottles preset's hot folder cannot be reached any more: its share is unplugged.
    a.settings.update([this](Json& doc) {
      for (auto& p : doc["presets"]) {
        if (p.value("raw_name", "") != "Bottles_998x750") continue;
        std::filesystem::remove_all(p.value("folder", ""));
        p["folder"] = (lines_.path() / "unplugged" / "Bottles").string();
        p["assigned_categories"] = Json::array({"Bottles"});
      }
      // The part it prints is linked to its printer folder.
      std::filesystem::create_directories(lines_.path() / "printers" / "Bottles");
      doc["media_printer_folders"] = Json{{"Bottles", (lines_.path() / "printers" / "Bottles").string()}};
    });
  }
};

TEST_P(PagesSay, TheDashboardSaysWhatHappened) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string gone = (std::filesystem::path(rip_.root_text()) / "Gone").string();
  const std::string cups = (lines_.path() / "printers" / "Cups").string();
  std::string driver = util::replace_all(SAYS_DRIVER, "__GONE__", gone);
  driver = util::replace_all(driver, "__CUPS__", cups);
  const Json got = drive(driver, "/", 300, 30000);
  ASSERT_TRUE(got.contains("offer")) << got.dump(2);
  EXPECT_NE(got["pens"].get<std::string>().find(said("dash_resolution_unknown", {{"res", "720x600"}})), std::string::npos)
      << got.dump(2);
  EXPECT_EQ(got["refused"], "status status-failed|" + said("err_pdf_no_header")) << got.dump(2);
  // Kept here, not sent: the headline says so.
  EXPECT_EQ(got["sent"], "status status-warning|" + said("dash_kept_local", {{"file", "first.pdf"}})) << got.dump(2);
  EXPECT_EQ(got["added"], said("dash_preset_added_missing", {{"folder", gone}})) << got.dump(2);
  EXPECT_NE(got["part_refused"].get<std::string>().find(said("err_printer_folder_missing", {{"path", cups}})), std::string::npos)
      << got.dump(2);
  EXPECT_EQ(got["offer"], said("dash_create_folder"));
  EXPECT_EQ(got["part_failed"], Json::array()) << "the page looks at the folder before it asks";
  EXPECT_TRUE(std::filesystem::is_directory(cups));
  const auto sent = db::get_db(app()).query("SELECT destination FROM jobs WHERE filename = 'first.pdf'");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["destination"], "local");
}

// Sends a PDF whose pages differ in size, then one of a print size with decimals, and reports what
// the dashboard said of each.
constexpr const char* SIZES_DRIVER = R"JS(
  function send(name, then) {
    fetch("/static/" + name).then(function (r) { return r.blob(); }).then(function (blob) {
      var files = new DataTransfer();
      files.items.add(new File([blob], name, { type: "application/pdf" }));
      $("upload-file").files = files.files;
      $("upload-part").value = "Bottles";
      $("upload-status").className = "";
      $("upload-send").click();
      waitFor("sent " + name, function () { return /status-/.test($("upload-status").className); }, then);
    });
  }
  window.addEventListener("load", function () {
    waitFor("ready", function () {
      return document.body.getAttribute("data-ready") === "1" && document.querySelector("#preset-tabs button");
    }, function () {
      var out = {};
      send("mixed.pdf", function () {
        out.refused = $("upload-status").className + "|" + $("upload-status").textContent;
        send("sized.pdf", function () {
          waitFor("answer", function () { return $("upload-answer") && $("upload-answer").textContent; }, function () {
            out.answer = $("upload-answer").textContent;
            done(JSON.stringify(out));
          });
        });
      });
    });
  });
)JS";

// A refusal of a send in the page's language and in millimetres, saying what to do; a print size
// written as the page's language writes numbers.
TEST_P(PagesSay, ARefusedSendAndAPrintSizeInThePagesWordsAndNumbers) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  DocDef mixed;
  PageDef square, wide;
  square.media = Rect{0, 0, 226.77, 226.77};
  wide.media = Rect{0, 0, 283.46, 170.08};
  mixed.pages = {square, wide};
  build_pdf(mixed, front_.path() / "static" / "mixed.pdf");
  PageDef sized;
  sized.media = Rect{0, 0, 680.2, 269.29};
  sized.content = fill_rect_gray(0, 0, 680.2, 269.29, 0.5);
  one_page_pdf(front_.path() / "static" / "sized.pdf", sized);
  const Json got = drive(SIZES_DRIVER, "/", 300, 30000);
  ASSERT_TRUE(got.contains("answer")) << got.dump(2);
  const bool german = std::string(GetParam()) == "de";
  EXPECT_EQ(got["refused"], "status status-failed|" + said("error_pages_differ_size",
                                                           {{"file", "mixed.pdf"}, {"page", "2"}, {"w1", "80"}, {"h1", "80"},
                                                            {"w", "100"}, {"h", "60"}}))
      << got.dump(2);
  EXPECT_EQ(got["refused"].get<std::string>().find(" pt"), std::string::npos) << got.dump(2);
  const std::string answer = got["answer"];
  EXPECT_NE(answer.find(german ? "239,86 × 95 mm" : "239.86 × 95 mm"), std::string::npos) << answer;
}

// Reports what the Next-steps card and the Pens tab say of a preset without a resolution, then
// sends a PDF to it and reports the refusal.
constexpr const char* UNRESOLVED_DRIVER = R"JS(
  function tab(word) {
    return Array.prototype.filter.call(document.querySelectorAll("#preset-tabs button"),
                                       function (b) { return b.textContent.indexOf(word) >= 0; })[0];
  }
  function text(id) { return $(id) ? $(id).textContent : ""; }
  window.addEventListener("load", function () {
    waitFor("ready", function () {
      return document.body.getAttribute("data-ready") === "1" && !$("next-steps").hidden && tab("Pens") &&
             document.querySelector("#presets-panel .pp-preset");
    }, function () {
      var out = { card: $("next-steps").textContent, presets: text("next-presets-unresolved"),
                  linked: text("next-linked-unresolved"),
                  ready: $("next-steps").querySelectorAll("li.done").length };
      tab("Pens").click();
      out.info = text("preset-info");
      out.card_note = Array.prototype.map.call(document.querySelectorAll("#presets-panel .pp-note"),
                                               function (n) { return n.textContent; }).join("|");
      fetch("/static/first.pdf").then(function (r) { return r.blob(); }).then(function (blob) {
        var files = new DataTransfer();
        files.items.add(new File([blob], "first.pdf", { type: "application/pdf" }));
        $("upload-file").files = files.files;
        $("upload-part").value = "Pens";
        $("upload-send").click();
        waitFor("sent", function () { return /status-(ok|failed)/.test($("upload-status").className); }, function () {
          out.sent = $("upload-status").className + "|" + $("upload-status").textContent;
          done(JSON.stringify(out));
        });
      });
    });
  });
)JS";

// A bare folder in the RIP folder is a preset without a resolution: linked to a part, neither is
// shown as ready, the page says where to set the resolution, and a send to it is refused with that
// sentence and kept on the Jobs page.
class NoResolution : public FirstStepsIn {
 protected:
  void more(core::App& a) override {
    FirstStepsIn::more(a);
    rip_.add_preset("Pens");
    rip::rescan_presets(a, rip_.root_text());
    link_part(a, "Pens", "Pens");
  }
};

TEST_P(NoResolution, APresetWithoutAResolutionIsNotReadyAndSaysWhereToSetIt) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const Json got = drive(UNRESOLVED_DRIVER, "/", 200, 20000);
  ASSERT_TRUE(got.contains("sent")) << got.dump(2);
  EXPECT_EQ(got["presets"], said("dash_next_presets_unresolved", {{"count", 1}, {"names", "Pens"}})) << got.dump(2);
  EXPECT_EQ(got["linked"], said("dash_next_linked_unresolved", {{"parts", "Pens"}})) << got.dump(2);
  EXPECT_EQ(got["card"].get<std::string>().find(said("dash_next_linked", {{"parts", "Pens"}})), std::string::npos)
      << got.dump(2);
  EXPECT_EQ(got["ready"], 1) << "only the presets step is done: " << got.dump(2);
  EXPECT_NE(got["info"].get<std::string>().find(said("dash_preset_no_resolution")), std::string::npos) << got.dump(2);
  // Inside the Presets section the note says what to do there, not where the section is.
  EXPECT_NE(got["card_note"].get<std::string>().find(said("dash_preset_no_resolution_here")), std::string::npos)
      << got.dump(2);
  EXPECT_EQ(got["card_note"].get<std::string>().find(said("dash_preset_no_resolution")), std::string::npos)
      << got.dump(2);
  const std::string refusal = said("err_preset_no_resolution_set_full", {{"name", "Pens"}});
  EXPECT_EQ(got["sent"], "status status-failed|" + refusal) << got.dump(2);
  const auto rows = db::get_db(app()).query("SELECT status, category, error_message FROM jobs WHERE filename = 'first.pdf'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "failed");
  EXPECT_EQ(rows[0]["category"], "Pens");
  EXPECT_EQ(web::reason_text(app(), rows[0]["error_message"].get<std::string>(), GetParam()), refusal);
}

// Reports, for each row of the Presets section, the preset's name and what its first cell says.
constexpr const char* PRESET_NOTES_DRIVER = R"JS(
  window.addEventListener("load", function () {
    waitFor("ready", function () {
      return document.body.getAttribute("data-ready") === "1" &&
             document.querySelector("#presets-panel details[data-section=presets] tr td input");
    }, function () {
      var out = {};
      Array.prototype.forEach.call(document.querySelectorAll("#presets-panel details[data-section=presets] tr"), function (tr) {
        var name = tr.querySelector("td input");
        if (name) out[name.value] = tr.querySelector("td").textContent;
      });
      done(JSON.stringify(out));
    });
  });
)JS";

// The RIP folder was changed: the presets of the earlier one are said to lie outside it, and a
// preset whose folder is gone from the present one is said to be missing.
class RipFolderChanged : public FirstStepsIn {
 protected:
  void more(core::App& a) override {
    FirstStepsIn::more(a);
    const auto now = lines_.path() / "rip-now";
    std::filesystem::create_directories(now / "Satin_998x750");
    std::filesystem::create_directories(now / "Matte_998x750");
    a.settings.set("onyx_root", now.string());
    rip::rescan_presets(a, now.string());
    std::filesystem::remove(now / "Matte_998x750");
    rip::rescan_presets(a, now.string());
  }
};

TEST_P(RipFolderChanged, APresetOutsideTheRipFolderIsToldApartFromAMissingOne) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const Json got = drive(PRESET_NOTES_DRIVER, "/", 200, 20000);
  ASSERT_TRUE(got.contains("Satin")) << got.dump(2);
  ASSERT_TRUE(got.contains("Bottles")) << got.dump(2);
  ASSERT_TRUE(got.contains("Matte")) << got.dump(2);
  const std::string outside = said("dash_preset_outside_rip"), missing = said("dash_preset_missing");
  EXPECT_EQ(got["Satin"].get<std::string>().find(outside), std::string::npos) << got.dump(2);
  EXPECT_EQ(got["Satin"].get<std::string>().find(missing), std::string::npos) << got.dump(2);
  EXPECT_NE(got["Bottles"].get<std::string>().find(outside), std::string::npos) << got.dump(2);
  EXPECT_EQ(got["Bottles"].get<std::string>().find(missing), std::string::npos) << got.dump(2);
  EXPECT_NE(got["Matte"].get<std::string>().find(missing), std::string::npos) << got.dump(2);
}

// Reports the Parts section's rows (the part and what its folder cell says) and the choices of the
// pick lists that choose a part's preset.
constexpr const char* PARTS_LIST_DRIVER = R"JS(
  function choices(id) {
    return $(id) ? Array.prototype.map.call($(id).options, function (o) { return o.textContent; }) : [];
  }
  window.addEventListener("load", function () {
    waitFor("ready", function () {
      return document.body.getAttribute("data-ready") === "1" && $("pp-part-preset") &&
             document.querySelector("#presets-panel .pp-part-folder");
    }, function () {
      var out = { parts: {}, section: choices("pp-part-preset") };
      Array.prototype.forEach.call(document.querySelectorAll("#presets-panel details[data-section=parts] tr"), function (tr) {
        var name = tr.querySelector("input"), folder = tr.querySelector(".pp-part-folder");
        if (name && folder) out.parts[name.value] = folder.textContent;
      });
      if (!$("next-link")) { done(JSON.stringify(out)); return; }
      $("next-link").click();
      waitFor("link form", function () { return $("link-part-preset"); }, function () {
        out.card = choices("link-part-preset");
        done(JSON.stringify(out));
      });
    });
  });
)JS";

// A part linked to a preset without a resolution, and a part without a printer folder.
class PartsList : public NoResolution {
 protected:
  void more(core::App& a) override {
    NoResolution::more(a);
    a.settings.update([](Json& doc) { doc["tab_order"].push_back("Cups"); });
  }
};

// The Parts section lists each part's printer folder (or says it has none), and the pick lists of
// a part's preset mark the presets that have no resolution yet, and only those.
TEST_P(PartsList, PartsShowTheirPrinterFolderAndPresetsWithoutAResolutionAreMarked) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const Json got = drive(PARTS_LIST_DRIVER, "/", 200, 20000);
  ASSERT_TRUE(got.contains("parts")) << got.dump(2);
  EXPECT_EQ(got["parts"], (Json{{"Pens", (lines_.path() / "printers" / "Pens").string()},
                                {"Cups", said("dash_part_no_printer_folder")}}))
      << got.dump(2);
  const std::string mark = said("preset_choice_no_resolution");
  for (const char* list : {"section", "card"}) {
    if (!got.contains(list)) continue;
    SCOPED_TRACE(list);
    int marked = 0, unmarked = 0;
    for (const auto& choice : got[list]) {
      const std::string text = choice.get<std::string>();
      if (text.find("Pens") != std::string::npos) {
        EXPECT_TRUE(text.ends_with(" " + mark)) << text;
        ++marked;
      } else if (text.find("998x750") != std::string::npos) {
        EXPECT_EQ(text.find(mark), std::string::npos) << text;
        ++unmarked;
      }
    }
    EXPECT_EQ(marked, 1) << got.dump(2);
    EXPECT_EQ(unmarked, 2) << got.dump(2);
  }
}

// After the first part is linked, further parts are made in the presets card's Parts section:
// the part's name picks the preset its RIP folder names, a refusal stands beside the form (which
// stays open), the new part is offered by the send form, and a saved preset says what it saved.
constexpr const char* MORE_PARTS_DRIVER = R"JS(
  function msg(id) { return $(id).textContent; }
  window.addEventListener("load", function () {
    waitFor("ready", function () { return document.body.getAttribute("data-ready") === "1" && $("pp-part-name"); }, function () {
      var out = { card_form: !!$("next-link") };
      $("pp-part-name").closest("details").open = true;
      $("pp-part-name").value = "Bottles";
      $("pp-part-name").dispatchEvent(new Event("input"));
      var pick = $("pp-part-preset");
      out.named = pick.options[pick.selectedIndex].textContent;
      $("pp-part-folder").value = "__FOLDER__";
      $("pp-create-part").click();
      waitFor("refused", function () { return $("pp-create-folder"); }, function () {
        out.refused = msg("pp-parts-msg");
        out.beside = $("pp-parts-msg").closest("details") === $("pp-create-part").closest("details");
        out.elsewhere = Array.prototype.map.call(document.querySelectorAll("#presets-panel .pp-msg"), function (m) {
          return m.id === "pp-parts-msg" ? "" : m.textContent;
        }).join("");
        out.offer = $("pp-create-folder").textContent;
        $("pp-create-folder").click();
        waitFor("made", function () { return !$("pp-create-folder") && msg("pp-parts-msg"); }, function () {
          out.made = msg("pp-parts-msg");
          out.still_open = $("pp-part-name").closest("details").open;
          waitFor("offered", function () {
            return Array.prototype.some.call($("upload-part").options, function (o) { return o.value === "Bottles"; });
          }, function () {
            document.querySelector("#presets-panel .pp-save-preset").click();
            waitFor("saved", function () { return msg("pp-presets-msg"); }, function () {
              out.saved = msg("pp-presets-msg");
              // Renaming the first part to the second one's name is refused beside the form too.
              var row = $("pp-parts-msg").closest("details").querySelector("table tr");
              row.querySelector("input").value = "Bottles";
              Array.prototype.filter.call(row.querySelectorAll("button"), function (b) {
                return b.textContent === window.__i18n.btn_rename;
              })[0].click();
              waitFor("rename refused", function () { return msg("pp-parts-msg") && !msg("pp-presets-msg"); }, function () {
                out.renamed = msg("pp-parts-msg");
                done(JSON.stringify(out));
              });
            });
          });
        });
      });
    });
  });
)JS";

// A part is linked already: the Next-steps card shows it and offers no form of its own.
class MoreParts : public FirstStepsIn {
 protected:
  void more(core::App& a) override {
    FirstStepsIn::more(a);
    link_part(a, "Mugs_Glossy_998x750", "Mugs");
  }
};

TEST_P(MoreParts, FurtherPartsAreMadeBesideTheirFormWithTheirPreset) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string bottles = preset_id("Bottles_998x750");
  ASSERT_FALSE(bottles.empty());
  // The printer folders lie beside the program folder: one inside it is refused.
  const TempDir printers("tm-printers");
  const std::string folder = (printers.path() / "Bottles").string();
  const Json got = drive(util::replace_all(MORE_PARTS_DRIVER, "__FOLDER__", folder), "/", 200, 20000, "pp-parts-msg");
  ASSERT_TRUE(got.contains("renamed")) << got.dump(2);
  EXPECT_FALSE(got["card_form"].get<bool>()) << got.dump(2);
  EXPECT_NE(got["named"].get<std::string>().find("Bottles"), std::string::npos) << got.dump(2);
  EXPECT_NE(got["refused"].get<std::string>().find(said("err_printer_folder_missing", {{"path", folder}})),
            std::string::npos) << got.dump(2);
  EXPECT_TRUE(got["beside"].get<bool>()) << got.dump(2);
  EXPECT_EQ(got["elsewhere"], "") << got.dump(2);
  EXPECT_EQ(got["offer"], said("dash_create_folder"));
  std::string name;
  Json assigned;
  for (const auto& p : app().settings.get("presets", Json::array()))
    if (util::get_text(p, "id") == bottles) {
      name = util::get_text(p, "name");
      assigned = p["assigned_categories"];
    }
  EXPECT_EQ(assigned, Json::array({"Bottles"}));
  EXPECT_EQ(got["made"], said("dash_part_created_with_preset", {{"part", "Bottles"}, {"preset", name}})) << got.dump(2);
  EXPECT_TRUE(got["still_open"].get<bool>()) << got.dump(2);
  EXPECT_EQ(app().settings.get("media_printer_folders", Json::object()).value("Bottles", ""), folder);
  // The first row of the Presets table is the Bottles preset: its Save says what was saved, its
  // resolution and what it sends to now.
  EXPECT_EQ(got["saved"], said("dash_preset_saved", {{"preset", name}, {"resolution", "998x750"}, {"parts", "Bottles"}}))
      << got.dump(2);
  EXPECT_EQ(got["renamed"], said("err_media_name_in_use", {{"name", "Bottles"}})) << got.dump(2);
}

// The Queue page at 1280 px: "Add from a RIP job" offers the jobs by name, the day's table fits
// the window once an item is added from one, and its RIP job's state is in the page's language.
constexpr const char* QUEUE_DRIVER = R"JS(
  window.addEventListener("load", function () {
    waitFor("ready", function () {
      return document.body.getAttribute("data-ready") === "1" && $("queue-job-pick").options.length > 1;
    }, function () {
      var out = { options: Array.prototype.map.call($("queue-job-pick").options, function (o) { return o.value + "|" + o.textContent; }) };
      $("queue-job-pick").value = "aaaaaaaaaaa1";
      document.querySelector("#queue-add button[type=submit]").click();
      waitFor("added", function () { return document.querySelector("#queue-box tr[data-item]"); }, function () {
        var table = document.querySelector("#queue-box table");
        out.window = window.innerWidth;
        out.page = document.documentElement.scrollWidth;
        out.table = table.getBoundingClientRect().right;
        out.row = document.querySelector("#queue-box tr[data-item]").textContent;
        done(JSON.stringify(out));
      });
    });
  });
)JS";

class QueuePage : public FirstStepsIn {
 protected:
  void more(core::App& a) override {
    FirstStepsIn::more(a);
    a.shipped_build = false;
    a.settings.set("dev_features", Json::array({"queue"}));
    const auto page = front_.path() / "templates" / "queue.html";
    write_file(page, util::replace_all(read_text(page), "</body>", "<script src=\"/static/driver.js\"></script></body>"));
    window_width_ = 1280;
    window_height_ = 800;
  }
};

TEST_P(QueuePage, AddFromARipJobOffersTheJobsAndTheDayFitsTheWindow) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  db::db_insert_job(app(), Json{{"id", "aaaaaaaaaaa1"}, {"filename", "Mug wrap for the spring catalogue.pdf"},
                                {"source_path", ""}, {"original_path", ""}, {"output_path", ""},
                                {"preset_name", "Mugs Glossy"}, {"category", "Mugs"}, {"resolution", "998x750"},
                                {"timestamp", "2026-03-01 10:00:00"}, {"status", "ok"}});
  db::ArtifactUpdate copied;
  copied.status = "copied";
  db::db_update_artifact(app(), "aaaaaaaaaaa1", "hmi_copy", 1, copied);
  const Json got = drive(QUEUE_DRIVER, "/queue?date=2026-03-02", 200, 20000, "queue-status");
  ASSERT_TRUE(got.contains("row")) << got.dump(2);
  const std::string ready = said("pipeline_ready_in_hmi");
  ASSERT_EQ(got["options"].size(), 2u) << got.dump(2);
  const std::string offered = got["options"][1].get<std::string>();
  EXPECT_EQ(offered.rfind("aaaaaaaaaaa1|Mug wrap for the spring catalogue.pdf", 0), 0u) << got.dump(2);
  EXPECT_NE(offered.find(ready), std::string::npos) << got.dump(2);
  EXPECT_NE(got["row"].get<std::string>().find(ready), std::string::npos) << got.dump(2);
  EXPECT_EQ(got["window"], 1280) << got.dump(2);
  EXPECT_LE(got["page"].get<double>(), 1280) << got.dump(2);
  EXPECT_LE(got["table"].get<double>(), 1280) << got.dump(2);
}

// General settings on this system: no part library is found, and the page says what this system
// has instead of listing the printer PC's drive folders as if they were here.
TEST_P(FirstStepsIn, GeneralSettingsSayWhereThePartLibraryIsOnThePrintersPc) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  const Json got = drive(R"JS(
    window.addEventListener("load", function () {
      waitFor("said", function () { return $("settings-no-parts-root"); }, function () {
        done(JSON.stringify({ text: $("settings-no-parts-root").textContent }));
      });
    });
  )JS");
  ASSERT_TRUE(got.contains("text")) << got.dump(2);
  const std::string text = got["text"];
  const std::string sentence = said("dash_set_no_parts_root_here");
  const auto cut = sentence.find("{places}");
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(text.rfind(sentence.substr(0, cut), 0), 0u) << text;
  EXPECT_TRUE(text.ends_with(sentence.substr(cut + 8))) << text;
  EXPECT_NE(text.find("C:\\TarnelPart"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Languages, FirstStepsIn, ::testing::Values("en", "de"));
INSTANTIATE_TEST_SUITE_P(Languages, MoreParts, ::testing::Values("en", "de"));
INSTANTIATE_TEST_SUITE_P(Languages, QueuePage, ::testing::Values("en", "de"));
INSTANTIATE_TEST_SUITE_P(Languages, NoResolution, ::testing::Values("en", "de"));
INSTANTIATE_TEST_SUITE_P(Languages, RipFolderChanged, ::testing::Values("en", "de"));
INSTANTIATE_TEST_SUITE_P(Languages, PartsList, ::testing::Values("en", "de"));
INSTANTIATE_TEST_SUITE_P(Languages, PagesSay, ::testing::Values("en", "de"));

}  // namespace
}  // namespace tollmark::test
