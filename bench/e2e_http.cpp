// HTTP throughput: requests per second of GET /api/ping and GET /api/jobs?limit=100 (100000 jobs in
// the database, once before any print is logged and once with the newest 20000 printed) with 32
// concurrent loopback clients, each on its own kept-alive connection; the 99th percentile of the
// reply times too. Beside them, the same ping on a bare cpp-httplib server (a thread per client),
// the yardstick for the transport itself.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "db_jobs_seed.hpp"
#include "e2e_bench_app.hpp"

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;

constexpr int CLIENTS = 32;

std::unique_ptr<httplib::Client> client_of(int port) {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
  c->set_read_timeout(120, 0);
  c->set_keep_alive(true);
  return c;
}

// Every client sends `per_client` requests; false when any reply is not 200. Each reply's time
// goes into `latencies` (seconds).
bool hammer(int port, const std::string& path, int per_client, std::vector<double>& latencies) {
  std::atomic<bool> ok{true};
  std::mutex mu;
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c)
    clients.emplace_back([&] {
      auto client = client_of(port);
      std::vector<double> mine;
      mine.reserve(static_cast<size_t>(per_client));
      for (int i = 0; i < per_client && ok; ++i) {
        const auto t0 = Clock::now();
        auto r = client->Get(path);
        mine.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!r || r->status != 200) ok = false;
      }
      std::lock_guard lk(mu);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  for (auto& t : clients) t.join();
  return ok;
}

void measure(benchmark::State& state, int port, const std::string& path, int per_client) {
  if (auto probe = client_of(port)->Get(path); !probe || probe->status != 200) {
    state.SkipWithError(("GET " + path + " answers " + (probe ? std::to_string(probe->status) : "nothing")).c_str());
    return;
  }
  double seconds = 0;
  int64_t requests = 0;
  std::vector<double> latencies;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!hammer(port, path, per_client, latencies)) {
      state.SkipWithError("a request failed");
      break;
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    seconds += s;
    requests += static_cast<int64_t>(CLIENTS) * per_client;
  }
  if (seconds > 0) state.counters["requests_per_s"] = static_cast<double>(requests) / seconds;
  if (!latencies.empty()) {
    const size_t at = latencies.size() * 99 / 100;
    std::nth_element(latencies.begin(), latencies.begin() + static_cast<std::ptrdiff_t>(at), latencies.end());
    state.counters["p99_ms"] = latencies[at] * 1000;
  }
}

void run(benchmark::State& state, core::App& app, const std::string& path, int per_client) {
  bench::BenchServer server(app);
  measure(state, server.port(), path, per_client);
}

void BM_Ping(benchmark::State& state) {
  bench::BenchApp b;
  b.app().settings.set("onyx_root", b.dir().string());
  run(state, b.app(), "/api/ping", 500);
}
BENCHMARK(BM_Ping)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same ping on a bare cpp-httplib server: its own parser and loop, one route, a thread for
// each client, no gates and no hooks, TCP_NODELAY on and 1000 requests per connection as ours.
void BM_PingBareHttplib(benchmark::State& state) {
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(CLIENTS + 2); };
  server.set_tcp_nodelay(true);
  // As many requests per connection as our transport serves, so that neither side reconnects.
  server.set_keep_alive_max_count(1000);
  server.Get("/api/ping", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"ok\": true}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  measure(state, port, "/api/ping", 500);
  server.stop();
  serving.join();
}
BENCHMARK(BM_PingBareHttplib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Prints logged by the printer for the newest jobs: three clean and one stopped print for each
// of the newest 20000 jobs, so that the print summaries of a page and of its artworks have rows.
void seed_prints(core::App& app) {
  auto conn = db::get_db(app);
  core::Transaction tx(conn);
  auto st = conn.prepare(
      "INSERT INTO hmi_prints (start_record_id, start_utc, duration_s, ended, job_id) VALUES (?, ?, 42.5, ?, ?)");
  int64_t record = 1;
  for (int i = bench::SEED_JOBS - 20000; i < bench::SEED_JOBS; ++i)
    for (int p = 0; p < 4; ++p) {
      st.reset();
      st.bind_all({record++, "2026-01-01T10:00:00Z", p == 3 ? "stopped" : "clean", "job" + std::to_string(i)});
      st.run();
    }
  tx.commit();
}

void BM_JobsList100(benchmark::State& state) {
  bench::SeededJobs seeded;
  if (state.range(0)) seed_prints(seeded.app());
  seeded.app().settings.set("onyx_root", "/srv/onyx");
  run(state, seeded.app(), "/api/jobs?limit=100", 20);
}
// 0: no prints logged yet; 1: the newest 20000 jobs printed.
BENCHMARK(BM_JobsList100)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
