// A long reply to a slow but steady reader, as a tablet on weak Wi-Fi takes it: a 20 MB reply read
// at a steady pace (64 KiB/s and 16 KiB/s), the reader with a receive buffer of 64 KiB and Wi-Fi's
// segments. The server is the program's transport with one route that streams the reply. Prints,
// for each pace, the bytes the reader got, whether the reply came whole and how long it took. The
// target: both get every byte. (A reader below the pace is cut on the server's side, which such a
// reader sees only once it has read what the server had already sent: the test TransferPace looks
// at the server's side.)
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/router.hpp"
#include "loopback_server.hpp"
#include "web/server.hpp"

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;

constexpr size_t REPLY_BYTES = 20000000;
constexpr size_t PIECE_BYTES = 65536;
constexpr int READ_EVERY_MS = 100;
constexpr int RECEIVE_BUFFER = 65536;
constexpr int WIFI_SEGMENT = 1448;

// The transport on a free loopback port, with one route that streams REPLY_BYTES.
class ReplyServer {
 public:
  ReplyServer() {
    router_.add({"GET"}, "/long", "long", [](core::Request&) {
      auto res = core::Response::text("", "application/octet-stream");
      auto left = std::make_shared<size_t>(REPLY_BYTES);
      res.stream = [left](std::string& out) {
        out.assign(std::min(*left, PIECE_BYTES), 'r');
        *left -= out.size();
        return *left > 0;
      };
      return res;
    });
    server_ = std::make_unique<bench::LoopbackServer>(router_, 16);
  }
  int port() const { return server_->port(); }

 private:
  core::Router router_;
  std::unique_ptr<bench::LoopbackServer> server_;
};

// Reads the reply at `bytes_per_s` until the server ends the connection; the bytes read (head and
// chunk framing included).
size_t read_at(int port, size_t bytes_per_s) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &RECEIVE_BUFFER, sizeof RECEIVE_BUFFER);
  ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &WIFI_SEGMENT, sizeof WIFI_SEGMENT);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  size_t got = 0;
  const std::string request = "GET /long HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::string buf(bytes_per_s * READ_EVERY_MS / 1000 + 1, '\0');
    for (;;) {
      const auto next = Clock::now() + std::chrono::milliseconds(READ_EVERY_MS);
      size_t step = 0;
      bool ended = false;
      while (step < buf.size()) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size() - step, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended = true;
        if (n <= 0) break;
        step += static_cast<size_t>(n);
      }
      got += step;
      if (ended) break;
      std::this_thread::sleep_until(next);
    }
  }
  ::close(fd);
  return got;
}

void BM_SlowReader(benchmark::State& state) {
  const auto pace = static_cast<size_t>(state.range(0));
  ReplyServer server;
  size_t got = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    got = read_at(server.port(), pace);
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
  }
  const bool whole = got > REPLY_BYTES;  // the body and its head and framing
  state.counters["bytes_read"] = static_cast<double>(got);
  state.counters["whole"] = whole ? 1 : 0;
  std::printf("reader at %zu bytes/s: %zu bytes in %.0f s, %s\n", pace, got, seconds, whole ? "whole" : "cut");
}
BENCHMARK(BM_SlowReader)->Arg(65536)->Arg(16384)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
