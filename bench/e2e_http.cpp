// HTTP throughput: requests per second of GET /api/ping and GET /api/jobs?limit=100 (100000 jobs in
// the database, once before any print is logged and once with the newest 20000 printed) with 32
// concurrent loopback clients, each on its own kept-alive connection.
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

// Prints logged by the printer for the newest jobs: three clean and one stopped print for each
// of the newest 20000 jobs, so that the print summaries of a page and of its artworks have rows.
void seed_prints(core::App& app) {
  auto conn = db::get_db(app);
  db::Transaction tx(conn);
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
