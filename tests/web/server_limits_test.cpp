// What one client can make the HTTP server hold: connection threads and the parts of a form.
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/multipart_client.hpp"
#include "support/raw_connection.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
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

TEST(ConnectionThreads, AConnectionWhoseThreadCannotStartIsAnsweredBusy) {
  auto no_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  ConnectionThreads threads(1, no_thread);
  EXPECT_FALSE(threads.enqueue([] {}));
  EXPECT_EQ(threads.running(), 0u);
  EXPECT_FALSE(threads.enqueue([] {})) << "the slot was given back, so this does not wait";

  // Through a served socket: the client is told 503 instead of waiting for nothing.
  Router router;
  router.add({"GET"}, "/api/ping", "ping", [](Request&) { return Response::json(Json{{"ok", true}}); });
  int err = 0;
  const int fd = bind_listen_socket("127.0.0.1", 0, 16, err);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  test::TempDir temp;
  HttpServer server(router, temp.path(), no_thread);
  server.adopt_socket(fd);
  std::thread serving([&] { server.serve(); });
  test::RawConnection client(ntohs(addr.sin_port));
  ASSERT_TRUE(client.send("GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  auto reply = client.reply();
  server.stop();
  serving.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(test::status_of(*reply), 503);
}

TEST(HttpServerLimits, FormWithTooManyPartsIsRefused) {
  test::TestApp t;
  test::mark_setup_done(t.app());  // the gates let the form in, so its reading is what refuses it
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
