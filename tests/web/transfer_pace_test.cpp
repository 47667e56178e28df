// The paces of bodies and replies as real peers on loopback keep them: over a sliding window of the
// time spent waiting on the peer, with one grace a connection, and a reply's progress counted by
// what the reader took rather than by what the socket took. Slow readers also as LAN devices, from
// addresses of a network of the test's own.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/isolated_network.hpp"
#include "support/raw_connection.hpp"
#include "web/http_connection.hpp"
#include "web/lan_access.hpp"
#include "webcore_fixture.hpp"

namespace tollmark::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t LONG_REPLY_BYTES = size_t{20} << 20;
constexpr size_t LONG_REPLY_PIECE = 65536;

// What became of a long streamed reply: how much of it the server made, and whether the server
// let it go (the reply ended, whole or cut).
struct LongReply {
  std::atomic<size_t> made{0};
  std::atomic<bool> ended{false};
};

core::Response long_reply(const std::shared_ptr<LongReply>& reply) {
  auto res = core::Response::text("", "application/octet-stream");
  // The reply's state lives as long as the server holds the stream.
  struct Made {
    std::shared_ptr<LongReply> reply;
    ~Made() { reply->ended = true; }
  };
  auto made = std::make_shared<Made>();
  made->reply = reply;
  res.stream = [made](std::string& out) {
    out.assign(LONG_REPLY_PIECE, 'r');
    return (made->reply->made += LONG_REPLY_PIECE) < LONG_REPLY_BYTES;
  };
  return res;
}

// The long replies of readers that read at once, each its own: GET /t/long/<n>.
using LongReplies = std::array<std::shared_ptr<LongReply>, 4>;
LongReplies new_long_replies() {
  return {std::make_shared<LongReply>(), std::make_shared<LongReply>(), std::make_shared<LongReply>(), std::make_shared<LongReply>()};
}
void add_long_replies(core::App& a, const LongReplies& replies) {
  a.router.add({"GET"}, "/t/long/<int:n>", "t_long_n",
               [replies](core::Request& req) { return long_reply(replies.at(static_cast<size_t>(std::stoi(req.params.at("n"))))); });
}

// A connection that reads `bytes_per_s` of what comes, in tenths of a second, until told to stop.
class PacedReader {
 public:
  enum class Buffers { Tablet, SystemDefault };
  // `unconnected_fd`: a socket of the caller's choice (a LAN device's), or -1 for one of this PC.
  PacedReader(int port, size_t bytes_per_s, Buffers buffers = Buffers::Tablet, int unconnected_fd = -1) : bytes_per_s_(bytes_per_s) {
    const int fd = unconnected_fd >= 0 ? unconnected_fd : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A receive buffer as a tablet's, so that what the server has sent waits mostly on its own
    // side, and segments as a Wi-Fi link carries them (loopback's are 64 KiB, so that its peer
    // would tell of room only every 64 KiB read). With the system's defaults the reader's
    // system tells of room in large steps, long apart for a slow reader.
    if (buffers == Buffers::Tablet) {
      const int small = 65536, segment = 1448;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    }
    conn_ = std::make_unique<RawConnection>(fd, port);
  }
  ~PacedReader() { stop(); }
  PacedReader(const PacedReader&) = delete;
  PacedReader& operator=(const PacedReader&) = delete;
  RawConnection& conn() { return *conn_; }
  void start() {
    thread_ = std::thread([this] {
      while (!stop_) {
        got_ += conn_->drop_some(bytes_per_s_ / 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  void set_pace(size_t bytes_per_s) { bytes_per_s_ = bytes_per_s; }
  size_t got() const { return got_; }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::unique_ptr<RawConnection> conn_;
  std::atomic<size_t> bytes_per_s_;
  std::atomic<size_t> got_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Readers with the system's default buffers, all at once, each on its own connection (`socket_for`
// gives reader i its unconnected socket, or -1 for one of this PC): their systems tell of room
// only in large steps, so the reply's progress comes in bursts long apart. Those above the reply's
// floor keep their replies for as long as they read; one below is cut.
void expect_readers_above_the_floor_kept(int port, const LongReplies& replies, const std::function<int(size_t)>& socket_for) {
  struct Case {
    size_t bytes_per_s;
    bool kept;
  };
  const std::vector<Case> cases = {{2048, true}, {4096, true}, {512, false}};
  constexpr double WATCH_S = 120;
  ASSERT_LE(cases.size(), replies.size());
  std::vector<std::unique_ptr<PacedReader>> readers;
  for (size_t i = 0; i < cases.size(); ++i) {
    readers.push_back(std::make_unique<PacedReader>(port, cases[i].bytes_per_s, PacedReader::Buffers::SystemDefault, socket_for(i)));
    ASSERT_TRUE(readers.back()->conn().ok());
    ASSERT_TRUE(readers.back()->conn().send("GET /t/long/" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    readers.back()->start();
  }
  const auto start = Clock::now();
  auto ended_where = [&](bool kept) {
    for (size_t i = 0; i < cases.size(); ++i)
      if (cases[i].kept == kept && replies[i]->ended) return true;
    return false;
  };
  auto all_cut = [&] {
    for (size_t i = 0; i < cases.size(); ++i)
      if (!cases[i].kept && !replies[i]->ended) return false;
    return true;
  };
  // The readers below the floor are cut first; then the rest of the time is watched for a kept
  // reply's end.
  EXPECT_TRUE(eventually(all_cut, WATCH_S));
  const double left_s = WATCH_S - std::chrono::duration<double>(Clock::now() - start).count();
  eventually([&] { return ended_where(true); }, std::max(0.0, left_s));
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(replies[i]->ended.load(), !cases[i].kept)
        << "the reader at " << cases[i].bytes_per_s << " bytes a second got " << readers[i]->got() << " bytes; its reply "
        << (replies[i]->ended ? "was cut" : "went on");
}

class TransferPace : public WebcoreTest {
 protected:
  void prepare(core::App& a) override {
    a.router.add({"PUT"}, "/t/echo", "t_echo", [](core::Request& req) { return core::Response::text(std::to_string(req.body.size())); });
    a.router.add({"GET"}, "/t/long", "t_long", [this](core::Request&) { return long_reply(long_reply_); });
    add_long_replies(a, replies_);
  }

  std::shared_ptr<LongReply> long_reply_ = std::make_shared<LongReply>();
  LongReplies replies_ = new_long_replies();
};

// The same server in a network of the test's own, its readers LAN devices.
class LanTransferPace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    net_ = IsolatedNetwork::create(LAN_READERS, &why);
    if (!net_) GTEST_SKIP() << why;
    web::load_translations(t_.app());
    mark_setup_done(t_.app());
    web::force_lan_ip(t_.app(), std::string("192.168.1.20"));
    add_long_replies(t_.app(), replies_);
    ASSERT_EQ(t_.start_on(net_->listen_socket(LAN_PORT), LAN_PORT), LAN_PORT);
  }

  static constexpr int LAN_PORT = 5111;  // the namespace is ours alone
  inline static const std::vector<std::string> LAN_READERS = {"192.168.1.81", "192.168.1.82", "192.168.1.83"};
  std::unique_ptr<IsolatedNetwork> net_;
  TestApp t_;
  LongReplies replies_ = new_long_replies();
};

TEST_F(TransferPace, ABodyThatCameFastThenTricklesIsCutWithinTheWindow) {
  // Half of a large body at once, then a byte a second: never a gap that a read time-out would
  // see, and by an average since the start hours of credit.
  RawConnection conn(port_);
  const size_t half = size_t{8} << 20;
  ASSERT_TRUE(conn.send("PUT /t/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(2 * half) + "\r\n\r\n" +
                        std::string(half, 'b')));
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop && conn.send("b")) std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  auto reply = conn.reply((web::BODY_PACE.grace_ms + web::BODY_PACE.window_ms) / 1000.0 + 20.0);
  stop = true;
  trickle.join();
  ASSERT_TRUE(reply) << "the trickle was waited for on the credit of its first half";
  EXPECT_EQ(status_of(*reply), 408);
}

TEST_F(TransferPace, TheGraceIsOncePerConnection) {
  // The first request's body takes most of the grace, a byte at a time; the next one on the same
  // connection trickles as well and finds no grace of its own.
  RawConnection conn(port_);
  const int slow_bytes = web::BODY_PACE.grace_ms / 1000 - 2;
  ASSERT_TRUE(conn.send("PUT /t/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(slow_bytes) + "\r\n\r\n"));
  for (int i = 0; i < slow_bytes; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(conn.send("b"));
  }
  auto first = conn.reply(10.0);
  ASSERT_TRUE(first);
  ASSERT_EQ(status_of(*first), 200) << *first;
  ASSERT_TRUE(conn.send("PUT /t/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n"));
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop && conn.send("b")) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  const auto start = Clock::now();
  auto second = conn.reply((web::BODY_PACE.grace_ms + web::BODY_PACE.window_ms) / 1000.0 + 20.0);
  const auto took = Clock::now() - start;
  stop = true;
  trickle.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(status_of(*second), 408);
  EXPECT_LT(took, std::chrono::milliseconds(web::BODY_PACE.grace_ms)) << "the second request had a grace of its own";
}

TEST_F(TransferPace, ASteadySlowReaderKeepsItsReplyAndOneThatStopsIsCut) {
  // A reader at 16 KiB/s, well above the pace: it takes a long reply for as long as it reads,
  // however long the socket's send buffer waits before it signals room.
  constexpr size_t STEADY = 16384;
  PacedReader reader(port_, STEADY);
  ASSERT_TRUE(reader.conn().ok());
  ASSERT_TRUE(reader.conn().send("GET /t/long HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  reader.start();
  // Twenty seconds of reading: longer than any wait for room the server grants.
  const size_t read_for = STEADY * 20;
  ASSERT_TRUE(eventually([&] { return reader.got() >= read_for || long_reply_->ended; }, 60.0));
  EXPECT_FALSE(long_reply_->ended) << "the reply was cut after " << reader.got() << " bytes read at 16 KiB/s";
  EXPECT_GE(reader.got(), read_for);
  // Now it reads 100 bytes a second: the reply is cut within the window, or once no round of
  // the reader's system has come for as long as a send waits. The round the reader was in when it
  // slowed down may still come within one such wait, so the cut may take two.
  reader.set_pace(100);
  EXPECT_TRUE(eventually([&] { return long_reply_->ended.load(); },
                         (web::REPLY_PACE.grace_ms + std::max(web::REPLY_PACE.window_ms, 2 * web::WRITE_TIMEOUT_MS)) / 1000.0 + 20.0))
      << "a reader at 100 bytes a second still holds its reply";
  EXPECT_LT(long_reply_->made, LONG_REPLY_BYTES);
}


TEST_F(TransferPace, ReadersAboveTheFloorKeepTheirRepliesWithTheSystemsBuffersAndOneBelowIsCut) {
  expect_readers_above_the_floor_kept(port_, replies_, [](size_t) { return -1; });
}

TEST_F(LanTransferPace, ReadersAboveTheFloorKeepTheirRepliesWithTheSystemsBuffersAndOneBelowIsCut) {
  expect_readers_above_the_floor_kept(LAN_PORT, replies_, [&](size_t i) { return net_->client_socket(LAN_READERS.at(i)); });
}

}  // namespace
}  // namespace tollmark::test
