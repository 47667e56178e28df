// What one connection's read buffer holds while it waits: after a large body it keeps only the
// bytes of the next request that came with it, and a body that pauses waits without its buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "web/http_connection.hpp"
#include "web/request_parser.hpp"

namespace tollmark::web {
namespace {

constexpr size_t BODY_BYTES = 4u << 20;
constexpr size_t SMALL_BUFFER_BYTES = 65536;

// A connection whose peer sent `head` and a body of BODY_BYTES, which it has read: `peer` is the
// other end, still open.
struct ReadBody {
  int peer = -1;
  std::unique_ptr<HttpConnection> conn;
  explicit ReadBody(const std::string& after) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer = fds[1];
    conn = std::make_unique<HttpConnection>(fds[0], PeerAddress{"127.0.0.1", 1});
    const std::string sent = "PUT /t HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(BODY_BYTES) + "\r\n\r\n" +
                             std::string(BODY_BYTES, 'b') + after;
    std::thread sender([&] {
      for (size_t off = 0; off < sent.size();) {
        const ssize_t n = ::send(peer, sent.data() + off, sent.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
    });
    size_t head = 0;
    EXPECT_EQ(conn->read_head(MAX_HEAD_BYTES, HttpConnection::Clock::now() + std::chrono::seconds(5), head), HttpConnection::Head::Whole);
    conn->consume(head);
    conn->begin_pace(BODY_PACE);
    for (size_t got = 0; got < BODY_BYTES;) {
      if (conn->unread().empty()) {
        EXPECT_EQ(conn->read_body_bytes(5000, 1u << 20), HttpConnection::Read::Ok);
      }
      const size_t n = std::min(conn->unread().size(), BODY_BYTES - got);
      conn->consume(n);
      got += n;
    }
    sender.join();
  }
  ~ReadBody() { ::close(peer); }
};

TEST(HttpConnectionBuffer, AWaitingConnectionKeepsOnlyWhatIsUnread) {
  for (const std::string after : {"", "G", "GET /next HTTP/1.1\r\nHo"}) {
    SCOPED_TRACE(after);
    ReadBody r(after);
    // The body's reads grew the buffer; the next request's first bytes may have come with it.
    if (r.conn->unread().size() < after.size()) r.conn->read_more(1000);
    ASSERT_EQ(r.conn->unread(), after);
    r.conn->release_buffer();
    EXPECT_EQ(r.conn->unread(), after);
    EXPECT_LE(r.conn->buffer_bytes(), SMALL_BUFFER_BYTES);
  }
}

TEST(HttpConnectionBuffer, ABodyThatPausesWaitsWithoutItsBuffer) {
  ReadBody r("");
  ASSERT_GT(r.conn->buffer_bytes(), SMALL_BUFFER_BYTES) << "a fast body reads in large pieces";
  // Nothing more comes: the wait ends at its gap, the buffer given back meanwhile.
  EXPECT_EQ(r.conn->read_body_bytes(500, 1u << 20), HttpConnection::Read::TimedOut);
  EXPECT_LE(r.conn->buffer_bytes(), SMALL_BUFFER_BYTES);
  // More bytes are still read as usual.
  ASSERT_EQ(::send(r.peer, "more", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(r.conn->read_body_bytes(5000, 1u << 20), HttpConnection::Read::Ok);
  EXPECT_EQ(r.conn->unread(), "more");
}

}  // namespace
}  // namespace tollmark::web
