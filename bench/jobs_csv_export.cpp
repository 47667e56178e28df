// The CSV export of 100000 jobs through HTTP, against `sqlite3 -csv` selecting the same rows from
// the same database file (the ratio shows what the export adds over the database's own dump).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "db_jobs_seed.hpp"
#include "e2e_bench_app.hpp"

namespace {

using namespace tollmark;

double sqlite_seconds(core::App& app) {
  const std::string cmd = "sqlite3 -csv '" + app.db.path().string() +
                          "' 'SELECT * FROM jobs ORDER BY timestamp DESC' > /dev/null";
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_JobsCsvExport(benchmark::State& state) {
  auto& app = bench::seeded_jobs().app();
  app.settings.set("onyx_root", "/srv/onyx");  // setup finished
  bench::BenchServer server(app);
  auto client = server.client();
  const double dump = sqlite_seconds(app);
  double total = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto res = client->Get("/api/jobs/export.csv", server.origin());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!res || res->status != 200) {
      state.SkipWithError("export failed");
      return;
    }
    bytes = res->body.size();
    state.SetIterationTime(s);
    total += s;
  }
  state.counters["csv_mb"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["ratio_to_sqlite3"] = dump > 0 ? total / static_cast<double>(state.iterations()) / dump : 0;
}
BENCHMARK(BM_JobsCsvExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
