// The CSV export of 100000 jobs through HTTP, against `sqlite3 -csv` selecting the same rows from
// the same database file (the ratio shows what the export adds over the database's own dump): once
// every column, once only the job columns the export's records are made from. The sides alternate;
// the figures are medians. The process's peak resident memory is shown with
// 20000 and with 100000 jobs exported (flat: the export reads and sends 1000 jobs at a time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "db_jobs_seed.hpp"
#include "e2e_bench_app.hpp"
#include "jobs/history/job_csv_export.hpp"
#include "peak_memory.hpp"

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `sqlite3 -csv` printing `columns` of every job, newest first.
double sqlite_seconds(core::App& app, const std::string& columns) {
  const std::string cmd = "sqlite3 -csv '" + app.db.path().string() + "' 'SELECT " + columns +
                          " FROM jobs ORDER BY timestamp DESC' > /dev/null";
  const auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void run_export(benchmark::State& state, bench::SeededJobs& seeded) {
  auto& app = seeded.app();
  app.settings.set("onyx_root", "/srv/onyx");  // setup finished
  bench::BenchServer server(app);
  auto client = server.client();
  std::string own_columns;
  for (const auto& c : jobs::csv_export_job_columns()) own_columns += (own_columns.empty() ? "" : ", ") + c;
  std::vector<double> ours, dump, dump_own;
  size_t bytes = 0;
  for (auto _ : state) {
    const double d = sqlite_seconds(app, "*");
    const double d_own = sqlite_seconds(app, own_columns);
    const auto t0 = Clock::now();
    // The body is counted and thrown away as it comes, so that only the server's memory shows.
    size_t got = 0;
    auto res = client->Get("/api/jobs/export.csv", server.origin(), [&got](const char*, size_t n) {
      got += n;
      return true;
    });
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!res || res->status != 200 || d < 0 || d_own < 0) {
      state.SkipWithError("export or sqlite3 failed");
      return;
    }
    bytes = got;
    state.SetIterationTime(s);
    ours.push_back(s);
    dump.push_back(d);
    dump_own.push_back(d_own);
  }
  state.counters["csv_mb"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["export_median_ms"] = median(ours) * 1e3;
  state.counters["sqlite3_median_ms"] = median(dump) * 1e3;
  state.counters["ratio_to_sqlite3"] = median(dump) > 0 ? median(ours) / median(dump) : 0;
  state.counters["sqlite3_own_columns_median_ms"] = median(dump_own) * 1e3;
  state.counters["ratio_to_sqlite3_own_columns"] = median(dump_own) > 0 ? median(ours) / median(dump_own) : 0;
  state.counters["peak_rss_mb"] = bench::peak_rss_mb();
}

// A smaller history first, so that the peak memory of the larger one shows any growth.
void BM_JobsCsvExport20k(benchmark::State& state) {
  bench::SeededJobs seeded(20000);
  run_export(state, seeded);
}
BENCHMARK(BM_JobsCsvExport20k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_JobsCsvExport(benchmark::State& state) { run_export(state, bench::seeded_jobs()); }
BENCHMARK(BM_JobsCsvExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
