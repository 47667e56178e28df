// The job list (limit 100, decorated) over 100000 jobs and 400000 artifacts.
#include <benchmark/benchmark.h>

#include "db_jobs_seed.hpp"
#include "parts/job_lists.hpp"

namespace {

// Times the list without search, category or printer set, as the baseline for the two variants
// below. Seeding happens ahead of the loop and is not counted.
void BM_DbGetJobs100(benchmark::State& state) {
  auto& app = tollmark::bench::seeded_jobs().app();
  tollmark::parts::JobListQuery q;
  q.limit = 100;
  for (auto _ : state) benchmark::DoNotOptimize(tollmark::parts::db_get_jobs(app, q));
}
BENCHMARK(BM_DbGetJobs100)->Unit(benchmark::kMillisecond);

void BM_DbGetJobs100Search(benchmark::State& state) {
  auto& app = tollmark::bench::seeded_jobs().app();
  tollmark::parts::JobListQuery q;
  q.limit = 100;
  // 111 seeded artworks have this text in their file name: 12, 120 to 129 and 1200 to 1299.
  // Tumblers are those with number % 8 == 2, which leaves 14 of them, 122 and 1202 among them.
  q.search = "Artwork 12";
  q.category = "Tumblers";
  for (auto _ : state) benchmark::DoNotOptimize(tollmark::parts::db_get_jobs(app, q));
}
BENCHMARK(BM_DbGetJobs100Search)->Unit(benchmark::kMillisecond);

void BM_DbGetJobs100Self(benchmark::State& state) {
  auto& app = tollmark::bench::seeded_jobs().app();
  tollmark::parts::JobListQuery q;
  q.limit = 100;
  q.printer = "self";
  for (auto _ : state) benchmark::DoNotOptimize(tollmark::parts::db_get_jobs(app, q));
}
BENCHMARK(BM_DbGetJobs100Self)->Unit(benchmark::kMillisecond);

// What one connection costs (every reader opens its own).
void BM_OpenConnection(benchmark::State& state) {
  auto& app = tollmark::bench::seeded_jobs().app();
  for (auto _ : state) {
    // Opened inside the loop on purpose: each pass pays for the open, a one-row query and the
    // close when conn goes out of scope.
    auto conn = tollmark::db::get_db(app);
    benchmark::DoNotOptimize(conn.scalar("SELECT 1 FROM jobs LIMIT 1"));
  }
}
BENCHMARK(BM_OpenConnection)->Unit(benchmark::kMicrosecond);

// The bare statement of the default list, without decoration.
void BM_SelectJobsOnly(benchmark::State& state) {
  auto& app = tollmark::bench::seeded_jobs().app();
  for (auto _ : state) {
    // Also opens its own connection per pass, so compare it with BM_OpenConnection to see the
    // statement's share.
    auto conn = tollmark::db::get_db(app);
    benchmark::DoNotOptimize(conn.query(
        "SELECT * FROM jobs WHERE (removed_at IS NULL OR removed_at = '') AND adopted = 0 "
        "ORDER BY timestamp DESC LIMIT 100"));
  }
}
BENCHMARK(BM_SelectJobsOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
