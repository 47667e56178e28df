// The operator's ping and page while one LAN device holds as many connections as the server may
// hold open, of every kind: slow heads, slow bodies, slow readers and idle keep-alive ones, each
// kept going as the server lets it. The device sends from an address of a network namespace of the
// benchmark's own (no privileges needed; no traffic leaves the machine); the operator from this
// PC, each probe on a new connection. Prints the slowest probe of each kind (the target: under
// 1 s in every probe) and the connections the namespace's listening queue dropped while the device
// held its connections (the target: none).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_bench_app.hpp"
#include "platform/system.hpp"
#include "support/held_connections.hpp"
#include "support/isolated_network.hpp"
#include "support/raw_connection.hpp"
#include "web/lan_access.hpp"
#include "web/server.hpp"

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;

constexpr int PORT = 5111;  // the namespace is ours alone
constexpr const char* DEVICE = "192.168.1.77";
constexpr size_t DEVICE_CONNECTIONS = web::MAX_OPEN_CONNECTIONS;
constexpr int PROBES = 100;           // of each kind
constexpr int PROBE_PAUSE_MS = 50;    // between two probes
constexpr double PROBE_TIMEOUT_S = 10;
constexpr double TARGET_S = 1.0;

void BM_OperatorProbesUnderOneDevice(benchmark::State& state) {
  if (platform::raise_open_file_limit() < 2 * DEVICE_CONNECTIONS + 512) {
    state.SkipWithError("this process may not open enough files");
    return;
  }
  std::string why;
  auto net = test::IsolatedNetwork::create({DEVICE}, &why);
  if (!net) {
    state.SkipWithError(why.c_str());
    return;
  }
  bench::BenchApp b;
  web::force_lan_ip(b.app(), std::string("192.168.1.20"));
  b.app().router.add({"PUT"}, "/t/echo", "t_echo", [](core::Request& req) { return core::Response::text(std::to_string(req.body.size())); });
  b.app().router.add({"GET"}, "/t/big", "t_big", [](core::Request&) { return core::Response::text(std::string(size_t{1} << 20, 'x')); });
  bench::BenchServer server(b.app(), net->listen_socket(PORT), PORT);

  double worst_ping = 0, worst_page = 0;
  long dropped = 0;
  int failed = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<test::RawConnection>> conns;
    std::vector<test::HeldKind> kinds;
    const long dropped_before = net->listen_overflows();
    for (size_t i = 0; i < DEVICE_CONNECTIONS; ++i) {
      const test::HeldKind kind = test::HELD_KINDS[i % std::size(test::HELD_KINDS)];
      auto c = std::make_unique<test::RawConnection>(net->client_socket(DEVICE), PORT);
      c->send(test::held_opening(kind));
      conns.push_back(std::move(c));
      kinds.push_back(kind);
    }
    // Each connection goes on as its kind does, twice a second (held_step); what comes is taken.
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::thread dribble([&] {
      std::unique_lock lk(mu);
      for (int round = 0; !cv.wait_for(lk, std::chrono::milliseconds(500), [&] { return stop; }); ++round)
        for (size_t i = 0; i < conns.size(); ++i) {
          if (!conns[i]->open_now()) continue;
          test::held_step(*conns[i], kinds[i], round);
          if (kinds[i] != test::HeldKind::SlowReader) conns[i]->drop_some(65536);
        }
    });
    for (int i = 0; i < PROBES; ++i)
      for (const char* path : {"/api/ping", "/"}) {
        const auto t0 = Clock::now();
        test::RawConnection probe(net->client_socket("127.0.0.1"), PORT);
        const bool sent = probe.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:5111\r\n\r\n");
        const auto reply = sent ? probe.reply(PROBE_TIMEOUT_S) : std::nullopt;
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!reply || test::status_of(*reply) != 200) ++failed;
        double& worst = path[1] == 'a' ? worst_ping : worst_page;
        worst = std::max(worst, s);
        std::this_thread::sleep_for(std::chrono::milliseconds(PROBE_PAUSE_MS));
      }
    dropped += net->listen_overflows() - dropped_before;
    {
      std::lock_guard lk(mu);
      stop = true;
    }
    cv.notify_all();
    dribble.join();
  }
  state.counters["slowest_ping_s"] = worst_ping;
  state.counters["slowest_page_s"] = worst_page;
  state.counters["failed_probes"] = failed;
  state.counters["dropped_at_the_door"] = static_cast<double>(dropped);
  std::printf("operator probes with one device holding %zu connections: slowest ping %.3f s, slowest page %.3f s "
              "(target under %.1f s), %d failed, %ld connections dropped by the listening queue\n",
              DEVICE_CONNECTIONS, worst_ping, worst_page, TARGET_S, failed, dropped);
}
BENCHMARK(BM_OperatorProbesUnderOneDevice)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
