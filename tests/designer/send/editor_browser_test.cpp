// The editor page in headless Chromium, driven through its own controls: an open design sent to a
// part from the print-file panel, then a picture larger than one chunk uploaded through the
// library panel. The server's records then show what the page asked for.
#include "send_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace tollmark::test {
namespace {

// Plays the operator on the page and writes what the page then shows into the body's
// data-dz-e2e ("key=value|..."), or "failed at <step>: <status line>". PRINT_DOC and PART_NAME
// are filled in by the test.
constexpr const char* EDITOR_STEPS = R"JS(
  var out = [];

  waitFor('open', function () {
    return !$('send').hidden && $('send-version').options.length > 0;
  }, function () {
    $('print-doc').value = JSON.stringify(PRINT_DOC);
    $('send-part').value = PART_NAME;
    $('send-version').value = '1';
    $('send-form').requestSubmit();
    waitFor('send', function () { return $('send-state').querySelector('a'); }, function () {
      var a = $('send-state').querySelector('a');
      out.push('link=' + a.getAttribute('href'), 'label=' + a.textContent);
      waitFor('sent list', function () { return $('send-rows').rows.length > 0; }, function () {
        out.push('sent=' + $('send-rows').rows[0].cells[0].textContent + ' ' + $('send-rows').rows[0].cells[1].textContent);
        upload();
      });
    });
  });

  // A picture of noise, so that its PNG is larger than one 8 MiB chunk.
  function upload() {
    var c = document.createElement('canvas');
    c.width = 2400; c.height = 1400;
    var ctx = c.getContext('2d');
    var img = ctx.createImageData(c.width, c.height);
    var seed = 12345;
    for (var i = 0; i < img.data.length; i += 4) {
      for (var k = 0; k < 3; k++) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        img.data[i + k] = seed >> 16 & 255;
      }
      img.data[i + 3] = 255;
    }
    ctx.putImageData(img, 0, 0);
    c.toBlob(function (blob) {
      out.push('bytes=' + blob.size);
      var dt = new DataTransfer();
      dt.items.add(new File([blob], 'noise.png', { type: 'image/png' }));
      $('library-file').files = dt.files;
      $('library-upload').requestSubmit();
      waitFor('upload', function () {
        return Array.prototype.some.call($('library-rows').rows, function (r) { return r.cells[0].textContent === 'noise.png'; });
      }, function () {
        var row = Array.prototype.filter.call($('library-rows').rows, function (r) { return r.cells[0].textContent === 'noise.png'; })[0];
        out.push('listed=' + row.cells[1].textContent + ', ' + row.cells[2].textContent + ', ' + row.cells[4].textContent,
                 'message=' + $('message').textContent);
        done(out.join('|'));
      });
    }, 'image/png');
  }
)JS";

class EditorBrowser : public SendTest {
 protected:
  // The front end as built, with the driver added to the editor page.
  void serve_page_with_driver(const std::string& print_doc_json) {
    for (const char* part : {"templates", "static", "translations", "designer"})
      fs::copy(fs::path(TOLLMARK_BUILD_DIR) / part, front_.path() / part, fs::copy_options::recursive);
    const fs::path dist = front_.path() / "designer" / "dist";
    // Jobs run in real time while the page's clock is virtual: the waits are long in page time.
    std::string driver = page_driver(EDITOR_STEPS, "data-dz-e2e", "message", 20000);
    driver = util::replace_all(driver, "PRINT_DOC", print_doc_json);
    driver = util::replace_all(driver, "PART_NAME", Json(PART).dump());
    write_file(dist / "assets" / "e2e-driver.js", driver);
    const fs::path page = dist / "index.html";
    write_file(page, util::replace_all(read_text(page), "</body>", "<script src=\"assets/e2e-driver.js\"></script></body>"));
    app().paths.resource_dir = front_.path();
  }
  // The value of `key` in the driver's "key=value|..." record.
  static std::string seen_value(const std::string& seen, const std::string& key) {
    for (const auto& part : util::split(seen, '|'))
      if (part.rfind(key + "=", 0) == 0) return std::string(part.substr(key.size() + 1));
    return {};
  }
  TempDir front_{"tm-designer-front"};
};

TEST_F(EditorBrowser, ThePageSendsTheOpenDesignAndUploadsArtworkInChunks) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  serve_page_with_driver(print_doc(R"(,"name":"Travel mug")"));
  start();
  const std::string id = design();
  auto r = dump_dom(ta_.port(), "/designer/#" + id, 1800000);
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  const std::string seen = dom_attribute(r.out, "data-dz-e2e");
  ASSERT_FALSE(seen.empty()) << r.out.substr(0, 3000);
  ASSERT_EQ(seen.find("failed"), std::string::npos) << seen;

  // The send: one row, and the page links to it among the part's art files.
  auto rows = app().db.connect().query("SELECT * FROM designer_sends");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["doc_id"], id);
  EXPECT_EQ(rows[0]["name"], "Travel mug.pdf");
  EXPECT_EQ(rows[0]["part"], PART);
  EXPECT_EQ(rows[0]["version"], 1);
  const std::string send_id = rows[0]["id"];
  EXPECT_EQ(seen_value(seen, "link"), "/?cat=Mugs%2011oz%2Fx&amp;art=" + send_id) << seen;
  EXPECT_EQ(seen_value(seen, "label"), "Sent as Travel mug.pdf for dev, fine, fine2") << seen;
  EXPECT_EQ(seen_value(seen, "sent"), "Travel mug.pdf " + PART) << seen;
  EXPECT_TRUE(fs::exists(data_root() / "sends" / send_id / "send.json"));

  // The upload: finished, in two chunks, byte for byte the size the page sent, and listed.
  std::vector<fs::path> uploads;
  for (const auto& e : fs::directory_iterator(data_root() / "uploads"))
    if (e.is_directory()) uploads.push_back(e.path());
  ASSERT_EQ(uploads.size(), 1u);
  const Json meta = Json::parse(read_text(uploads[0] / "meta.json"));
  EXPECT_EQ(meta["state"], "done");
  EXPECT_EQ(meta["name"], "noise.png");
  EXPECT_EQ(meta["chunks"], 2);
  EXPECT_EQ(std::to_string(meta["bytes"].get<uint64_t>()), seen_value(seen, "bytes")) << seen;
  EXPECT_EQ(fs::file_size(uploads[0] / meta["file"].get<std::string>()), meta["bytes"].get<uint64_t>());
  EXPECT_EQ(seen_value(seen, "listed"), "Upload, Image, 2400 × 1400 px") << seen;
  EXPECT_EQ(seen_value(seen, "message"), "Uploaded: noise.png") << seen;
}

}  // namespace
}  // namespace tollmark::test
