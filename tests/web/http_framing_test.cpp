// Requests as careless and hostile clients write them, over raw sockets against a served App: how
// their heads and bodies are framed, which answers come from the head alone (before any body byte
// is read), byte ranges, HEAD, and pipelined requests behind each kind of body. Each case names the
// RFC section it follows.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.hpp"
#include "support/eventually.hpp"
#include "support/held_connections.hpp"
#include "support/isolated_network.hpp"
#include "support/log_capture.hpp"
#include "support/raw_connection.hpp"
#include "support/setup_done.hpp"
#include "support/test_app.hpp"
#include "web/caller_limits.hpp"
#include "web/handler_pool.hpp"
#include "web/http_connection.hpp"
#include "web/lan_access.hpp"
#include "web/languages.hpp"
#include "web/server.hpp"
#include "webcore_fixture.hpp"

namespace tollmark::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* PING = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr size_t FILE_BYTES = 1000;

std::string file_text() {
  std::string s;
  for (size_t i = 0; i < FILE_BYTES; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

// Peak memory of this process (the server runs in it), in bytes.
uint64_t peak_memory_bytes() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<uint64_t>(u.ru_maxrss) * 1024;
}

// Callers a gate refuses, with the fields that make them so and the refusal's status.
struct RefusedCaller {
  const char* name;
  std::string fields;
  int status;
};
std::vector<RefusedCaller> refused_callers() {
  return {
      {"foreign host", "Host: evil.example\r\n", 421},
      {"LAN caller without the code", "Host: 127.0.0.1\r\nX-Forwarded-For: 203.0.113.9\r\n", 401},
      {"another site's page", "Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n", 403},
  };
}

class HttpFraming : public WebcoreTest {
 protected:
  void prepare(core::App& a) override {
    a.settings.set("remote_access_token", "remote-code-123");
    // A route that tells what body it got, one that streams, one that sends a file.
    a.router.add({"GET", "POST", "PUT", "DELETE"}, "/t/echo", "t_echo", [](core::Request& req) {
      return core::Response::text(std::to_string(req.body.size()) + ":" + req.body);
    });
    a.router.add({"GET"}, "/t/stream", "t_stream", [](core::Request&) {
      auto res = core::Response::text("");
      auto left = std::make_shared<int>(3);
      res.stream = [left](std::string& out) {
        out = "piece";
        return --*left > 0;
      };
      return res;
    });
    // A failure that no route handler throws: an after-hook throwing what is no exception type.
    a.router.add({"GET"}, "/t/throw/<what>", "t_throw", [](core::Request&) { return core::Response::text("thrown after"); });
    a.router.add_after("t_throw", [](core::Request& req, core::Response&) {
      if (req.path.rfind("/t/throw/", 0) == 0) throw 42;
    });
    // A route that takes its body as it arrives, refusing it past 10 bytes with 422 (unless the
    // request asks for its body to be held as usual).
    a.router.add({"PUT"}, "/t/taken", "t_taken", [](core::Request& req) {
      const auto* taken = dynamic_cast<const Taken*>(req.body_receiver.get());
      return core::Response::text(std::to_string(req.body.size()) + ":" + (taken ? taken->got : req.body));
    });
    a.router.set_body_receiver("t_taken", [this](core::Request& req) -> std::shared_ptr<core::BodyReceiver> {
      ++receivers_made_;
      if (req.has_header("X-Held")) return nullptr;
      return std::make_shared<Taken>();
    });
    a.router.add({"GET"}, "/t/file", "t_file", [this](core::Request&) {
      return core::Response::send_file(file_path(), "application/octet-stream");
    });
    std::ofstream(file_path(), std::ios::binary) << file_text();
  }

  std::filesystem::path file_path() const { return base_dir() / "range.bin"; }

  struct Taken : core::BodyReceiver {
    std::string got;
    int take(std::string_view piece) override {
      got += piece;
      return got.size() > 10 ? 422 : 0;
    }
  };
  std::atomic<int> receivers_made_{0};

  std::vector<std::string> temp_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(base_dir() / "_temp", ec)) out.push_back(e.path().string());
    return out;
  }

  void expect_ping() {
    RawConnection other(port_);
    ASSERT_TRUE(other.send(PING));
    auto r = other.reply(5.0);
    ASSERT_TRUE(r);
    EXPECT_EQ(status_of(*r), 200);
  }
};

TEST_F(HttpFraming, RequestsAreFramedAndAnsweredAsTheRfcsSay) {
  struct Case {
    const char* rfc;
    std::string request;
    int status;
    bool closes;          // the connection ends after the answer; else a pipelined ping follows
    std::string body = {};  // the answer's body, when it matters
  };
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::vector<Case> cases = {
      // Bodies: any method may carry one; none declared is an empty body.
      {"RFC 9112 6.3: no length, no coding: empty body", "POST /t/echo HTTP/1.1\r\n" + host + "\r\n", 200, false, "0:"},
      {"RFC 9112 6.3: PUT without length", "PUT /t/echo HTTP/1.1\r\n" + host + "\r\n", 200, false, "0:"},
      {"RFC 9110 9.3.1: GET with a body", "GET /t/echo HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 200, false, "5:hello"},
      {"RFC 9110 9.3.2: HEAD with a body", "HEAD /api/ping HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 200, false},
      {"RFC 9110 9.3.7: OPTIONS with a body", "OPTIONS /api/ping HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 200, false},
      {"RFC 9112 7.1: chunked DELETE", "DELETE /t/echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\nX-Trailer: y\r\n\r\n", 200, false, "5:hello"},
      {"RFC 9112 6.3: Content-Length 5, 5", "PUT /t/echo HTTP/1.1\r\n" + host + "Content-Length: 5, 5\r\n\r\nhello", 200, false, "5:hello"},
      // Framing faults: 400 (501 for a coding not implemented) and close.
      {"RFC 9112 6.1: Content-Length with Transfer-Encoding", "POST /t/echo HTTP/1.1\r\n" + host + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, true},
      {"RFC 9112 6.1: Transfer-Encoding then Content-Length", "POST /t/echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400, true},
      {"RFC 9112 6.1: identity with Content-Length", "POST /t/echo HTTP/1.1\r\n" + host + "Transfer-Encoding: identity\r\nContent-Length: 5\r\n\r\nhello", 400, true},
      {"RFC 9112 6.3: last coding not chunked", "POST /t/echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", 400, true},
      {"RFC 9112 6.1: coding not implemented", "POST /t/echo HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501, true},
      {"RFC 9112 6.1: unknown coding", "POST /t/echo HTTP/1.1\r\n" + host + "Transfer-Encoding: x-magic, chunked\r\n\r\n0\r\n\r\n", 501, true},
      {"RFC 9112 7.1: chunk size 0x11", "POST /t/echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0x11\r\n" + std::string(17, 'a') + "\r\n0\r\n\r\n", 400, true},
      {"RFC 9112 7.1: chunk size -12", "POST /t/echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n-12\r\nhello\r\n0\r\n\r\n", 400, true},
      {"RFC 9112 7.1: chunk size 12z", "POST /t/echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n12z\r\n" + std::string(18, 'a') + "\r\n0\r\n\r\n", 400, true},
      {"RFC 9112 7.1: chunk data without its CRLF", "POST /t/echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", 400, true},
      {"RFC 9110 8.6: Content-Length %31%37", "POST /t/echo HTTP/1.1\r\n" + host + "Content-Length: %31%37\r\n\r\n" + std::string(17, 'a'), 400, true},
      {"RFC 9110 8.6: Content-Length +5", "POST /t/echo HTTP/1.1\r\n" + host + "Content-Length: +5\r\n\r\nhello", 400, true},
      {"RFC 9110 8.6: Content-Length 5, 6", "POST /t/echo HTTP/1.1\r\n" + host + "Content-Length: 5, 6\r\n\r\nhello", 400, true},
      {"RFC 9110 8.6: two different Content-Length", "POST /t/echo HTTP/1.1\r\n" + host + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 400, true},
      // Heads.
      {"RFC 9112 3.2: no Host", "GET /api/ping HTTP/1.1\r\n\r\n", 400, true},
      {"RFC 9112 3.2: two Host fields", "GET /api/ping HTTP/1.1\r\n" + host + host + "\r\n", 400, true},
      {"RFC 9112 5.2: obs-fold", "GET /api/ping HTTP/1.1\r\n" + host + "X-A: b\r\n c\r\n\r\n", 400, true},
      {"RFC 9112 5.1: white space before the colon", "GET /api/ping HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n", 400, true},
      {"RFC 9110 9.1: unknown method", "BREW /api/ping HTTP/1.1\r\n" + host + "\r\n", 501, true},
      {"RFC 9112 2.3: HTTP/1.2 is served as 1.1", "GET /api/ping HTTP/1.2\r\n" + host + "\r\n", 200, false},
      {"RFC 9112 2.3: HTTP/2.0 on this connection", "GET /api/ping HTTP/2.0\r\n" + host + "\r\n", 505, true},
      {"RFC 9112 3.2.2: absolute-form target", "GET http://127.0.0.1/api/ping HTTP/1.1\r\n" + host + "\r\n", 200, false},
      {"RFC 9112 3.2.2: the target's authority is the host", "GET http://evil.example/api/ping HTTP/1.1\r\n" + host + "\r\n", 421, false},
      {"RFC 9112 3.2.4: OPTIONS *", "OPTIONS * HTTP/1.1\r\n" + host + "\r\n", 204, false},
      // It asks about the server as a whole: a body is refused from the head, unread.
      {"RFC 9112 3.2.4: OPTIONS * with a body", "OPTIONS * HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 413, true},
      {"RFC 9112 3.2.4: OPTIONS * with a chunked body", "OPTIONS * HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 413, true},
      {"RFC 9112 3.2.4: OPTIONS * declaring the largest length", "OPTIONS * HTTP/1.1\r\n" + host + "Content-Length: 18446744073709551615\r\n\r\n", 413, true},
      {"RFC 9112 2.2: empty lines before the request line", "\r\n\r\nGET /api/ping HTTP/1.1\r\n" + host + "\r\n", 200, false},
      {"RFC 9110 7.6.1: Connection: Close in any case", "GET /api/ping HTTP/1.1\r\n" + host + "Connection: Close\r\n\r\n", 200, true},
      {"RFC 6585 5: a field over the head's size", "GET /api/ping HTTP/1.1\r\n" + host + "X-Big: " + std::string(70000, 'a') + "\r\n\r\n", 431, true},
      {"RFC 6585 5: more fields than allowed", [&] {
         std::string r = "GET /api/ping HTTP/1.1\r\n" + host;
         for (int i = 0; i < 101; ++i) r += "X-F" + std::to_string(i) + ": v\r\n";
         return r + "\r\n";
       }(), 431, true},
      // Ranges only on file replies.
      {"RFC 9110 14.2: Range on a reply that is no file", "GET /api/ping HTTP/1.1\r\n" + host + "Range: bytes=0-3\r\n\r\n", 200, false},
      {"RFC 9110 14.4: one satisfiable range", "GET /t/file HTTP/1.1\r\n" + host + "Range: bytes=0-3\r\n\r\n", 206, false, "abcd"},
      {"RFC 9110 14.1.2: suffix range", "GET /t/file HTTP/1.1\r\n" + host + "Range: bytes=-2\r\n\r\n", 206, false, file_text().substr(FILE_BYTES - 2)},
      {"RFC 9110 15.5.17: range past the end", "GET /t/file HTTP/1.1\r\n" + host + "Range: bytes=99999999-\r\n\r\n", 416, false, ""},
      {"RFC 9110 14.2: several ranges are ignored", "GET /t/file HTTP/1.1\r\n" + host + "Range: bytes=0-1,5-6\r\n\r\n", 200, false, file_text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rfc);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.ok());
    const bool head = c.request.rfind("HEAD ", 0) == 0;
    ASSERT_TRUE(conn.send(c.request + (c.closes ? "" : PING)));
    auto reply = conn.reply(5.0, head);
    ASSERT_TRUE(reply) << conn.pending();
    EXPECT_EQ(status_of(*reply), c.status) << *reply;
    if (!c.body.empty() || c.status == 416) {
      EXPECT_EQ(body_of(*reply), c.body);
    }
    if (c.closes) {
      EXPECT_EQ(header_of(*reply, "Connection"), "close");
      EXPECT_TRUE(conn.closed_by_server());
    } else {
      auto next = conn.reply(5.0);
      ASSERT_TRUE(next) << "the pipelined request behind it";
      EXPECT_EQ(status_of(*next), 200);
      EXPECT_NE(body_of(*next).find("\"app\""), std::string::npos) << "the ping's own answer";
    }
    if (c.status == 206) {
      EXPECT_EQ(header_of(*reply, "Content-Range").rfind("bytes ", 0), 0u);
    }
    if (c.status == 416) {
      EXPECT_EQ(header_of(*reply, "Content-Range"), "bytes */" + std::to_string(FILE_BYTES));
    }
    if (c.status == 204) {
      EXPECT_NE(header_of(*reply, "Allow").find("GET"), std::string::npos);
    }
    if (c.status == 200 && c.request.find("HTTP/1.2") != std::string::npos) {
      EXPECT_EQ(reply->rfind("HTTP/1.1 ", 0), 0u);
    }
  }
  expect_ping();
}

// A reply's file is read through the App's file system: one the disk refuses to read is the
// server's fault (500, and the log says which file), one that is not there is not found, and the
// same file is served whole once the disk reads again.
TEST_F(HttpFraming, AReplysFileTheDiskRefusesIsAServerErrorAndAMissingOneNotFound) {
  LogCapture log;
  auto c = client();
  test_app_.faults().fail_reads_under(file_path(), EIO);
  auto refused = c->Get("/t/file");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(refused->body.find(file_text()), std::string::npos);
  EXPECT_TRUE(log.contains("A reply's file could not be read: range.bin")) << log.text();
  test_app_.faults().fail_reads_under(file_path(), ENOENT);
  auto missing = c->Get("/t/file");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  test_app_.faults().stop_failing();
  auto served = c->Get("/t/file");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, file_text());
}

TEST_F(HttpFraming, HeadGivesTheFieldsOfGetWithoutTheBody) {
  for (const std::string path : {"/api/ping", "/t/file", "/t/stream"}) {
    SCOPED_TRACE(path);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nHEAD " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + PING));
    auto get = conn.reply();
    auto head = conn.reply(5.0, true);
    auto ping = conn.reply();
    ASSERT_TRUE(get && head && ping);
    EXPECT_EQ(status_of(*head), status_of(*get));
    for (const char* field : {"Content-Type", "Content-Length", "Transfer-Encoding", "Accept-Ranges"})
      EXPECT_EQ(header_of(*head, field), header_of(*get, field)) << field;
    EXPECT_EQ(status_of(*ping), 200) << "nothing of a body followed the HEAD answer";
  }
  RawConnection conn(port_);
  ASSERT_TRUE(conn.send("GET /t/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  auto streamed = conn.reply();
  ASSERT_TRUE(streamed);
  EXPECT_FALSE(has_header(*streamed, "Content-Length"));
  EXPECT_EQ(header_of(*streamed, "Transfer-Encoding"), "chunked");
  EXPECT_EQ(body_of(*streamed), "5\r\npiece\r\n5\r\npiece\r\n5\r\npiece\r\n0\r\n\r\n");
}

TEST_F(HttpFraming, ContinueIsSentOnlyOnceTheGatesLetTheBodyIn) {
  // Mixed case is the same expectation (RFC 9110 10.1.1).
  RawConnection conn(port_);
  ASSERT_TRUE(conn.send("PUT /t/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-Continue\r\nContent-Length: 5\r\n\r\n"));
  auto interim = conn.reply(5.0, true);
  ASSERT_TRUE(interim);
  EXPECT_EQ(status_of(*interim), 100);
  ASSERT_TRUE(conn.send("hello"));
  auto reply = conn.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(body_of(*reply), "5:hello");

  // A caller the gates refuse gets its refusal, never an invitation to send the body.
  for (const auto& r : refused_callers()) {
    SCOPED_TRACE(r.name);
    RawConnection c(port_);
    ASSERT_TRUE(c.send("POST /api/process HTTP/1.1\r\n" + r.fields + "Expect: 100-continue\r\n"
                       "Content-Type: multipart/form-data; boundary=xyz\r\nContent-Length: 209715200\r\n\r\n"));
    auto answer = c.reply(5.0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(status_of(*answer), r.status);
    EXPECT_TRUE(c.closed_by_server());
  }
}

// A route that takes its body as it arrives gets all of it, with a length or chunked, and nothing
// is held for the handler; a status from the receiver refuses the request at once; a caller the
// gates refuse never reaches the route's receiver.
TEST_F(HttpFraming, ARouteTakesItsBodyAsItArrives) {
  const std::string head = "PUT /t/taken HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  RawConnection conn(port_);
  ASSERT_TRUE(conn.send(head + "Content-Length: 5\r\n\r\nhello" + head +
                        "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n" + head +
                        "X-Held: 1\r\nContent-Length: 3\r\n\r\nxyz"));
  for (const char* body : {"0:hello", "0:abcde", "3:xyz"}) {
    auto reply = conn.reply();
    ASSERT_TRUE(reply) << body;
    EXPECT_EQ(status_of(*reply), 200) << *reply;
    EXPECT_EQ(body_of(*reply), body);
  }
  EXPECT_EQ(receivers_made_, 3);

  RawConnection refused(port_);
  ASSERT_TRUE(refused.send(head + "Content-Length: 20\r\n\r\n0123456789abcdefghij"));
  auto reply = refused.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(status_of(*reply), 422) << *reply;
  EXPECT_TRUE(refused.closed_by_server());

  for (const auto& r : refused_callers()) {
    SCOPED_TRACE(r.name);
    RawConnection c(port_);
    ASSERT_TRUE(c.send("PUT /t/taken HTTP/1.1\r\n" + r.fields + "Content-Length: 5\r\n\r\nhello"));
    auto answer = c.reply(5.0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(status_of(*answer), r.status);
  }
  EXPECT_EQ(receivers_made_, 4);
  expect_ping();
}

TEST_F(HttpFraming, RefusedUploadsNeverReachTheDisk) {
  const std::string part_head = "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\n\r\n";
  for (const auto& r : refused_callers()) {
    SCOPED_TRACE(r.name);
    RawConnection c(port_);
    ASSERT_TRUE(c.send("POST /api/process HTTP/1.1\r\n" + r.fields +
                       "Content-Type: multipart/form-data; boundary=xyz\r\nContent-Length: 209715200\r\n\r\n" + part_head));
    // The client goes on sending its body while the answer is already there.
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      const std::string mb(1 << 20, 'x');
      for (int i = 0; i < 200 && !stop && c.send(mb); ++i) {
      }
    });
    auto answer = c.reply(10.0);
    stop = true;
    EXPECT_TRUE(c.closed_by_server(10.0));
    sender.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(status_of(*answer), r.status);
    EXPECT_TRUE(temp_files().empty());
  }
  expect_ping();
}

TEST_F(HttpFraming, SlowHeadIsCutAtItsDeadlineWhileOthersAreServed) {
  RawConnection slow(port_);
  ASSERT_TRUE(slow.send("GET /api/ping HTTP/1.1\r\n"));
  const auto start = Clock::now();
  // One field line a second keeps every single read short, never the whole head.
  std::atomic<bool> stop{false};
  std::thread dribble([&] {
    for (int i = 0; i < 30 && !stop; ++i) {
      if (!slow.send("X-Slow-" + std::to_string(i) + ": 1\r\n")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  expect_ping();
  EXPECT_TRUE(slow.closed_by_server(14.0));
  const auto took = Clock::now() - start;
  stop = true;
  dribble.join();
  EXPECT_LT(took, std::chrono::seconds(13));
  EXPECT_GE(took, std::chrono::seconds(9));
  expect_ping();
}

TEST_F(HttpFraming, NewClientIsServedWhileSixHundredSlowHeadsAreOpen) {
  // More slow heads than there are handler threads: none of them may hold one.
  constexpr size_t SLOW = 600;
  static_assert(SLOW > web::MAX_HANDLER_THREADS);
  // The clients' sockets and the server's live in this one process.
  const size_t files = platform::raise_open_file_limit();
  if (files < 2 * SLOW + 512) GTEST_SKIP() << "this process may open only " << files << " files";

  std::vector<std::unique_ptr<RawConnection>> slow;
  for (size_t i = 0; i < SLOW; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(slow.back()->ok()) << i;
    ASSERT_TRUE(slow.back()->send("GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n")) << i;
  }
  // Each of them sends one more field line a second, never the head's end.
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread dribble([&] {
    std::unique_lock lk(mu);
    for (int line = 0; !cv.wait_for(lk, std::chrono::seconds(1), [&] { return stop; }); ++line)
      for (auto& c : slow) c->send("X-Slow-" + std::to_string(line) + ": 1\r\n");
  });

  RawConnection fresh(port_);
  ASSERT_TRUE(fresh.send(PING));
  auto reply = fresh.reply(web::HEAD_DEADLINE_MS / 1000.0 + 5.0);
  // Answered while every slow head was still open, so before any of them reached its deadline.
  size_t still_open = 0;
  for (auto& c : slow) still_open += c->open_now() ? 1 : 0;
  {
    std::lock_guard lk(mu);
    stop = true;
  }
  cv.notify_all();
  dribble.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(status_of(*reply), 200);
  EXPECT_EQ(still_open, SLOW) << "the answer waited for slow heads to be closed";
  // Each slow head is still cut at its deadline.
  for (auto& c : slow) EXPECT_TRUE(c->closed_by_server(web::HEAD_DEADLINE_MS / 1000.0 + 5.0));
  expect_ping();
}

// Bodies from `holder`, each sent but for its first byte, hold every handler thread of its device's
// share (`held`); then a request from `asker`, its body on the way: the connection it came on.
std::unique_ptr<RawConnection> hold_the_threads_then_ask(
    std::vector<std::unique_ptr<RawConnection>>& held,
    const std::function<std::unique_ptr<RawConnection>(const std::string&)>& connect, const std::string& holder,
    const std::string& asker) {
  const std::string head = "PUT /t/echo HTTP/1.1\r\nHost: 127.0.0.1:5111\r\nContent-Length: 1000000\r\n\r\n";
  for (size_t i = 0; i < web::MAX_HANDLER_THREADS_PER_ADDRESS; ++i) {
    held.push_back(connect(holder));
    EXPECT_TRUE(held.back()->send(head + "b"));
  }
  auto extra = connect(asker);
  EXPECT_TRUE(extra->send(head + std::string(4096, 'b')));
  return extra;
}

// One device on the shop's LAN (a second address in a network of the test's own) opens many
// connections of one kind and keeps each of them alive as long as the server lets it; the operator
// on this PC is served all the while, and the device keeps no more than its share.
class OneDevice : public ::testing::Test {
 protected:
  static constexpr int PORT = 5111;  // the namespace is ours alone
  static constexpr const char* DEVICE = "192.168.1.77";
  static constexpr size_t BIG_REPLY_BYTES = 1 << 20;

  void SetUp() override {
    std::string why;
    net_ = IsolatedNetwork::create({DEVICE}, &why);
    if (!net_) GTEST_SKIP() << why;
    web::load_translations(t_.app());
    mark_setup_done(t_.app());
    web::force_lan_ip(t_.app(), std::string("192.168.1.20"));
    t_.app().router.add({"PUT"}, "/t/echo", "t_echo", [](core::Request& req) {
      return core::Response::text(std::to_string(req.body.size()));
    });
    t_.app().router.add({"GET"}, "/t/big", "t_big", [](core::Request&) {
      return core::Response::text(std::string(BIG_REPLY_BYTES, 'x'));
    });
    t_.app().router.add({"GET"}, "/t/file", "t_file", [this](core::Request&) {
      return core::Response::send_file(t_.base_dir() / "big.bin", "application/octet-stream");
    });
    const int listening = net_->listen_socket(PORT);
    listening_ = ::dup(listening);  // to look at its queue while the server owns it
    ASSERT_EQ(t_.start_on(listening, PORT), PORT);
  }
  void TearDown() override {
    if (listening_ >= 0) ::close(listening_);
  }

  std::unique_ptr<RawConnection> connect_from(const std::string& addr) {
    return std::make_unique<RawConnection>(net_->client_socket(addr), PORT);
  }

  // The operator's ping and page, each on a connection of its own from this PC.
  void expect_operator_served() {
    for (const char* path : {"/api/ping", "/"}) {
      SCOPED_TRACE(path);
      auto conn = connect_from("127.0.0.1");
      ASSERT_TRUE(conn->ok());
      ASSERT_TRUE(conn->send(std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:5111\r\n\r\n"));
      auto reply = conn->reply(10.0);  // a deadline for a loaded host, not a measure of speed
      ASSERT_TRUE(reply) << "no answer while the device holds its connections";
      EXPECT_EQ(status_of(*reply), 200);
    }
  }

  std::unique_ptr<IsolatedNetwork> net_;
  int listening_ = -1;
  TestApp t_;
};

TEST_F(OneDevice, ABurstOfConnectionsIsNotDroppedAtTheDoor) {
  // The device opens as many connections as the server may hold open, from many threads at once;
  // none of them, and none of the operator's, is dropped by a full listening queue.
  const size_t files = platform::raise_open_file_limit();
  if (files < 2 * web::MAX_OPEN_CONNECTIONS + 512) GTEST_SKIP() << "this process may open only " << files << " files";
  const long dropped_before = net_->listen_overflows();
  if (dropped_before < 0) GTEST_SKIP() << "the namespace's counters cannot be read";
  tcp_info info{};
  socklen_t len = sizeof info;
  ASSERT_EQ(::getsockopt(listening_, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
  EXPECT_GE(info.tcpi_sacked, web::MAX_OPEN_CONNECTIONS) << "the listening queue holds fewer than the open connections";

  constexpr size_t SENDERS = 32;
  std::vector<int> sockets;
  for (size_t i = 0; i < web::MAX_OPEN_CONNECTIONS; ++i) sockets.push_back(net_->client_socket(DEVICE));
  std::vector<std::vector<std::unique_ptr<RawConnection>>> held(SENDERS);
  std::vector<std::thread> senders;
  std::atomic<size_t> failed{0};
  for (size_t t = 0; t < SENDERS; ++t)
    senders.emplace_back([&, t] {
      for (size_t i = t; i < sockets.size(); i += SENDERS) {
        held[t].push_back(std::make_unique<RawConnection>(sockets[i], PORT));
        if (!held[t].back()->ok()) ++failed;
      }
    });
  for (auto& t : senders) t.join();
  EXPECT_EQ(failed, 0u);
  expect_operator_served();
  EXPECT_EQ(net_->listen_overflows(), dropped_before) << "connections were dropped at the door";
}

TEST_F(OneDevice, TheOperatorIsServedWhateverTheDeviceHoldsOpen) {
  using Kind = HeldKind;
  using enum HeldKind;
  struct Case {
    const char* name;
    size_t count;
    std::vector<Kind> kinds;  // taken in turn
    size_t settles_at;        // connections the device may hold once the server has answered the rest
    size_t holds_at_least;    // of them, still open when the operator has been served
  };
  constexpr size_t THREADS = web::MAX_HANDLER_THREADS_PER_ADDRESS;
  const std::vector<Case> cases = {
      {"600 slow heads", 600, {SlowHead}, 600, 600},
      {"600 slow bodies", 600, {SlowBody}, THREADS, THREADS},
      {"600 slow readers", 600, {SlowReader}, THREADS, THREADS},
      {"600 idle keep-alive connections", 600, {IdleKeepAlive}, 600, 0},
      {"4096 of every kind", web::MAX_OPEN_CONNECTIONS, {SlowHead, SlowBody, SlowReader, IdleKeepAlive},
       web::MAX_CONNECTIONS_PER_ADDRESS, THREADS},
  };
  static_assert(web::MAX_HANDLER_THREADS_PER_ADDRESS < web::MAX_HANDLER_THREADS);
  const size_t files = platform::raise_open_file_limit();
  if (files < 2 * web::MAX_OPEN_CONNECTIONS + 512) GTEST_SKIP() << "this process may open only " << files << " files";
  {
    // The device's requests pass the gates: what holds them below is the transport alone.
    auto check = connect_from(DEVICE);
    ASSERT_TRUE(check->send("PUT /t/echo HTTP/1.1\r\nHost: 127.0.0.1:5111\r\nContent-Length: 5\r\n\r\nhello"));
    auto reply = check->reply();
    ASSERT_TRUE(reply);
    ASSERT_EQ(status_of(*reply), 200) << *reply;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<RawConnection>> conns;
    std::vector<Kind> kinds;
    for (size_t i = 0; i < c.count; ++i) {
      const Kind kind = c.kinds[i % c.kinds.size()];
      auto conn = connect_from(DEVICE);
      ASSERT_TRUE(conn->ok()) << i;
      conn->send(held_opening(kind));
      conns.push_back(std::move(conn));
      kinds.push_back(kind);
    }
    // Every half second each connection goes on as its kind does (held_step), and the connections
    // still open are counted: neither closed nor reset, a short answer that came (a 503, the idle
    // one's ping) taken first, a reader's replies left to its own pace. Only this thread touches
    // them, so a slow count never holds up a round (a connection that missed its rounds falls
    // below the server's pace and is rightly cut).
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::atomic<size_t> open{conns.size()};
    std::atomic<int> rounds{0};
    std::thread dribble([&] {
      std::unique_lock lk(mu);
      for (int round = 0; !cv.wait_for(lk, std::chrono::milliseconds(500), [&] { return stop; }); ++round) {
        size_t n = 0;
        for (size_t i = 0; i < conns.size(); ++i) {
          if (conns[i]->open_now()) held_step(*conns[i], kinds[i], round);
          if (kinds[i] != SlowReader) conns[i]->drop_some(65536);
          n += conns[i]->open_now() ? 1 : 0;
        }
        open = n;
        ++rounds;
      }
    });
    // The connections open as counted by a round that began after this call.
    auto open_count = [&] {
      const int from = rounds.load();
      eventually([&] { return rounds.load() >= from + 2; }, 30.0);
      return open.load();
    };
    // What the device may not hold is answered (503 once a head waited its time for a thread, or
    // its oldest waiting connections closed for room) ...
    const bool settled = eventually([&] { return open.load() <= c.settles_at; }, 20.0);
    // ... and the operator is served while the device holds all that it may.
    expect_operator_served();
    const size_t still_open = open_count();
    const size_t open_after = settled ? 0 : open_count();
    {
      std::lock_guard lk(mu);
      stop = true;
    }
    cv.notify_all();
    dribble.join();
    EXPECT_TRUE(settled) << open_after << " connections of the device still open";
    EXPECT_GE(still_open, c.holds_at_least * 9 / 10) << "the device was cut below its share";
  }
}

TEST_F(OneDevice, AHeadBeyondTheDevicesThreadsIsAnsweredBusyAfterItsWait) {
  // The device's bodies hold every thread of its share; one more request, its body on the way,
  // waits for a thread a second at most and is told when to come back, body or not.
  std::vector<std::unique_ptr<RawConnection>> held;
  auto extra = hold_the_threads_then_ask(held, [&](const std::string& a) { return connect_from(a); }, DEVICE, DEVICE);
  auto busy = extra->reply(10.0);
  ASSERT_TRUE(busy) << "the head was queued without end";
  EXPECT_EQ(status_of(*busy), 503);
  EXPECT_EQ(header_of(*busy, "Retry-After"), std::to_string(web::BUSY_RETRY_AFTER_S));
  EXPECT_TRUE(extra->closed_by_server(10.0));
  for (auto& c : held) EXPECT_TRUE(c->open_now()) << "a body within its share was cut";
  expect_operator_served();
}

TEST_F(OneDevice, ReadersThatTakeNothingAreCutAndTheDevicesThreadsServeAgain) {
  // Every thread of the device's share sends a file to a reader that takes nothing: each reply is
  // cut once its sends found no room for their time (or its pace ran out), and the device is
  // served again, long before the files could have gone.
  {
    std::ofstream big(t_.base_dir() / "big.bin", std::ios::binary);
    big << std::string(size_t{16} << 20, 'x');
  }
  std::vector<std::unique_ptr<RawConnection>> readers;
  for (size_t i = 0; i < web::MAX_HANDLER_THREADS_PER_ADDRESS; ++i) {
    const int fd = net_->client_socket(DEVICE);
    const int small = 4096;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    readers.push_back(std::make_unique<RawConnection>(fd, PORT));
    ASSERT_TRUE(readers.back()->send("GET /t/file HTTP/1.1\r\nHost: 127.0.0.1:5111\r\n\r\n"));
  }
  auto probe = [&] {
    auto conn = connect_from(DEVICE);
    if (!conn->send("GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:5111\r\n\r\n")) return 0;
    auto reply = conn->reply(10.0);
    return reply ? status_of(*reply) : 0;
  };
  ASSERT_TRUE(eventually([&] { return probe() == 503; }, 20.0)) << "the readers never held the device's threads";
  const double allowed_s = std::max(web::REPLY_PACE.grace_ms, web::WRITE_TIMEOUT_MS) / 1000.0 + 30.0;
  EXPECT_TRUE(eventually([&] { return probe() == 200; }, allowed_s)) << "readers that take nothing still hold every thread";
}

TEST_F(OneDevice, BodiesInMemoryAreCappedPerDeviceAndTheOperatorsStillFit) {
  // Bodies of the largest size held in memory, sent but for their last byte.
  constexpr size_t BODY = web::MAX_MEMORY_BODY_BYTES;
  // Each body's connection counts its read buffer beside it (a read of 1 MiB at most, behind what
  // is unread).
  constexpr size_t READ_BUFFER = size_t{2} << 20;
  constexpr size_t FIT = web::MEMORY_BODIES_PER_ADDRESS_BYTES / (BODY + READ_BUFFER);
  const std::string head = "PUT /t/echo HTTP/1.1\r\nHost: 127.0.0.1:5111\r\nContent-Length: " + std::to_string(BODY) + "\r\n\r\n";
  const std::string part(BODY - 1, 'b');
  std::vector<std::unique_ptr<RawConnection>> held;
  std::vector<std::thread> senders;
  for (size_t i = 0; i < FIT; ++i) {
    held.push_back(connect_from(DEVICE));
    ASSERT_TRUE(held.back()->send(head));
    senders.emplace_back([c = held.back().get(), &part] { c->send(part); });
  }
  for (auto& t : senders) t.join();
  // One more from the device finds no room: it waits briefly, then is told to come back later.
  auto extra = connect_from(DEVICE);
  ASSERT_TRUE(extra->send(head));
  auto refused = extra->reply(10.0);
  ASSERT_TRUE(refused);
  EXPECT_EQ(status_of(*refused), 503);
  EXPECT_EQ(header_of(*refused, "Retry-After"), std::to_string(web::BUSY_RETRY_AFTER_S));
  // The operator's own body of the same size goes through meanwhile.
  auto own = connect_from("127.0.0.1");
  ASSERT_TRUE(own->send(head + part + "b"));
  auto reply = own->reply(10.0);
  ASSERT_TRUE(reply);
  EXPECT_EQ(status_of(*reply), 200);
  EXPECT_EQ(body_of(*reply), std::to_string(BODY));
  // The held bodies were read all along, and end as they should.
  for (auto& c : held) {
    ASSERT_TRUE(c->send("b"));
    auto r = c->reply(10.0);
    ASSERT_TRUE(r);
    EXPECT_EQ(status_of(*r), 200);
  }
}

// One machine on the LAN with many IPv6 addresses of its network (as temporary addresses give it),
// beside a device of another network and an IPv4 one, against a server that listens for both kinds.
class OneMachineManyAddresses : public ::testing::Test {
 protected:
  static constexpr int PORT = 5111;  // the namespace is ours alone
  static constexpr const char* FIRST = "fd00:1:2:3::a";
  static constexpr const char* SECOND = "fd00:1:2:3::b";  // the same machine
  static constexpr const char* OTHER = "fd00:9:9:9::c";   // another device
  static constexpr const char* IPV4 = "192.168.1.77";     // another device

  void SetUp() override {
    std::string why;
    net_ = IsolatedNetwork::create({FIRST, SECOND, OTHER, IPV4}, &why);
    if (!net_) GTEST_SKIP() << why;
    web::load_translations(t_.app());
    mark_setup_done(t_.app());
    web::force_lan_ip(t_.app(), std::string("192.168.1.20"));
    t_.app().router.add({"PUT"}, "/t/echo", "t_echo", [](core::Request& req) {
      return core::Response::text(std::to_string(req.body.size()));
    });
    const int listening = net_->listen_socket_any(PORT);
    if (listening < 0) GTEST_SKIP() << "the namespace has no IPv6";
    ASSERT_EQ(t_.start_on(listening, PORT), PORT);
  }

  std::unique_ptr<RawConnection> connect_from(const std::string& addr) {
    return std::make_unique<RawConnection>(net_->client_socket(addr), PORT);
  }
  int echo_from(const std::string& addr) {
    auto conn = connect_from(addr);
    if (!conn->send("PUT /t/echo HTTP/1.1\r\nHost: 127.0.0.1:5111\r\nContent-Length: 5\r\n\r\nhello")) return 0;
    auto reply = conn->reply(10.0);
    return reply ? status_of(*reply) : 0;
  }

  std::unique_ptr<IsolatedNetwork> net_;
  TestApp t_;
};

TEST_F(OneMachineManyAddresses, AddressesOfOneNetworkShareOneDevicesThreads) {
  for (const char* addr : {FIRST, SECOND, OTHER, IPV4, "127.0.0.1"}) EXPECT_EQ(echo_from(addr), 200) << addr;
  // Bodies from one address hold every thread of the machine's share: a request from its other
  // address waits for one, a second at most, and is told when to come back ...
  std::vector<std::unique_ptr<RawConnection>> held;
  auto extra = hold_the_threads_then_ask(held, [&](const std::string& a) { return connect_from(a); }, FIRST, SECOND);
  auto busy = extra->reply(10.0);
  ASSERT_TRUE(busy) << "the machine's other address was given threads of its own";
  EXPECT_EQ(status_of(*busy), 503);
  EXPECT_EQ(header_of(*busy, "Retry-After"), std::to_string(web::BUSY_RETRY_AFTER_S));
  // ... while other devices, of IPv6 and of IPv4, and this PC are served.
  for (const char* addr : {OTHER, IPV4, "127.0.0.1"}) EXPECT_EQ(echo_from(addr), 200) << addr;
  for (auto& c : held) EXPECT_TRUE(c->open_now()) << "a body within its share was cut";
}

TEST(DeviceOf, IPv6AddressesAreGroupedByTheirNetwork) {
  struct Case {
    const char* address;
    const char* device;
  } cases[] = {
      {"192.168.1.77", "192.168.1.77"},
      {"fd00:1:2:3:a:b:c:d", "fd00:1:2:3::/64"},
      {"fd00:1:2:3::1", "fd00:1:2:3::/64"},
      {"2001:db8::5", "2001:db8::/64"},
      {"::ffff:192.168.1.77", "192.168.1.77"},  // an IPv4 caller on a socket of both kinds
      {"fe80::1:2", "fe80::1:2"},                // link-local: every device shares fe80::/64
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(web::device_of(c.address), c.device) << c.address;
}

TEST_F(HttpFraming, ABodyBelowItsPaceIsCutWithRequestTimeout) {
  RawConnection slow(port_);
  ASSERT_TRUE(slow.send("PUT /t/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n"));
  // A byte every fifth of a second: never a gap that a per-read time-out would see.
  std::atomic<bool> stop{false};
  std::thread dribble([&] {
    while (!stop && slow.send("b")) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  const auto start = Clock::now();
  auto reply = slow.reply(web::BODY_PACE.grace_ms / 1000.0 + 20.0);
  const auto took = Clock::now() - start;
  stop = true;
  dribble.join();
  ASSERT_TRUE(reply) << "the body was waited for past its pace";
  EXPECT_EQ(status_of(*reply), 408);
  EXPECT_EQ(header_of(*reply, "Connection"), "close");
  EXPECT_GE(took, std::chrono::milliseconds(web::BODY_PACE.grace_ms)) << "cut before its grace";
  expect_ping();
}

TEST_F(HttpFraming, ARefusedCallersFormIsWaitedForOnlyWhileTheLingerLasts) {
  // The remote-access form of a caller the gate refuses is read for the code it may bring, but a
  // form that trickles is not waited for: its answer comes once the linger is over, long before
  // the body's own pace would end it. (The ping is open to every caller, so an echo route it is.)
  RawConnection slow(port_);
  ASSERT_TRUE(slow.send("POST /t/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: 203.0.113.9\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n\r\ncode="));
  std::atomic<bool> stop{false};
  std::thread dribble([&] {
    while (!stop && slow.send("1")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  const auto start = Clock::now();
  auto reply = slow.reply(web::BODY_PACE.grace_ms / 1000.0 + 20.0);
  const auto took = Clock::now() - start;
  stop = true;
  dribble.join();
  ASSERT_TRUE(reply) << "the refused caller's form was waited for past its linger";
  EXPECT_EQ(status_of(*reply), 408);
  EXPECT_LT(took, std::chrono::milliseconds(web::BODY_PACE.grace_ms));
  EXPECT_TRUE(slow.closed_by_server(10.0));
  expect_ping();
}

TEST_F(HttpFraming, AFailurePastTheRouterIsLoggedWithItsRouteAndAnsweredAs500) {
  LogCapture log;
  RawConnection conn(port_);
  ASSERT_TRUE(conn.send("GET /t/throw/a%0Aforged HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + std::string(PING)));
  auto reply = conn.reply();
  ASSERT_TRUE(reply) << "the connection ended without an answer";
  EXPECT_EQ(status_of(*reply), 500);
  EXPECT_EQ(header_of(*reply, "Connection"), "close");
  EXPECT_TRUE(conn.closed_by_server()) << "the pipelined ping behind it is not served";
  EXPECT_TRUE(eventually([&] { return log.contains("(GET /t/throw/a\\nforged)"); })) << log.text();
  EXPECT_EQ(log.text().find("\nforged"), std::string::npos) << "the route is escaped";
  expect_ping();
}

TEST_F(HttpFraming, EndlessHeadIsRefusedAfterItsBoundAndMemoryStaysLow) {
  const uint64_t before = peak_memory_bytes();
  for (const std::string line_start : {"X-Long: ", "X-Many: 1\r\n"}) {
    SCOPED_TRACE(line_start);
    RawConnection big(port_);
    ASSERT_TRUE(big.send("GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    std::string piece;
    while (piece.size() < (1 << 20)) piece += line_start == "X-Long: " ? std::string(4096, 'a') : line_start;
    if (line_start == "X-Long: ") piece = "X-Long: " + piece;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      // Up to 400 MB, as long as the server takes it.
      for (int i = 0; i < 400 && !stop && big.send(piece); ++i) {
      }
    });
    expect_ping();
    auto answer = big.reply(10.0);
    stop = true;
    EXPECT_TRUE(big.closed_by_server(10.0));
    sender.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(status_of(*answer), 431);
  }
  EXPECT_LT(peak_memory_bytes() - before, uint64_t{64} << 20);
  expect_ping();
}

TEST_F(HttpFraming, FormTextFieldsAreCappedTogether) {
  const std::string field(9 << 20, 'a');
  std::string body;
  for (int i = 0; i < 2; ++i)
    body += "--xyz\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"\r\n\r\n" + field + "\r\n";
  body += "--xyz--\r\n";
  RawConnection c(port_);
  ASSERT_TRUE(c.send("POST /api/process HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=xyz\r\n"
                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  std::thread sender([&] { c.send(body); });
  auto answer = c.reply(10.0);
  EXPECT_TRUE(c.closed_by_server(10.0));
  sender.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(status_of(*answer), 413);
  expect_ping();
}

}  // namespace
}  // namespace tollmark::test
