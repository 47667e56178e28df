// The HTTP edge under hostile and careless clients, through raw sockets against a served App: deep
// JSON, redirects off the server, declared and short bodies, pipelining, control characters that
// would reach the log. After each, the server still answers.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"
#include "support/raw_connection.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "web/server.hpp"
#include "webcore_fixture.hpp"

namespace tollmark::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* REMOTE_CODE = "remote-code-123";

class HostileClients : public WebcoreTest {
 protected:
  void prepare(core::App& a) override { a.settings.set("remote_access_token", REMOTE_CODE); }

  void expect_ping() {
    auto r = client()->Get("/api/ping");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
};

// A caller's body nested past its bound is refused by that bound (413 naming it), however deep:
// never taken for no JSON, which a lenient route would read as an empty body.
TEST_F(HostileClients, DeeplyNestedJsonBodyIsRefusedByItsBound) {
  for (size_t depth : {size_t{500000}, size_t{513}, util::JSON_CALLER_MAX_DEPTH + 1}) {
    SCOPED_TRACE(depth);
    const std::string body = std::string(depth, '[') + std::string(depth, ']');
    auto r = client()->Put("/api/language", body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    const Json answer = Json::parse(r->body);
    EXPECT_TRUE(answer.contains("error"));
    EXPECT_EQ(answer.value("code", ""), "json_too_large");
    EXPECT_EQ(answer.value("limit", ""), "json_nesting");
    expect_ping();
  }
}

TEST_F(HostileClients, RemoteAccessGrantNeverRedirectsOffThisServer) {
  struct Case {
    std::string target;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"//evil.example.com/", "/"},
      {"/\\evil.example.com/", "/"},
      {"/%2F%2Fevil.example.com/", "/"},
      {"/%5Cevil.example.com/", "/"},
      {"///evil.example.com/", "/"},
      {"/jobs", "/jobs?page=2"},
      {"/static/a%20b.css", "/static/a%20b.css?page=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.send("GET " + c.target + "?ra=" + REMOTE_CODE + "&page=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          "X-Forwarded-For: 203.0.113.9\r\n\r\n"));
    auto reply = conn.reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(status_of(*reply), 302);
    EXPECT_EQ(header_of(*reply, "Location"), c.location);
  }
  // The code page posts the code back to the address asked for: never to another host.
  RawConnection conn(port_);
  ASSERT_TRUE(conn.send("GET //evil.example.com/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: 203.0.113.9\r\n\r\n"));
  auto page = conn.reply();
  ASSERT_TRUE(page);
  EXPECT_EQ(status_of(*page), 401);
  EXPECT_NE(page->find("action=\"/\""), std::string::npos);
  EXPECT_EQ(page->find("evil.example.com"), std::string::npos);
  expect_ping();
}

TEST_F(HostileClients, DeclaredOversizeBodyIsRefusedFromTheHeaders) {
  struct Case {
    const char* name;
    std::string head;
  };
  const std::vector<Case> cases = {
      {"json", "PUT /api/language HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               "Content-Length: 10737418240\r\n\r\n"},
      {"upload", "POST /api/process HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 "Content-Type: multipart/form-data; boundary=xyz\r\nContent-Length: 524288001\r\n\r\n"},
      {"upload asking to continue", "POST /api/process HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                                    "Content-Type: multipart/form-data; boundary=xyz\r\nContent-Length: 524288001\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.send(c.head + "{\"language\": \"en\"}"));
    const auto start = Clock::now();
    auto reply = conn.reply();
    ASSERT_TRUE(reply);
    // The read time-out is 5 s: the answer comes from the headers, long before it.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(status_of(*reply), 413);
    EXPECT_TRUE(Json::parse(body_of(*reply)).contains("error"));
    EXPECT_EQ(header_of(*reply, "Connection"), "close");
    EXPECT_TRUE(conn.closed_by_server());
  }
  expect_ping();
}

TEST_F(HostileClients, ChunkedBodyIsCutOffAtTheCap) {
  RawConnection conn(port_);
  ASSERT_TRUE(conn.send("PUT /api/language HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n"));
  // A client that would send 64 MiB; the server stops reading after 16 MiB.
  std::thread sender([&conn] {
    const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
    for (int i = 0; i < 64 && conn.send(chunk); ++i) {
    }
  });
  auto reply = conn.reply(30.0);
  EXPECT_TRUE(conn.closed_by_server(10.0));  // which also ends the sender
  sender.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(status_of(*reply), 413);
  EXPECT_TRUE(Json::parse(body_of(*reply)).contains("error"));
  expect_ping();
}

TEST_F(HostileClients, BodyShorterThanDeclaredIsABadRequest) {
  const std::string language = app().settings.get_text("language");
  RawConnection conn(port_);
  ASSERT_TRUE(conn.send("PUT /api/language HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: 100\r\n\r\n{\"language\": \"de\"}"));
  conn.end_sending();
  auto reply = conn.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(status_of(*reply), 400);
  EXPECT_TRUE(Json::parse(body_of(*reply)).contains("error"));
  EXPECT_EQ(app().settings.get_text("language"), language);
  expect_ping();
}

TEST_F(HostileClients, PipelinedRequestsAreAllAnsweredInOrder) {
  RawConnection conn(port_);
  std::string burst;
  for (int i = 0; i < 100; ++i)
    burst += "GET " + std::string(i % 2 ? "/api/ping" : "/api/nothing-" + std::to_string(i)) +
             " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(conn.send(burst));
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    auto reply = conn.reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(status_of(*reply), i % 2 ? 200 : 404);
    EXPECT_NE(header_of(*reply, "Connection"), "close");
  }
  // The same connection still serves requests one by one.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(conn.send("GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    auto reply = conn.reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(status_of(*reply), 200);
  }
  expect_ping();
}

TEST_F(HostileClients, ControlCharactersFromARequestNeverReachTheLog) {
  LogCapture log;
  // Control characters in a field value are refused by the parser (RFC 9110 5.5) before any gate
  // could log the value.
  RawConnection conn(port_);
  ASSERT_TRUE(conn.send("GET /api/ping HTTP/1.1\r\nHost: evil.example\rforged\x1b[2Jline.com\r\n\r\n"));
  auto reply = conn.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(status_of(*reply), 400);
  // What the gates log of a request is escaped: a percent-encoded control character in the target
  // of a refused request stays one line.
  RawConnection gate(port_);
  ASSERT_TRUE(gate.send("GET http://evil.example%0d%1b/api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  auto refused = gate.reply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(status_of(*refused), 421);
  const std::string text = log.text();
  EXPECT_NE(text.find("Refused a request for host 'evil.example%0d%1b' from"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  expect_ping();
}

}  // namespace
}  // namespace tollmark::test
