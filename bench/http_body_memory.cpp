// The server's resident memory while callers hold request bodies open, against the bounds the
// README gives: 512 slow bodies (Content-Length 100000, half of each sent, then nothing more for a
// while) under idle + 100 MiB, and 64 bodies of 16 MiB (the plain-body cap, sent but for their
// last byte) under idle + 1 GiB. Both come from this PC, which may take every handler thread and
// the whole memory budget for bodies: the worst one machine can do. The server is the program's
// transport with one route that answers the length of the body it got, so the figure is what the
// transport holds (what a route then makes of a body is the route's own benchmark). The peak is
// the largest resident size sampled every 5 ms from the first connection until the last one is
// closed; the idle figure is the resident size of the serving process before the first.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/router.hpp"
#include "loopback_socket.hpp"
#include "peak_memory.hpp"
#include "platform/system.hpp"
#include "loopback_server.hpp"
#include "web/server.hpp"

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;

constexpr size_t SLOW_BODIES = 512;
constexpr size_t SLOW_BODY_BYTES = 100000;
constexpr size_t BIG_BODIES = 64;
constexpr size_t BIG_BODY_BYTES = web::MAX_MEMORY_BODY_BYTES;
constexpr double SLOW_BOUND_MB = 100;
constexpr double BIG_BOUND_MB = 1024;
constexpr int HOLD_MS = 3000;  // how long the bodies are held open once sent

using bench::RssSampler;

using bench::connect_to;
using bench::send_all;

std::string body_head(int port, size_t length) {
  return "PUT /body HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// The transport on a free loopback port, with one route that answers the length of its body.
class BodyServer {
 public:
  BodyServer() {
    router_.add({"GET"}, "/api/ping", "ping", [](core::Request&) { return core::Response::text("ok"); });
    router_.add({"PUT"}, "/body", "body", [](core::Request& req) { return core::Response::text(std::to_string(req.body.size())); });
    server_ = std::make_unique<bench::LoopbackServer>(router_, 1024);
  }
  int port() const { return server_->port(); }

 private:
  core::Router router_;
  std::unique_ptr<bench::LoopbackServer> server_;
};

// Opens `count` connections that each send a head for `length` bytes and then `sent` of them (in
// parallel), holds them HOLD_MS, and closes them. Returns the peak resident size seen.
double hold_bodies(int port, size_t count, size_t length, size_t sent) {
  RssSampler sampler;
  const std::string head = body_head(port, length);
  const std::string body(sent, 'x');
  std::vector<int> fds(count, -1);
  std::vector<std::thread> senders;
  constexpr size_t SENDER_THREADS = 16;
  for (size_t t = 0; t < SENDER_THREADS; ++t)
    senders.emplace_back([&, t] {
      for (size_t i = t; i < count; i += SENDER_THREADS) {
        fds[i] = connect_to(port);
        if (fds[i] >= 0 && send_all(fds[i], head.data(), head.size())) send_all(fds[i], body.data(), body.size());
      }
    });
  for (auto& s : senders) s.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(HOLD_MS));
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  // The server has seen every close once it answers again.
  auto c = httplib::Client("127.0.0.1", port);
  c.Get("/api/ping");
  return sampler.finish();
}

void report(benchmark::State& state, const char* what, double idle, double peak, double bound) {
  state.counters["idle_MB"] = idle;
  state.counters["peak_MB"] = peak;
  state.counters["over_idle_MB"] = peak - idle;
  state.counters["bound_over_idle_MB"] = bound;
  state.counters["within_bound"] = peak - idle <= bound ? 1 : 0;
  std::fprintf(stderr, "%s: idle %.0f MB, peak %.0f MB: %.0f MB over idle against a bound of %.0f MB (%s)\n", what, idle,
               peak, peak - idle, bound, peak - idle <= bound ? "within" : "OVER");
}

void BM_SlowBodies(benchmark::State& state) {
  BodyServer server;
  for (auto _ : state) {
    const double idle = bench::rss_mb();
    const double peak = hold_bodies(server.port(), SLOW_BODIES, SLOW_BODY_BYTES, SLOW_BODY_BYTES / 2);
    report(state, "512 slow bodies", idle, peak, SLOW_BOUND_MB);
  }
}
BENCHMARK(BM_SlowBodies)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SixteenMebibyteBodies(benchmark::State& state) {
  BodyServer server;
  for (auto _ : state) {
    const double idle = bench::rss_mb();
    const double peak = hold_bodies(server.port(), BIG_BODIES, BIG_BODY_BYTES, BIG_BODY_BYTES - 1);
    report(state, "64 bodies of 16 MiB", idle, peak, BIG_BOUND_MB);
  }
}
BENCHMARK(BM_SixteenMebibyteBodies)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tollmark::platform::bound_malloc_arenas();  // as the program does at its start
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
