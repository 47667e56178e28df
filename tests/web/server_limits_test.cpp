// What one client can make the HTTP server hold: connection threads and the parts of a form.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/multipart_client.hpp"
#include "support/test_app.hpp"
#include "web/connection_threads.hpp"
#include "web/server.hpp"

namespace tollmark::web {
namespace {

using test::eventually;

TEST(ConnectionThreads, ConnectionsBeyondTheCapWaitForAFreeThread) {
  ConnectionThreads threads(2);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> started{0};
  auto held = [&] {
    ++started;
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return release; });
  };
  threads.enqueue(held);
  threads.enqueue(held);
  ASSERT_TRUE(eventually([&] { return started == 2; }));

  std::atomic<bool> third_ran{false};
  std::thread accepter([&] { threads.enqueue([&] { third_ran = true; }); });
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 1; }));
  EXPECT_FALSE(third_ran);
  EXPECT_EQ(threads.running(), 2u);

  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  accepter.join();
  EXPECT_TRUE(eventually([&] { return third_ran.load(); }));
  threads.shutdown();
  EXPECT_EQ(threads.running(), 0u);
}

TEST(ConnectionThreads, StoppingLetsWaitingConnectionsThrough) {
  ConnectionThreads threads(1);
  std::atomic<bool> release{false};
  threads.enqueue([&] { eventually([&] { return release.load(); }); });
  std::atomic<bool> second_ran{false};
  std::thread accepter([&] { threads.enqueue([&] { second_ran = true; }); });
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 1; }));
  threads.stop_waiting();
  accepter.join();
  EXPECT_TRUE(eventually([&] { return second_ran.load(); }));
  release = true;
  threads.shutdown();
}

TEST(HttpServerLimits, FormWithTooManyPartsIsRefused) {
  test::TestApp t;
  t.start();
  auto fields = [](size_t n) {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < n; ++i) out.emplace_back("f" + std::to_string(i), "x");
    return out;
  };
  EXPECT_EQ(test::post_multipart(t, "/api/process", {}, fields(MAX_FORM_PARTS + 1)).status, 413);
  const auto at_cap = test::post_multipart(t, "/api/process", {}, fields(MAX_FORM_PARTS));
  EXPECT_NE(at_cap.status, 0);
  EXPECT_NE(at_cap.status, 413);
  // Files count as parts too: each would otherwise leave a temporary file behind.
  std::vector<test::FilePart> files(MAX_FORM_PARTS + 1, test::FilePart{"file", "a.pdf", "x"});
  EXPECT_EQ(test::post_multipart(t, "/api/process", files).status, 413);
  // The server goes on answering.
  auto client = t.client();
  auto res = client->Get("/api/jobs");
  ASSERT_TRUE(res);
  EXPECT_NE(res->status, 413);
}

}  // namespace
}  // namespace tollmark::web
