// The editor page's parts list in headless Chromium: printer parts with their source and sizes
// state, then templates in their own units, and the part names offered to a new design; and the
// list's actions driven through the page: confirm, edit, create and delete.
#include <gtest/gtest.h>

#include <tuple>

#include "../designer_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

// A part folder with a part file (Mug) and one without (Lid).
class PartsPageTest : public DesignerTest {
 protected:
  // Both parts are in place and the setting points at them before a test calls start(). The two
  // folders give the two kinds of row: Mug takes its sizes from a part file, while Lid has none
  // until someone types them.
  void SetUp() override {
    DesignerTest::SetUp();
    // The driver below confirms Mug without typing a size, and its row then shows 80, 100 and 100
    // mm: the diameter and height of this record, with the print height equal to the total height.
    write_file(parts_.path() / "Mug" / "Mug.KSJ", "KSJ,M,0,100,80");
    fs::create_directories(parts_.path() / "Lid");
    app().settings.set("autoprep_parts_root", parts_.path().string());
  }
  // A member, so the folder stays for the whole test while the settings hold its path.
  TempDir parts_;
};

// Makes its changes through the API and then reads the page once, so this covers how rows are
// drawn, not the buttons.
TEST_F(PartsPageTest, ListsPartsAndTemplates) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  start();
  ASSERT_EQ(call("POST", "/api/designer/parts/Mug/confirm",
                 R"({"max_diameter_mm": 80, "total_height_mm": 100, "print_height_mm": 95})").status,
            200);
  // Sizes are sent in millimetres even for a template in inches; the unit only decides how they
  // are shown. So 76.2, 127 and 101.6 divided by 25.4 appear as 3.000, 5.000 and 4.000 in.
  // Creating answers 201, where confirming answers 200.
  ASSERT_EQ(call("POST", "/api/designer/parts",
                 R"({"name": "Travel cup", "units": "in", "max_diameter_mm": 76.2, "total_height_mm": 127,
                     "print_height_mm": 101.6})").status,
            201);
  const std::string dom = page_dom(ta_.port(), "/designer/");
  // Lid has no sizes, so its three size cells are empty. On failure the start of the page is
  // printed.
  EXPECT_NE(dom.find("<td>Lid</td><td>Typed</td><td></td><td></td><td></td><td>Not confirmed</td>"), std::string::npos)
      << dom.substr(0, 6000);
  EXPECT_NE(dom.find("<td>Mug</td><td>Part file</td><td>80 mm</td><td>100 mm</td><td>95 mm</td><td>Confirmed</td>"),
            std::string::npos);
  EXPECT_NE(dom.find("<td>Travel cup</td><td>Template</td><td>3.000 in</td><td>5.000 in</td><td>4.000 in</td>"),
            std::string::npos);
  // Printer parts come before templates in the list.
  EXPECT_LT(dom.find("<td>Mug</td>"), dom.find("<td>Travel cup</td>"));
  EXPECT_NE(dom.find("<option value=\"Mug\">Mug</option>"), std::string::npos);
}

// Plays the operator on the parts list and writes what each step showed ("key=value|...").
constexpr const char* PARTS_DRIVER = R"JS(
  var out = [];
  function cells(name) {
    var tr = rowOf('part-rows', name);
    return tr ? Array.prototype.slice.call(tr.cells, 0, 6).map(function (td) { return td.textContent; }).join('/') : 'none';
  }
  function buttons(name) {
    return Array.prototype.slice.call(rowOf('part-rows', name).querySelectorAll('button'));
  }
  function press(name, label) {
    buttons(name).filter(function (b) { return b.textContent === label; })[0].click();
  }
  function fill(sizes) {
    $('part-diameter').value = sizes[0]; $('part-total').value = sizes[1]; $('part-print').value = sizes[2];
  }
  function state(name) { return rowOf('part-rows', name).cells[5].textContent; }

  waitFor('list', function () { return rowOf('part-rows', 'Mug') && rowOf('part-rows', 'Lid'); }, function () {
    out.push('shown=' + ($('parts').getClientRects().length > 0));
    out.push('lid buttons=' + buttons('Lid').map(function (b) { return b.textContent; }).join(','));
    press('Mug', 'Confirm');
    waitFor('confirm', function () { return state('Mug') === 'Confirmed'; }, editLid);
  });
  function editLid() {
    out.push('mug=' + cells('Mug'));
    out.push('mug buttons=' + buttons('Mug').map(function (b) { return b.textContent; }).join(','));
    press('Lid', 'Edit');
    out.push('form=' + $('part-form-title').textContent + '/' + $('part-save').textContent + '/' +
             $('part-name-label').hidden);
    fill([50, 60, 40]);
    $('part-save').click();
    waitFor('save the lid', function () { return state('Lid') === 'Confirmed'; }, create);
  }
  function create() {
    out.push('lid=' + cells('Lid'));
    out.push('form after=' + $('part-form-title').textContent);
    $('part-name').value = 'Travel cup';
    $('part-units').value = 'in';
    fill([3, 5, 4]);
    $('part-save').click();
    waitFor('create', function () { return rowOf('part-rows', 'Travel cup'); }, editTemplate);
  }
  function editTemplate() {
    out.push('cup=' + cells('Travel cup'));
    press('Travel cup', 'Edit');
    out.push('edit=' + [$('part-name').value, $('part-units').value, $('part-print').value,
                        $('part-save').textContent].join('/'));
    $('part-print').value = '4.5';
    $('part-save').click();
    waitFor('save the template', function () { return cells('Travel cup').indexOf('4.500 in') > 0; }, deleteOne);
  }
  function deleteOne() {
    out.push('saved=' + cells('Travel cup'));
    $('part-name').value = 'Bowl';
    fill([150, 70, 60]);
    $('part-save').click();
    waitFor('create another', function () { return rowOf('part-rows', 'Bowl'); }, function () {
      out.push('bowl=' + cells('Bowl'));
      press('Bowl', 'Delete');
      waitFor('delete', function () { return !rowOf('part-rows', 'Bowl'); }, function () {
        out.push('message=' + $('message').textContent);
        done(out.join('|'));
      });
    });
  }
)JS";

// The driver runs inside the page and waits after each click until the table shows the result
// before it starts the next step. It gathers what it saw in one string, which is read here from an
// attribute of the page, and the stored files are checked afterwards.
TEST_F(PartsPageTest, ConfirmEditCreateAndDeleteThroughThePage) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  drive_page(PARTS_DRIVER);
  start();
  const std::string dom = page_dom(ta_.port(), "/designer/", 20000);
  const std::string seen = dom_attribute(dom, "data-e2e");
  // Stops here when the driver reports a failed step, so that the text naming it is shown instead
  // of a long mismatch.
  ASSERT_EQ(seen.find("failed"), std::string::npos) << seen;
  // One entry per push in the driver, in the same order. Lid offers only Edit because it has no
  // sizes to confirm, and its form hides the name. Bowl shows millimetres although the driver sets
  // no unit for it, so the form must have left inches after Travel cup was saved.
  const std::vector<std::string> expected = {
      "shown=true",
      "lid buttons=Edit",
      "mug=Mug/Part file/80 mm/100 mm/100 mm/Confirmed",
      "mug buttons=Edit",
      "form=Sizes of Lid/Save and confirm/true",
      "lid=Lid/Typed/50 mm/60 mm/40 mm/Confirmed",
      "form after=New template",
      "cup=Travel cup/Template/3.000 in/5.000 in/4.000 in/Template",
      "edit=Travel cup/in/4.000/Save template",
      "saved=Travel cup/Template/3.000 in/5.000 in/4.500 in/Template",
      "bowl=Bowl/Template/150 mm/70 mm/60 mm/Template",
      "message=Template Bowl deleted.",
  };
  // Joined with the driver's own separator and compared whole, so a missing, extra or reordered
  // step fails.
  std::string joined;
  for (const auto& e : expected) joined += (joined.empty() ? "" : "|") + e;
  EXPECT_EQ(seen, joined);

  // The files hold what the page asked for: both printer parts confirmed, one template left.
  const Json confirmed = Json::parse(read_text(data_root() / "parts.json"));
  // Mug keeps the sizes of its part file, and Lid has those typed into the form.
  for (const auto& [name, d, total, print] : {std::tuple{"Mug", 80.0, 100.0, 100.0}, std::tuple{"Lid", 50.0, 60.0, 40.0}}) {
    // A part missing from the file gives an empty object, whose defaults fail the expectations
    // below with the part's name.
    const Json rec = confirmed.value(name, Json::object());
    EXPECT_EQ(rec.value("max_diameter_mm", 0.0), d) << name;
    EXPECT_EQ(rec.value("total_height_mm", 0.0), total) << name;
    EXPECT_EQ(rec.value("print_height_mm", 0.0), print) << name;
    // The time differs on each run, so only its type is checked.
    EXPECT_TRUE(rec.value("confirmed_at", Json()).is_string()) << name;
  }
  const Json templates = Json::parse(read_text(data_root() / "templates.json"));
  // Bowl was deleted, so one template remains. The ASSERT also protects begin() below from an
  // empty file.
  ASSERT_EQ(templates.size(), 1u) << templates.dump();
  const Json& cup = templates.begin().value();
  EXPECT_EQ(cup.value("name", ""), "Travel cup");
  EXPECT_EQ(cup.value("units", ""), "in");
  // The diameter was not edited, so 3 in must still be exactly 76.2 mm after passing through the
  // form twice.
  EXPECT_EQ(cup.value("max_diameter_mm", 0.0), 76.2);
  // The edited print height: 4.5 in times 25.4 is 114.3 mm.
  EXPECT_EQ(cup.value("print_height_mm", 0.0), 114.3);
}

}  // namespace
}  // namespace tollmark::test
