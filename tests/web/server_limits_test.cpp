// What clients can make the HTTP server hold: handler threads, open connections (slow heads, idle
// ones, at the cap and at the stop) and the parts of a form.
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/multipart_client.hpp"
#include "support/raw_connection.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "core/i18n.hpp"
#include "platform/system.hpp"
#include "web/caller_limits.hpp"
#include "web/handler_pool.hpp"
#include "web/server.hpp"

namespace tollmark::web {
namespace {

using test::eventually;

// A router served by a bare HttpServer on a free loopback port.
struct Served {
  core::Router router;
  test::TempDir temp;
  std::unique_ptr<HttpServer> server;
  std::thread thread;
  int port = 0;
  platform::FileSystem* files = platform::local_file_system().get();  // what the server writes through

  Served() {
    router.add({"GET"}, "/api/ping", "ping", [](core::Request&) { return core::Response::json(Json{{"ok", true}}); });
  }
  ~Served() { stop(); }
  void start(size_t connection_limit = MAX_OPEN_CONNECTIONS) {
    int err = 0;
    const int fd = bind_listen_socket("127.0.0.1", 0, 128, err);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    server = std::make_unique<HttpServer>(router, *files, temp.path());
    server->limit_connections(connection_limit);
    server->adopt_socket(fd);
    thread = std::thread([this] { server->serve(); });
    ASSERT_TRUE(eventually([&] { return server->running(); }));
  }
  void stop() {
    if (server) server->stop();
    if (thread.joinable()) thread.join();
  }
};

constexpr const char* PING = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr const char* HALF_HEAD = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n";

TEST(HandlerPool, JobsBeyondTheCapWaitForAFreeThreadWithoutHoldingTheCaller) {
  HandlerPool pool(2);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> started{0};
  auto held = [&] {
    ++started;
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return release; });
  };
  EXPECT_TRUE(pool.submit(held));
  EXPECT_TRUE(pool.submit(held));
  ASSERT_TRUE(eventually([&] { return started == 2; }));

  std::atomic<bool> third_ran{false};
  EXPECT_TRUE(pool.submit([&] { third_ran = true; })) << "queued, without waiting for a thread";
  EXPECT_EQ(pool.waiting(), 1u);
  EXPECT_FALSE(third_ran);
  EXPECT_EQ(pool.busy(), 2u);
  EXPECT_EQ(pool.threads(), 2u);

  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(eventually([&] { return third_ran.load(); }));
  pool.shutdown();
  EXPECT_EQ(pool.threads(), 0u);
}

// After a burst the pool goes back to its spare threads within seconds, not after the long idle
// time, and keeps those for the next requests.
TEST(HandlerPool, ThreadsBeyondTheSpareOnesEndSoonAfterABurst) {
  HandlerPool pool(64);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> started{0};
  constexpr int BURST = 40;
  for (int i = 0; i < BURST; ++i)
    ASSERT_TRUE(pool.submit([&] {
      ++started;
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return release; });
    }));
  ASSERT_TRUE(eventually([&] { return started == BURST; }));
  EXPECT_EQ(pool.threads(), static_cast<size_t>(BURST));
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(eventually([&] { return pool.threads() <= HANDLER_SPARE_THREADS; }, 8.0)) << pool.threads();
  EXPECT_EQ(pool.threads(), HANDLER_SPARE_THREADS);
}

TEST(HandlerPool, ThreadsAreReusedForLaterJobs) {
  HandlerPool pool(8);
  for (int i = 0; i < 50; ++i) {
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.submit([&] { ran = true; }));
    ASSERT_TRUE(eventually([&] { return ran.load() && pool.busy() == 0; }));
  }
  EXPECT_EQ(pool.threads(), 1u) << "one idle thread took every job";
}

TEST(HandlerPool, ShutdownDropsQueuedJobsUnrun) {
  HandlerPool pool(1);
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  pool.submit([&] {
    started = true;
    eventually([&] { return release.load(); });
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  auto held = std::make_shared<int>(0);  // stands for the connection a queued job holds
  std::weak_ptr<int> watch = held;
  std::atomic<bool> queued_ran{false};
  pool.submit([&, held] { queued_ran = true; });
  held.reset();
  std::thread stopper([&] { pool.shutdown(); });
  EXPECT_TRUE(eventually([&] { return watch.expired(); })) << "dropped at once, while the running job goes on";
  release = true;
  stopper.join();
  EXPECT_FALSE(queued_ran);
}

// What ended jobs freed goes back to the system when their thread goes idle, and at most once
// every FREED_MEMORY_RETURN_MS: the jobs that end in between leave it to an idle thread, which
// gives it back once the time is up, so the last job of a burst is never left holding memory.
TEST(HandlerPool, WhatEndedJobsFreedGoesBackAtMostOncePerIntervalAndAfterTheLastJob) {
  using Clock = std::chrono::steady_clock;
  std::mutex mu;
  std::vector<Clock::time_point> returns;
  auto count = [&] {
    std::lock_guard lk(mu);
    return returns.size();
  };
  // The process's turn may have been taken by a test before this one; what counts from here is
  // every give-back made, the first included, against the time since the first job was handed in.
  const auto start = Clock::now();
  HandlerPool pool(4, {}, [&] {
    std::lock_guard lk(mu);
    returns.push_back(Clock::now());
  });
  ASSERT_TRUE(pool.submit([] { std::make_unique<std::string>(1 << 20, 'x').reset(); }));
  ASSERT_TRUE(eventually([&] { return count() >= 1; })) << "the thread gave what its job freed back";

  constexpr int JOBS = 200;
  std::atomic<int> ran{0};
  Clock::time_point last_job_end;  // written by the last job before it ends, read once it ran
  for (int i = 0; i < JOBS; ++i) {
    ASSERT_TRUE(pool.submit([&, i] {
      if (i == JOBS - 1) last_job_end = Clock::now();
      ++ran;
    }));
    ASSERT_TRUE(eventually([&] { return ran == i + 1; }));
  }
  // Turns are FREED_MEMORY_RETURN_MS apart and all were taken between `start` and the count.
  const size_t made = count();
  const auto counted = Clock::now();
  const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(counted - start).count();
  EXPECT_LE(made, static_cast<size_t>(took_ms / FREED_MEMORY_RETURN_MS + 1)) << "not once per job";
  // The last job's thread gives back after the job, or leaves it to the idle thread: either
  // way one is made after the job's own end.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return !returns.empty() && returns.back() > last_job_end;
  })) << "a give-back follows the last job while the pool is idle";
}

TEST(HttpServerLimits, AServedRequestGivesWhatItFreedBack) {
  Served s;
  s.start();
  const uint64_t before = platform::freed_memory_returns();
  test::RawConnection client(s.port);
  ASSERT_TRUE(client.send(PING));
  ASSERT_TRUE(client.reply());
  EXPECT_TRUE(eventually([&] { return platform::freed_memory_returns() > before; }));
}

TEST(HandlerPool, AConnectionWhoseThreadCannotStartIsAnsweredBusy) {
  auto no_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  HandlerPool threads(1, no_thread);
  EXPECT_FALSE(threads.submit([] {}));
  EXPECT_EQ(threads.threads(), 0u);
  EXPECT_EQ(threads.waiting(), 0u) << "the job was not left queued";
  EXPECT_FALSE(threads.submit([] {}));

  // Through a served socket: the client is told 503 instead of waiting for nothing.
  core::Router router;
  router.add({"GET"}, "/api/ping", "ping", [](core::Request&) { return core::Response::json(Json{{"ok", true}}); });
  int err = 0;
  const int fd = bind_listen_socket("127.0.0.1", 0, 16, err);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  test::TempDir temp;
  HttpServer server(router, *platform::local_file_system(), temp.path(), no_thread);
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

TEST(HttpServerLimits, StopClosesHeadsAndIdleConnectionsAtOnce) {
  Served s;
  s.start();
  std::vector<std::unique_ptr<test::RawConnection>> open;
  const auto first_byte = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    open.push_back(std::make_unique<test::RawConnection>(s.port));
    ASSERT_TRUE(open.back()->send(HALF_HEAD));
  }
  for (int i = 0; i < 4; ++i) {  // answered, kept alive, idle
    open.push_back(std::make_unique<test::RawConnection>(s.port));
    ASSERT_TRUE(open.back()->send(PING));
    ASSERT_TRUE(open.back()->reply());
  }
  s.stop();
  // serve() has returned: while the heads were still inside their deadline, and every connection
  // is closed.
  EXPECT_LT(std::chrono::steady_clock::now() - first_byte, std::chrono::milliseconds(HEAD_DEADLINE_MS));
  for (auto& c : open) EXPECT_TRUE(c->closed_by_server(2.0));
}

TEST(HttpServerLimits, AtTheCapTheOldestUnfinishedHeadMakesRoom) {
  constexpr size_t CAP = 8;
  Served s;
  s.start(CAP);
  std::vector<std::unique_ptr<test::RawConnection>> slow;
  for (size_t i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<test::RawConnection>(s.port));
    ASSERT_TRUE(slow.back()->send(HALF_HEAD));
  }
  test::RawConnection fresh(s.port);
  ASSERT_TRUE(fresh.send(PING));
  auto reply = fresh.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(test::status_of(*reply), 200);
  // 21 came for 8 places: the 13 that had waited longest were closed, the newest 7 still wait.
  for (size_t i = 0; i < slow.size(); ++i) {
    if (i < slow.size() + 1 - CAP)
      EXPECT_TRUE(slow[i]->closed_by_server(5.0)) << i;
    else
      EXPECT_TRUE(slow[i]->open_now()) << i;
  }
}

TEST(HttpServerLimits, WhenEveryConnectionIsBusyWithARequestANewOneIsAnswered503) {
  Served s;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> holding{0};
  s.router.add({"GET"}, "/t/hold", "hold", [&](core::Request&) {
    ++holding;
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return release; });
    return core::Response::text("held");
  });
  s.start(2);
  test::RawConnection a(s.port), b(s.port);
  ASSERT_TRUE(a.send("GET /t/hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(b.send("GET /t/hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return holding == 2; }));
  test::RawConnection c(s.port);
  ASSERT_TRUE(c.send(PING));
  auto busy = c.reply();
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(busy);
  EXPECT_EQ(test::status_of(*busy), 503);
  for (auto* held : {&a, &b}) {
    auto r = held->reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(test::status_of(*r), 200);
  }
}

// A size near the largest number never wraps a sum of the budget into room.
TEST(CallerLimits, NoDeclaredSizeWrapsTheBodyBudget) {
  CallerLimits limits(64, 64);
  const Caller device{"192.168.1.77", false};
  const Caller operator_pc{"127.0.0.1", true};
  ASSERT_TRUE(limits.reserve_body(device, 1 << 20, 0));
  ASSERT_TRUE(limits.reserve_body(operator_pc, 1 << 20, 0));
  for (const uint64_t size : {UINT64_MAX, UINT64_MAX - (1u << 20) + 1, UINT64_MAX - MEMORY_BODIES_BUDGET_BYTES + 1}) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(limits.reserve_body(device, size, 0));
    EXPECT_FALSE(limits.reserve_body(operator_pc, size, 0));
  }
  EXPECT_EQ(limits.body_bytes(), uint64_t{2} << 20);
  limits.release_body(device, 1 << 20);
  limits.release_body(operator_pc, 1 << 20);
  EXPECT_EQ(limits.body_bytes(), 0u);
}

// A file system on which every removal fails, as on a failing disk.
struct RemovalsFail : platform::FileSystemWrapper {
  RemovalsFail() : FileSystemWrapper(platform::local_file_system()) {}
  std::error_code remove(const std::filesystem::path&) override { return std::make_error_code(std::errc::io_error); }
};

// The spooled file of a form that its route did not take is removed through the server's file
// system before the reply; one the disk keeps changes no answer, stays for the start's sweep and is
// said in the log.
TEST(HttpServerForms, ASpooledFileTheDiskKeepsIsLoggedAndTheAnswerStands) {
  test::LogCapture log;
  RemovalsFail files;
  Served s;
  s.files = &files;
  s.router.add({"POST"}, "/api/form", "form", [](core::Request& req) { return core::Response::json(Json{{"files", req.files.size()}}); });
  ASSERT_TRUE(s.router.set_takes_form("form"));
  s.start();
  httplib::Client client("127.0.0.1", s.port);
  const httplib::MultipartFormDataItems items{{"file", "content", "a.pdf", "application/pdf"}};
  auto r = client.Post("/api/form", items);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json::parse(r->body)["files"], 1);
  EXPECT_TRUE(log.contains("A spooled upload could not be removed")) << log.text();
  size_t left = 0;
  for (const auto& e : std::filesystem::directory_iterator(s.temp.path())) left += e.is_regular_file();
  EXPECT_EQ(left, 1u);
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

// A form past one of its own limits is refused 413 with the limit's code and the limit itself, as
// every limit of the program is told, whichever route it was sent to.
TEST(HttpServerLimits, FormPastItsLimitsIsRefusedNamingTheLimit) {
  test::TestApp t;
  test::mark_setup_done(t.app());
  t.start();
  std::vector<std::pair<std::string, std::string>> many;
  for (size_t i = 0; i <= MAX_FORM_PARTS; ++i) many.emplace_back("f" + std::to_string(i), "x");
  const std::vector<std::pair<std::string, std::string>> long_text{{"note", std::string(MAX_FORM_TEXT_BYTES + 1, 't')}};
  struct Case {
    const char* what;
    const std::vector<std::pair<std::string, std::string>>& fields;
    const char* code;
    size_t max;
  };
  for (const Case& c : {Case{"parts", many, "form_too_many_parts", MAX_FORM_PARTS},
                        Case{"text", long_text, "form_text_too_large", MAX_FORM_TEXT_BYTES}})
    for (const char* route : {"/api/process", "/api/art-drop", "/api/parse-isi"}) {
      const auto r = test::post_multipart(t, route, {test::FilePart{"file", "a.pdf", "%PDF-1.4\n"}}, c.fields);
      EXPECT_EQ(r.status, 413) << c.what << " " << route << ": " << r.raw;
      EXPECT_EQ(r.body.value("code", ""), c.code) << c.what << " " << route << ": " << r.raw;
      EXPECT_EQ(r.body.value("max", Json()), Json(c.max)) << c.what << " " << route << ": " << r.raw;
      EXPECT_NE(r.body.value("error", ""), "") << c.what << " " << route << ": " << r.raw;
    }
  // The server goes on answering.
  EXPECT_EQ(test::call_json(t, "GET", "/api/ping").status, 200);
}

// A body past the cap of its kind is refused 413 with the cap it went past, declared or as it
// came (chunked), a form or JSON; the connection closes and the server goes on answering.
TEST(HttpServerLimits, BodyPastItsCapIsRefusedNamingTheCap) {
  test::TestApp t;
  test::mark_setup_done(t.app());
  t.start();
  const std::string head = "POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  const std::string form_head =
      "POST /api/process HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=xyz\r\n";
  std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string chunk(1 << 20, ' ');
  for (size_t sent = 0; sent <= MAX_MEMORY_BODY_BYTES; sent += chunk.size()) chunked += "100000\r\n" + chunk + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    size_t max;
  };
  for (const Case& c : {Case{"JSON, declared", head + "Content-Length: " + std::to_string(MAX_MEMORY_BODY_BYTES + 1) + "\r\n\r\n",
                             MAX_MEMORY_BODY_BYTES},
                        Case{"JSON, chunked", chunked, MAX_MEMORY_BODY_BYTES},
                        Case{"a form, declared",
                             form_head + "Content-Length: " + std::to_string(MAX_CONTENT_LENGTH_BYTES + 1) + "\r\n\r\n",
                             MAX_CONTENT_LENGTH_BYTES}}) {
    SCOPED_TRACE(c.what);
    test::RawConnection conn(t.port());
    std::thread sender([&] { conn.send(c.request); });
    const auto reply = conn.reply();
    sender.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(test::status_of(*reply), 413) << *reply;
    const Json body = Json::parse(test::body_of(*reply), nullptr, false);
    EXPECT_EQ(body.value("code", ""), "body_too_large") << *reply;
    EXPECT_EQ(body.value("max", Json()), Json(c.max)) << *reply;
    EXPECT_EQ(body.value("error", ""), core::fill(t.app().i18n.t("err_body_too_large"), Json{{"max", c.max}})) << *reply;
  }
  EXPECT_EQ(test::call_json(t, "GET", "/api/ping").status, 200);
}

}  // namespace
}  // namespace tollmark::web
