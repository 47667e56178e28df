// The development pages in headless Chromium, on a German page: with their features switched on,
// every page's top bar links to the queue, Prepare, AutoPrep and the designer; AutoPrep and the
// designer carry that bar too and take their texts from the translation tables, the lines their
// scripts build included (an artboard element's row, the background editor's marks, the designer's
// swatches and part rows); no raw reason code and no bare HTTP status reaches either page.
#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "preview/rasteriser.hpp"
#include "support/headless_browser.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"
#include "web/webcore_fixture.hpp"

namespace tollmark::test {
namespace {

// On the AutoPrep page: a new artboard, a PNG element added, its background editor opened; writes
// what the element's row and the editor show into the body's data-texts (JSON).
constexpr const char* AUTOPREP_DRIVER = R"JS(
  var out = {};
  waitFor('load', function () { return document.body.getAttribute('data-ready') === '1'; }, function () {
    $('ab-new').click();
    waitFor('new artboard', function () { return !$('ab-add-form').classList.contains('ap-hidden'); }, addElement);
  });
  function addElement() {
    var c = document.createElement('canvas');
    c.width = 40; c.height = 20;
    var ctx = c.getContext('2d');
    ctx.fillStyle = '#fff'; ctx.fillRect(0, 0, 40, 20);
    ctx.fillStyle = '#f00'; ctx.fillRect(10, 5, 20, 10);
    c.toBlob(function (blob) {
      var dt = new DataTransfer();
      dt.items.add(new File([blob], 'box.png', { type: 'image/png' }));
      $('ab-file').files = dt.files;
      $('ab-remove-bg').checked = false;
      $('ab-add-form').querySelector('button[type=submit]').click();
      waitFor('add', function () { return document.querySelector('#ab-elements tr[data-elem-id]'); }, openEditor);
    }, 'image/png');
  }
  function openEditor() {
    var row = document.querySelector('#ab-elements tr[data-elem-id]');
    out.buttons = Array.prototype.map.call(row.querySelectorAll('button'), function (b) { return b.textContent; });
    out.inks = row.cells[3].textContent;
    out.title = row.querySelector('input[data-field=cx_pts]').title;
    out.info = $('ab-info').textContent;
    row.querySelectorAll('button')[1].click();
    waitFor('background editor', function () { return $('ab-bg-editor').getAttribute('data-ready') === '1'; }, function () {
      out.marks = $('ab-bg-marks').textContent;
      out.alt = $('ab-bg-result').getAttribute('alt');
      done(JSON.stringify(out));
    });
  }
)JS";

// On the designer page, opened on a design that does not exist: the swatches, a template made
// through the parts form and the message of the failed opening, into the body's data-texts (JSON).
constexpr const char* DESIGNER_DRIVER = R"JS(
  var out = {};
  waitFor('swatches', function () { return $('swatches').children.length >= 7 && $('message').textContent; }, function () {
    out.missing = $('message').textContent;
    out.swatches = $('swatches').textContent;
    $('part-name').value = 'Becher';
    $('part-diameter').value = '80'; $('part-total').value = '100'; $('part-print').value = '90';
    $('part-form').querySelector('button[type=submit]').click();
    waitFor('template', function () {
      return Array.prototype.some.call($('part-rows').rows, function (r) { return r.cells[0].textContent === 'Becher'; });
    }, function () {
      var row = Array.prototype.filter.call($('part-rows').rows, function (r) { return r.cells[0].textContent === 'Becher'; })[0];
      out.part = Array.prototype.map.call(row.cells, function (c) { return c.textContent; }).join('|');
      out.message = $('message').textContent;
      done(JSON.stringify(out));
    });
  });
)JS";

class DevPages : public WebcoreTest {
 protected:
  void prepare(core::App& a) override {
    create_jobs_table();
    a.shipped_build = false;
    a.settings.set("dev_features", Json::array({"queue", "prepress", "designer"}));
    a.settings.set("language", "de");
    // A preset without RIP settings: the designer has no printer profile for it.
    a.settings.set("presets", Json::array({Json{{"id", "plain"}, {"name", "Plain"}, {"resolution", "998x750"}}}));
    a.rasteriser_available = preview::rasteriser_usable();
    // The front end as built; the drivers' scripts are written only where a test drives a page.
    for (const char* part : {"templates", "static", "translations", "autoprep_module", "designer"})
      std::filesystem::copy(std::filesystem::path(TOLLMARK_BUILD_DIR) / part, front_.path() / part,
                            std::filesystem::copy_options::recursive);
    for (const auto& [page, src] : {std::pair{front_.path() / "autoprep_module" / "frontend" / "autoprep.html",
                                              "/autoprep/assets/driver.js"},
                                    std::pair{front_.path() / "designer" / "dist" / "index.html", "assets/driver.js"}})
      write_file(page, util::replace_all(read_text(page), "</body>", "<script src=\"" + std::string(src) + "\"></script></body>"));
    a.paths.resource_dir = front_.path();
  }

  // `path` with `driver` (a page_driver body) running on it, written as `script`; what it reported.
  Json drive(const std::filesystem::path& script, const char* driver, const std::string& path) {
    write_file(script, page_driver(driver, "data-texts", "tm-nav", 600));
    const auto r = dump_dom(port_, path, 30000);
    EXPECT_TRUE(r.ok()) << r.error << r.err;
    EXPECT_EQ(r.out.find("data-script-errors=\""), std::string::npos) << r.out.substr(0, 2000);
    std::string found = dom_attribute(r.out, "data-texts");
    for (auto [from, to] : {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
      found = util::replace_all(found, from, to);
    if (found.empty() || found[0] != '{') {
      ADD_FAILURE() << path << ": " << found;
      return Json::object();
    }
    return Json::parse(found);
  }

  std::string dom(const std::string& path) {
    auto r = dump_dom(port_, path, 8000);
    EXPECT_TRUE(r.ok()) << r.error << r.err;
    EXPECT_EQ(r.out.find("data-script-errors=\""), std::string::npos) << path << "\n" << r.out.substr(0, 2000);
    return r.out;
  }
  // The top bar of a dumped page.
  static std::string nav(const std::string& page) {
    const auto at = page.find("id=\"tm-nav\"");
    if (at == std::string::npos) return {};
    return page.substr(at, page.find("</nav>", at) - at);
  }
  std::string de(const char* key) { return app().i18n.t(key, "de"); }
  std::string de(const char* key, const Json& vars) {
    std::string text = de(key);
    for (auto it = vars.begin(); it != vars.end(); ++it)
      text = util::replace_all(text, "{" + it.key() + "}", it->is_string() ? it->get<std::string>() : it->dump());
    return text;
  }

  TempDir front_{"tm-dev-front"};
};

TEST_F(DevPages, EveryTopBarLinksTheSwitchedOnFeaturesInThePageLanguage) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  ASSERT_NE(de("nav_designer"), "nav_designer");
  ASSERT_NE(de("autoprep_2_artwork"), app().i18n.t("autoprep_2_artwork", "en"));
  for (const char* path : {"/", "/jobs", "/versions", "/queue", "/autoprep", "/designer/"}) {
    SCOPED_TRACE(path);
    const std::string page = dom(path);
    const std::string bar = nav(page);
    ASSERT_FALSE(bar.empty()) << page.substr(0, 3000);
    for (auto [href, key] : {std::pair{"/queue", "nav_queue"}, {"/prepare", "nav_prepare"}, {"/autoprep", "nav_autoprep"},
                             {"/designer/", "nav_designer"}, {"/jobs", "nav_jobs"}})
      EXPECT_NE(bar.find("href=\"" + std::string(href) + "\"") , std::string::npos) << href << "\n" << bar;
    EXPECT_NE(bar.find(">" + de("nav_queue") + "<"), std::string::npos) << bar;
    EXPECT_NE(bar.find(">" + de("nav_jobs") + "<"), std::string::npos) << bar;
  }

  const std::string autoprep = dom("/autoprep");
  for (const char* key : {"autoprep_2_artwork", "autoprep_3_spot_layers", "autoprep_prepare_pdf", "autoprep_new_artboard"})
    EXPECT_NE(autoprep.find(">" + de(key) + "<"), std::string::npos) << key;
  const auto root_at = autoprep.find("id=\"ap-parts-root\"");
  ASSERT_NE(root_at, std::string::npos);
  const std::string root = autoprep.substr(root_at, autoprep.find("</p>", root_at) - root_at);
  EXPECT_TRUE(root.find(de("autoprep_no_parts")) != std::string::npos || root.find(">Teile aus ") != std::string::npos) << root;

  const std::string designer = dom("/designer/");
  for (const char* key : {"designer_designs", "designer_artwork_library", "designer_printer_colours", "designer_fonts"})
    EXPECT_NE(designer.find(">" + de(key) + "<"), std::string::npos) << key;
  const auto colour = designer.find("id=\"colour\"");
  ASSERT_NE(colour, std::string::npos);
  const std::string section = designer.substr(colour, designer.find("</section>", colour) - colour);
  EXPECT_EQ(section.find("no_onyx"), std::string::npos) << section;
  EXPECT_NE(section.find(de("designer_icc_no_onyx")), std::string::npos) << section;
  EXPECT_NE(section.find(de("designer_generic_colours")), std::string::npos) << section;
  // The generic profile's name, once its table arrived, is the page's word for it too.
  EXPECT_NE(section.find(de("designer_generic_profile")), std::string::npos) << section;
  EXPECT_EQ(section.find("Generic (no printer profile)"), std::string::npos) << section;

  // The Prepare and queue pages name a preset as every other page does.
  for (const char* path : {"/prepare", "/queue"}) {
    SCOPED_TRACE(path);
    const std::string page = dom(path);
    EXPECT_NE(page.find(">" + de("dash_col_preset") + "</span>"), std::string::npos) << page.substr(0, 4000);
    EXPECT_EQ(page.find(">Preset</span>"), std::string::npos);
  }

  // The lines the scripts build: an artboard element's row and its background editor.
  if (app().rasteriser_available) {
    const Json ap = drive(front_.path() / "autoprep_module" / "frontend" / "driver.js", AUTOPREP_DRIVER, "/autoprep");
    EXPECT_EQ(ap.value("buttons", Json()), Json::array({de("autoprep_duplicate"), de("autoprep_background"), de("autoprep_delete")}))
        << ap.dump();
    for (const char* ink : {"autoprep_ink_white", "autoprep_ink_primer", "autoprep_ink_varnish"})
      EXPECT_NE(ap.value("inks", "").find(de(ink)), std::string::npos) << ink << " " << ap.dump();
    EXPECT_EQ(ap.value("inks", "").find("white"), std::string::npos) << ap.dump();
    EXPECT_EQ(ap.value("title", ""), de("autoprep_field_cx_pts")) << ap.dump();
    EXPECT_EQ(ap.value("info", ""), de("autoprep_artboard_size", {{"w", 4}, {"h", 4}})) << ap.dump();
    const std::string none = de("autoprep_marks_none");
    EXPECT_EQ(ap.value("marks", ""), de("autoprep_marks", {{"background", none}, {"kept", none}, {"areas", 0}, {"erase", 0},
                                                            {"keep", 0}, {"outlines", 0}}))
        << ap.dump();
    EXPECT_EQ(ap.value("alt", ""), de("autoprep_result_alt")) << ap.dump();
  }

  // The designer's swatches and part rows, and a failed opening told in words, not as a status.
  const Json dz = drive(front_.path() / "designer" / "dist" / "assets" / "driver.js", DESIGNER_DRIVER,
                        "/designer/#0123456789abcdef0123456789abcdef");
  EXPECT_EQ(dz.value("missing", ""), de("err_designer_design_not_found")) << dz.dump();
  for (const char* swatch : {"designer_swatch_yellow", "designer_swatch_black", "designer_swatch_paper"})
    EXPECT_NE(dz.value("swatches", "").find(de(swatch)), std::string::npos) << swatch << " " << dz.dump();
  const std::string part = dz.value("part", "");
  for (const char* key : {"designer_part_template", "designer_edit", "designer_delete"})
    EXPECT_NE(part.find(de(key)), std::string::npos) << key << " " << part;
  EXPECT_EQ(part.find("Template"), std::string::npos) << part;
  EXPECT_EQ(dz.value("message", ""), de("designer_template_created", {{"name", "Becher"}})) << dz.dump();
}

}  // namespace
}  // namespace tollmark::test
