#pragma once
// The AutoPrep test App with helpers for artboards: making one, adding elements, reading files.
#include <string>

#include "prep/artboard/artboard_store.hpp"
#include "prep/autoprep/autoprep_fixture.hpp"
#include "util/files.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

class ArtboardTest : public AutoprepTest {
 protected:
  void need_rasteriser() {
    if (!app().rasteriser_available) GTEST_SKIP() << "no rasteriser";
  }
  std::string new_artboard() {
    auto r = post("/api/autoprep/artboard/new", Json::object());
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.value("artboard_id", "");
  }
  fs::path board_dir(const std::string& id) { return work_dir() / "artboards" / id; }
  test::JsonReply add(const std::string& board, const std::string& name, const std::string& bytes,
                      const std::vector<std::pair<std::string, std::string>>& fields = {}) {
    return test::post_multipart(t_, "/api/autoprep/artboard/" + board + "/element", {{"file", name, bytes}}, fields);
  }
  test::JsonReply get(const std::string& path) { return test::call_json(t_, "GET", path); }
  test::JsonReply del(const std::string& path) { return test::call_json(t_, "DELETE", path); }
  // The files of an artboard folder, sorted.
  std::vector<std::string> board_files(const std::string& id) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(board_dir(id), ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string pdf_bytes(const test::Rect& media, const std::string& content) {
    test::PageDef page;
    page.media = media;
    page.content = content;
    return test::read_text(test::one_page_pdf(scratch_.path() / "in.pdf", page));
  }
  // Adds a one-inch, fully painted PDF element to `board`; its id.
  std::string add_painted_inch(const std::string& board) {
    auto r = add(board, "logo.pdf", pdf_bytes({0, 0, 72, 72}, test::fill_rect_gray(0, 0, 72, 72)));
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.value("elem_id", "");
  }
  RgbaRaster png_reply(const test::JsonReply& r, const char* name) {
    return decode_rgba(test::write_file(scratch_.path() / name, r.raw));
  }
};

// An artboard holding one painted inch, and the layout requests that place it at the top left.
class OneElementBoard : public ArtboardTest {
 protected:
  void SetUp() override {
    ArtboardTest::SetUp();
    if (!app().rasteriser_available) GTEST_SKIP() << "no rasteriser";
    board_ = new_artboard();
    elem_ = add_painted_inch(board_);
    ASSERT_FALSE(elem_.empty());
  }
  // `base` with the members of `extra` put over it.
  static Json with(Json base, const Json& extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it) base[it.key()] = it.value();
    return base;
  }
  Json placed(const Json& extra = Json::object()) {
    return with({{"elem_id", elem_}, {"cx_pts", 36}, {"cy_pts", 36}, {"w_pts", 72}, {"h_pts", 72}}, extra);
  }
  // A 2 x 1 in artboard with the element.
  Json request(const Json& extra = Json::object()) {
    return with({{"width_in", 2}, {"height_in", 1}, {"elements", Json::array({placed()})}}, extra);
  }
  std::string board_, elem_;
};

}  // namespace tollmark::prep
