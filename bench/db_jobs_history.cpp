// The job history page by artwork over 100000 jobs and 400000 artifacts.
#include <benchmark/benchmark.h>

#include "db_jobs_seed.hpp"
#include "jobs/history/job_history.hpp"

namespace {

// The first use of seeded_jobs() builds the whole database, so it is fetched ahead of the loop to
// keep that out of the timing.
void BM_DbJobHistoryPage(benchmark::State& state) {
  auto& app = tollmark::bench::seeded_jobs().app();
  tollmark::jobs::JobHistoryQuery q;
  for (auto _ : state) benchmark::DoNotOptimize(tollmark::jobs::db_job_history_page(app, q));
}
BENCHMARK(BM_DbJobHistoryPage)->Unit(benchmark::kMillisecond);

void BM_DbJobHistoryPagePartSelf(benchmark::State& state) {
  auto& app = tollmark::bench::seeded_jobs().app();
  tollmark::jobs::JobHistoryQuery q;
  // Mugs are the artworks whose number divides by 8: 875 of the 7000, so about one seeded job in
  // eight.
  q.part = "Mugs";
  q.printer = "self";
  q.max_rips = 200;
  for (auto _ : state) benchmark::DoNotOptimize(tollmark::jobs::db_job_history_page(app, q));
}
BENCHMARK(BM_DbJobHistoryPagePartSelf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
