/*
 * Checks the list of recent submissions, through its web route and directly under threads. Entries
 * pushed into the app come back from GET /api/history newest first and capped, while the store
 * itself keeps a larger but also limited number.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/test_app.hpp"
#include "web/history.hpp"

namespace tollmark::web {
namespace {

TEST(SubmissionHistoryRoute, NewestHundredFirst) {
  test::TestApp t;
  // Setup counts as finished once the RIP's folder is set; until then API paths are redirected.
  t.app().settings.set("onyx_root", (t.base_dir() / "onyx").string());
  t.start();
  auto cli = t.client();
  auto empty = cli->Get("/api/history");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(Json::parse(empty->body), Json::array());

  for (int i = 0; i < 250; ++i) history_push(t.app(), Json{{"n", i}, {"filename", "f" + std::to_string(i) + ".pdf"}});
  auto res = cli->Get("/api/history");
  ASSERT_TRUE(res);
  const Json list = Json::parse(res->body);
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[0]["n"], 249);
  // Entries 0 to 249 were pushed, so the newest hundred run from 249 down to 150.
  EXPECT_EQ(list[99]["n"], 150);
  EXPECT_EQ(list[0]["filename"], "f249.pdf");

  auto post = cli->Post("/api/history", "{}", "application/json");
  ASSERT_TRUE(post);
  EXPECT_NE(post->status, 200);
}

TEST(SubmissionHistory, KeepsTheNewestThousandUnderConcurrentPushes) {
  SubmissionHistory h;
  std::vector<std::thread> threads;
  // 4 x 400 = 1600 pushes go past the cap, so old entries must be dropped while other threads are
  // still pushing.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&h, t] {
      for (int i = 0; i < 400; ++i) h.push(Json{{"t", t}, {"i", i}});
    });
  for (int r = 0; r < 50; ++r) {
    const Json snap = h.latest();
    EXPECT_LE(snap.size(), HISTORY_ANSWER_MAX);
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(h.size(), HISTORY_MAX);
  EXPECT_EQ(h.latest(5000).size(), HISTORY_MAX);
}

}  // namespace
}  // namespace tollmark::web
