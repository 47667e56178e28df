/*
 * Posts JSON bodies to one artboard's preview route and checks the sizes, layer images, coverage
 * figures, refusals and busy reply that come back. The preview() helper builds the URL from the
 * fixture's board, so the request body is what varies between cases. The busy test also holds the
 * app's render lock, which keeps one preview unfinished while another is sent.
 */
#include <chrono>
#include <future>
#include <thread>

#include "artboard_fixture.hpp"

namespace tollmark::prep {
namespace {

class Preview : public OneElementBoard {
 protected:
  test::JsonReply preview(const Json& body) { return post("/api/autoprep/artboard/" + board_ + "/preview", body); }
};

TEST_F(Preview, EmptyAnswersAndSizes) {
  const Json zero = {{"pct", 0.0}, {"area_in2", 0.0}};
  const Json off = {{"white", {{"enabled", false}}}, {"primer", {{"enabled", false}}}, {"varnish", {{"enabled", false}}}};
  struct Case {
    const char* name;
    Json body;
    int width;
  };
  // At 180 px per inch, 720 px is a default side of 4 in, and 8640 px is the 48 in that a width of
  // 100 is cut to. No body here sends a height, so that side stays at 720.
  const Case cases[] = {
      {"empty body", Json::object(), 720},
      {"clamped width", {{"width_in", 100}}, 8640},
      {"hidden", {{"elements", Json::array({placed({{"visible", false}})})}}, 720},
      {"no channel", {{"elements", Json::array({placed({{"spot_config", off}})})}}, 720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = preview(c.body);
    ASSERT_EQ(r.status, 200) << r.raw.substr(0, 300);
    EXPECT_EQ(r.body["width"], c.width);
    EXPECT_EQ(r.body["height"], 720);
    for (const char* layer : {"white", "primer", "varnish"}) {
      EXPECT_TRUE(r.body[std::string(layer) + "_b64"].is_null());
      EXPECT_EQ(r.body["coverage"][layer], zero);
    }
  }
}

TEST_F(Preview, LayersOfAnElementAndTheBand) {
  auto r = preview({{"width_in", 2}, {"height_in", 1}, {"elements", Json::array({placed()})}});
  ASSERT_EQ(r.status, 200) << r.raw.substr(0, 300);
  EXPECT_EQ(r.body["width"], 360);
  EXPECT_EQ(r.body["height"], 180);
  auto white = decode_b64_image(r.body["white_b64"], scratch_.path(), "w.png");
  EXPECT_EQ(white.width, 360);
  // The element fills the left half of the 360 px width, so x = 90 falls inside it and x = 300
  // outside.
  EXPECT_GT(pixel(white, 90, 90)[3], 0);
  EXPECT_EQ(pixel(white, 300, 90)[3], 0);
  EXPECT_NEAR(r.body["coverage"]["white"]["pct"].get<double>(), 50.0, 2.0);
  EXPECT_NEAR(r.body["coverage"]["primer"]["pct"].get<double>(), 50.0 * 0.25, 2.0) << "primer at 25 %";

  // A band above the element: every layer is empty.
  auto banded = preview({{"width_in", 2}, {"height_in", 1}, {"elements", Json::array({placed({{"h_pts", 36}, {"cy_pts", 54}})})},
                         {"printable_clip", {{"lower_pts", 40}, {"upper_pts", 72}}}});
  ASSERT_EQ(banded.status, 200);
  EXPECT_TRUE(banded.body["white_b64"].is_null());
}

TEST_F(Preview, Refusals) {
  const std::string text = t("err_invalid_payload");
  const std::pair<Json, const char*> cases[] = {
      {Json{{"white_pct", "lots"}}, "white_pct"},
      {Json{{"height_in", nullptr}}, "height_in"},
      {Json{{"elements", Json::array({placed({{"spot_config", "x"}})})}}, "spot_config"},
      {Json{{"elements", 12345}}, "elements"},
      {Json{{"elements", "all"}}, "elements"},
      {Json{{"elements", placed()}}, "elements"},
  };
  for (const auto& [body, field] : cases) {
    SCOPED_TRACE(body.dump());
    auto r = preview(body);
    EXPECT_EQ(r.status, 400) << r.raw;
    // The message ends in variable detail, so the reply need only start with the part of the
    // template before "{e}"; rfind with position 0 is a starts-with test.
    EXPECT_EQ(r.body.value("error", "").rfind(text.substr(0, text.find("{e}")), 0), 0u);
    EXPECT_EQ(r.body.value("code", ""), "invalid") << r.raw;
    EXPECT_EQ(r.body.value("field", ""), field) << r.raw;
  }
  auto none = post("/api/autoprep/artboard/nosuch/preview", Json::object());
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body["error"], t("err_unknown_artboard"));
}

TEST_F(Preview, ASecondPreviewWhileOneIsBuildingIsBusy) {
  std::unique_lock render(app().render_lock);
  // The first preview writes its element composite, then waits for the render lock held here.
  auto first = std::async(std::launch::async, [&] { return preview({{"elements", Json::array({placed()})}}); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The composite's appearance among the board's files is the sign that the first request is under
  // way; polling for it avoids a fixed sleep.
  auto building = [&] {
    for (const auto& f : board_files(board_))
      if (f.rfind("_spot_elem_", 0) == 0) return true;
    return false;
  };
  while (!building() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(building());
  // This is sent with the render lock still held, so the busy answer has to come without waiting
  // for that lock.
  auto second = preview(Json::object());
  EXPECT_EQ(second.status, 202);
  EXPECT_EQ(second.body, (Json{{"busy", true}}));
  // The first preview cannot finish until the lock is free, so unlocking has to come before get().
  render.unlock();
  auto r = first.get();
  EXPECT_EQ(r.status, 200) << r.raw.substr(0, 300);
  EXPECT_EQ(preview(Json::object()).status, 200) << "a preview after the first is computed";
}

}  // namespace
}  // namespace tollmark::prep
