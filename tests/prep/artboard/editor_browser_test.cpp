// The artboard editor of the AutoPrep page in headless Chromium, driven through its own controls:
// a new artboard, an element added from a file, dragged to another place, its background removed by
// a picked colour, an object outline applied as a mask, the layer preview, the export and the send
// to a RIP preset. The server's files then show what the page asked for.
#include "artboard_fixture.hpp"
#include "core/connection.hpp"
#include "db/schema.hpp"
#include "rip/submit/upload_route.hpp"
#include "support/headless_browser.hpp"
#include "util/text.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;
namespace {

// Plays the operator on the page and writes what the page then shows into the body's
// data-ab-e2e ("key=value|..."), or "failed at <step>".
constexpr const char* EDITOR_DRIVER = R"JS(
  var out = [];
  function visible(el) { return el && !el.classList.contains('ap-hidden'); }
  function status() { return $('ap-status').textContent; }
  function pointer(target, type, x, y) {
    target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y,
                                                  pointerId: 1, button: 0, isPrimary: true, pointerType: 'mouse' }));
  }
  // The client point of pixel (px, py) of the background canvas.
  function canvasPoint(px, py) {
    var c = $('ab-bg-canvas'), r = c.getBoundingClientRect();
    return [r.left + (px + 0.5) * r.width / c.width, r.top + (py + 0.5) * r.height / c.height];
  }
  function stroke(target, points) {
    pointer(target, 'pointerdown', points[0][0], points[0][1]);
    points.slice(1).forEach(function (p) { pointer(target, 'pointermove', p[0], p[1]); });
    var last = points[points.length - 1];
    pointer(target, 'pointerup', last[0], last[1]);
  }

  waitFor('load', function () { return document.body.getAttribute('data-ready') === '1'; }, function () {
    $('ap-width').value = '2'; $('ap-height').value = '1';
    $('ab-new').click();
    waitFor('new artboard', function () { return visible($('ab-add-form')); }, addElement);
  });

  function addElement() {
    // 120 x 60 px: a red box on white.
    var c = document.createElement('canvas');
    c.width = 120; c.height = 60;
    var ctx = c.getContext('2d');
    ctx.fillStyle = '#fff'; ctx.fillRect(0, 0, 120, 60);
    ctx.fillStyle = '#f00'; ctx.fillRect(30, 15, 60, 30);
    c.toBlob(function (blob) {
      var dt = new DataTransfer();
      dt.items.add(new File([blob], 'box.png', { type: 'image/png' }));
      $('ab-file').files = dt.files;
      $('ab-remove-bg').checked = false;
      $('ab-add-form').querySelector('button[type=submit]').click();
      waitFor('add', function () { return document.querySelector('#ab-elements tr[data-elem-id]'); }, move);
    }, 'image/png');
  }

  function move() {
    var stage = $('ab-stage').getBoundingClientRect();
    var img = Array.prototype.slice.call(document.querySelectorAll('#ab-stage .ab-el')).filter(function (n) {
      var r = n.getBoundingClientRect();
      return r.left >= stage.left && r.right <= stage.right;
    })[0];
    var r = img.getBoundingClientRect();
    var x = r.left + r.width / 2, y = r.top + r.height / 2;
    // The stage redraws its images while dragging; the later events go to the stage, which holds
    // the pointer.
    pointer(img, 'pointerdown', x, y);
    pointer($('ab-stage'), 'pointermove', x + 10, y + 5);
    pointer($('ab-stage'), 'pointermove', x + 30, y + 15);
    pointer($('ab-stage'), 'pointerup', x + 30, y + 15);
    var row = document.querySelector('#ab-elements tr[data-elem-id]');
    out.push('cx=' + row.querySelector('input[data-field=cx_pts]').value, 'cy=' + row.querySelector('input[data-field=cy_pts]').value);
    Array.prototype.slice.call(row.querySelectorAll('button')).filter(function (b) { return b.textContent === 'Background'; })[0].click();
    waitFor('background editor', function () { return $('ab-bg-editor').getAttribute('data-ready') === '1'; }, pickWhite);
  }

  function pickWhite() {
    var p = canvasPoint(5, 5);
    stroke($('ab-bg-canvas'), [p]);
    out.push('mode=' + $('ab-bg-mode').value);
    $('ab-bg-apply').click();
    waitFor('remove background', function () { return status() === 'Background removed.'; }, outline);
  }

  function outline() {
    document.querySelector('input[name="ab-bg-tool"][value="object"]').checked = true;
    $('ab-bg-on-current').checked = true;
    stroke($('ab-bg-canvas'), [canvasPoint(20, 5), canvasPoint(60, 5), canvasPoint(60, 55), canvasPoint(20, 55)]);
    $('ab-bg-mask').click();
    waitFor('object mask', function () { return status() === 'Object mask applied.'; }, preview);
  }

  function preview() {
    $('ab-preview').click();
    waitFor('preview', function () { return $('ab-result').textContent.indexOf('white') === 0; }, function () {
      out.push('overlay=' + visible(document.querySelector('img[data-ab-overlay="white"]')));
      $('ab-export').click();
      waitFor('export', function () { return visible($('ab-download')); }, function () {
        out.push('download=' + $('ab-download').getAttribute('href'));
        send();
      });
    });
  }

  function send() {
    waitFor('presets', function () { return $('ab-preset').options.length > 0; }, function () {
      $('ab-preset').value = 'p1';
      $('ab-submit').click();
      waitFor('send', function () { return status().indexOf('Sent as job ') === 0; }, function () {
        out.push('sent=' + status());
        done(out.join('|'));
      });
    });
  }
)JS";

// Serves the page from a private copy of the built front end with the driver script added, and
// gives the RIP preset a folder of its own, so that the test can look at exactly what the page
// sent there.
class EditorBrowser : public ArtboardTest {
 protected:
  // The driver and the changed page go into a copy, which leaves the build folder as it was for
  // other tests. The hot folder is made before the preset that names it.
  void prepare(core::App& a) override {
    // The front end as built, with the driver added to the page.
    for (const char* part : {"templates", "static", "translations", "autoprep_module"})
      fs::copy(fs::path(TOLLMARK_BUILD_DIR) / part, front_.path() / part, fs::copy_options::recursive);
    const fs::path front = front_.path() / "autoprep_module" / "frontend";
    // The driver text calls waitFor and done without defining them, so it is passed through
    // page_driver and not written as it stands. The attribute named here is the one the test reads
    // back from the page.
    test::write_file(front / "editor_driver.js", test::page_driver(EDITOR_DRIVER, "data-ab-e2e", "ap-status", 400));
    const fs::path page = front / "autoprep.html";
    // The script goes in just before the body closes, so the page's elements are already parsed
    // when it runs. The file name in its address has to match the file written above.
    test::write_file(page, util::replace_all(test::read_text(page), "</body>",
                                             "<script src=\"/autoprep/assets/editor_driver.js\"></script></body>"));
    // From here on the App's resources are the copy; with the built folder the page would load
    // without its driver and report nothing.
    a.paths.resource_dir = front_.path();
    hot_ = base_dir() / "rip" / "Boxes_998";
    fs::create_directories(hot_);
    // The tables have to be there before the page sends its job, whose row the test looks up
    // afterwards.
    db::init_db(a);
    // The driver chooses the preset by the id "p1", so the two must agree. The whole list is
    // replaced, which leaves this hot folder as the only preset destination.
    a.settings.update([&](Json& d) {
      d["presets"] = Json::array({Json{{"id", "p1"}, {"name", "Boxes 998"}, {"resolution", "998x750"}, {"folder", hot_.string()},
                                         {"assigned_categories", Json::array({"Boxes"})}}});
    });
    a.service<rip::UploadOptions>()->prepare.split.page_pause_s = 0;
  }
  // The one artboard folder the page made.
  fs::path the_board() {
    // A wrong count is recorded with EXPECT because ASSERT cannot be used in a function that
    // returns a value. With no folder at all an empty path is returned, since front() on an empty
    // vector is undefined.
    std::vector<fs::path> boards;
    for (const auto& entry : fs::directory_iterator(work_dir() / "artboards")) boards.push_back(entry.path());
    EXPECT_EQ(boards.size(), 1u);
    return boards.empty() ? fs::path() : boards.front();
  }
  // Held as a member because the App goes on reading from this folder after prepare() has
  // returned.
  test::TempDir front_{"tm-autoprep-front"};
  fs::path hot_;
};

// One browser run does all the steps, since each builds on the one before: the mask is applied to
// the picture whose background is already gone, the export draws the element where it was dragged,
// and the send follows the export. The checks then go from the page's own report to the job's row,
// the hot folder and the artboard's files.
TEST_F(EditorBrowser, AddMoveEditPreviewExportAndSendThroughThePage) {
  if (test::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  need_rasteriser();
  auto r = test::dump_dom(t_.port(), "/autoprep", 30000);
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  // Script errors are looked for before the driver's report, so a broken page shows its own error
  // and not just the step that then timed out.
  EXPECT_EQ(r.out.find("data-script-errors"), std::string::npos) << test::dom_attribute(r.out, "data-script-errors");
  // The report joins its entries with "|". The values searched for below end in that bar where the
  // whole value counts: "cx=92|" does not match "cx=92.5|".
  const std::string seen = test::dom_attribute(r.out, "data-ab-e2e");
  // Stops here on a failed step, because the files checked further down come from the steps after
  // it; the message names the step.
  ASSERT_EQ(seen.find("failed"), std::string::npos) << seen;
  // Dragged by (30, 15) screen pixels at 1.5 pixels per point, from the artboard's centre (72, 36).
  for (const char* part : {"cx=92|", "cy=46|", "mode=sample|", "overlay=true|", "download=/api/autoprep/artboard/",
                           "sent=Sent as job "})
    EXPECT_NE(seen.find(part), std::string::npos) << part << " in " << seen;

  // The job the page sent is in the hot folder, named with its rip token.
  const auto sent_at = seen.find("sent=Sent as job ");
  ASSERT_NE(sent_at, std::string::npos);
  // The text searched for is 17 characters long, so the id starts 17 after sent_at and runs to the
  // next space: "sent=Sent as job 42 (...)" gives "42".
  const std::string job_id = seen.substr(sent_at + 17, seen.find(' ', sent_at + 17) - sent_at - 17);
  // The page shows the destination in the reader's language, so the expected word is taken from
  // the same translations and not written out here.
  EXPECT_NE(seen.find("(" + t("autoprep_destination_rip") + ")", sent_at), std::string::npos) << seen;
  const auto token = db::get_db(app()).scalar("SELECT rip_token FROM jobs WHERE id = ?", {job_id});
  // An empty token must be ruled out, since an empty string is found in every file name and the
  // check on the hot file would then prove nothing.
  ASSERT_TRUE(token && token->is_string() && !token->get<std::string>().empty()) << job_id;
  std::vector<std::string> hot_files;
  for (const auto& entry : fs::directory_iterator(hot_)) hot_files.push_back(entry.path().filename().string());
  // Exactly one file: the job arrived once, and nothing else, such as a partial copy, stayed
  // beside it.
  ASSERT_EQ(hot_files.size(), 1u);
  EXPECT_NE(hot_files[0].find(token->get<std::string>()), std::string::npos) << hot_files[0];

  const fs::path board = the_board();
  std::vector<fs::path> rasters;  // the element's current raster, beside its original "_raw.png"
  for (const auto& entry : fs::directory_iterator(board)) {
    const std::string name = entry.path().filename().string();
    // The suffix is 8 characters long. The size test comes first because size() - 8 would wrap
    // round for a shorter name, and it also leaves out a file called just "_raw.png". For
    // "x_raw.png" the raster listed is "x.png".
    if (name.size() > 8 && name.compare(name.size() - 8, 8, "_raw.png") == 0)
      rasters.push_back(board / (name.substr(0, name.size() - 8) + ".png"));
  }
  // The picked white is gone, and of the red box only the outlined part stays.
  const RgbaRaster placed = decode_rgba(rasters.front());
  // The editing must keep the size of the 120 x 60 px picture, because the pixels read below are
  // given in the coordinates the driver drew with.
  ASSERT_EQ(placed.width, 120);
  // This is the white pixel the driver picked; its alpha is now 0.
  EXPECT_EQ(pixel(placed, 5, 5)[3], 0);
  // The red box spans x 30 to 90 and y 15 to 45, the outline x 20 to 60 and y 5 to 55. (45, 30)
  // lies in both, so it stays opaque and red.
  EXPECT_EQ(pixel(placed, 45, 30)[3], 255);
  EXPECT_EQ(pixel(placed, 45, 30)[0], 255);
  // (75, 30) is in the red box but to the right of the outline's edge at 60. The colour pick would
  // have kept it, so its absence shows that the mask was applied.
  EXPECT_EQ(pixel(placed, 75, 30)[3], 0);

  // The export drew the element where it was dragged: 28.8 x 14.4 pt, its lower-left corner at
  // (92 - 14.4, 72 - 46 - 7.2).
  const std::string content = test::page_content_text(board / "prepped.pdf");
  // The size follows from 120 x 60 px at 300 px per inch: 0.4 x 0.2 in. The element ends at 77.6 +
  // 28.8 = 106.4, inside the 144 pt width, so it needs no repeat at the other side. Only this part
  // of the content is searched for, which leaves room for other drawing around it.
  EXPECT_NE(content.find("28.800000 -0.000000 0.000000 14.400000 77.600000 18.800000 cm /TMEl0 Do"), std::string::npos)
      << content.substr(0, 400);
}

}  // namespace
}  // namespace tollmark::prep
