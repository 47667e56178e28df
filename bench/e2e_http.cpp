// HTTP throughput: requests per second of GET /api/ping and GET /api/jobs?limit=100 (100000 jobs in
// the database) with 32 concurrent loopback clients, each on its own kept-alive connection.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "db_jobs_seed.hpp"
#include "e2e_bench_app.hpp"

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;

constexpr int CLIENTS = 32;

// Every client sends `per_client` requests; false when any reply is not 200.
bool hammer(const bench::BenchServer& server, const std::string& path, int per_client) {
  std::atomic<bool> ok{true};
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c)
    clients.emplace_back([&] {
      auto client = server.client();
      for (int i = 0; i < per_client && ok; ++i) {
        auto r = client->Get(path);
        if (!r || r->status != 200) ok = false;
      }
    });
  for (auto& t : clients) t.join();
  return ok;
}

void run(benchmark::State& state, core::App& app, const std::string& path, int per_client) {
  bench::BenchServer server(app);
  if (auto probe = server.client()->Get(path); !probe || probe->status != 200) {
    state.SkipWithError(("GET " + path + " answers " + (probe ? std::to_string(probe->status) : "nothing")).c_str());
    return;
  }
  double seconds = 0;
  int64_t requests = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!hammer(server, path, per_client)) {
      state.SkipWithError("a request failed");
      break;
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    seconds += s;
    requests += static_cast<int64_t>(CLIENTS) * per_client;
  }
  if (seconds > 0) state.counters["requests_per_s"] = static_cast<double>(requests) / seconds;
}

void BM_Ping(benchmark::State& state) {
  bench::BenchApp b;
  b.app().settings.set("onyx_root", b.dir().string());
  run(state, b.app(), "/api/ping", 500);
}
BENCHMARK(BM_Ping)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_JobsList100(benchmark::State& state) {
  bench::SeededJobs seeded;
  seeded.app().settings.set("onyx_root", "/srv/onyx");
  run(state, seeded.app(), "/api/jobs?limit=100", 20);
}
BENCHMARK(BM_JobsList100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
