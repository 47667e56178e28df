// GET /api/versions/top over 100000 jobs (7000 artworks in versions across eight parts), one
// request at a time on a kept-alive connection: after a commit that changes one job row (the
// figure: the kept families are brought up to date from that row), and again with nothing changed
// in between (its kept reply). The first request of the process, which reads the whole table and
// works out every file name's family key, is shown apart.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "db_jobs_seed.hpp"
#include "jobs/part_routes/artwork_versions.hpp"
#include "e2e_bench_app.hpp"
#include "peak_memory.hpp"

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_VersionsTop(benchmark::State& state) {
  bench::SeededJobs seeded;
  seeded.app().settings.set("onyx_root", "/srv/onyx");
  bench::BenchServer server(seeded.app());
  auto client = server.client();
  auto timed_get = [&client]() {
    const auto t0 = Clock::now();
    auto r = client->Get("/api/versions/top?limit=20");
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return r && r->status == 200 ? s : -1.0;
  };
  const double before_mb = bench::rss_mb();
  const double first = timed_get();
  // What the kept families and rows hold (the family-key memo included).
  const double kept_mb = bench::rss_mb() - before_mb;
  std::vector<double> fresh, kept;
  for (auto _ : state) {
    // A commit that changes one job row (its notes, to one text and back): its part is grouped again.
    db::get_db(seeded.app())
        .execute("UPDATE jobs SET notes = CASE WHEN notes = 'touched' THEN '' ELSE 'touched' END "
                 "WHERE rowid = (SELECT MIN(rowid) FROM jobs)");
    const double f = timed_get();
    const double k = timed_get();
    if (first < 0 || f < 0 || k < 0) {
      state.SkipWithError("GET /api/versions/top failed");
      break;
    }
    fresh.push_back(f);
    kept.push_back(k);
    state.SetIterationTime(f);
  }
  state.counters["first_ms"] = first * 1e3;
  state.counters["kept_rss_mb"] = kept_mb;
  state.counters["fresh_median_ms"] = median(fresh) * 1e3;
  state.counters["kept_median_ms"] = median(kept) * 1e3;
}
BENCHMARK(BM_VersionsTop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// The grouping alone, over rows already read.
void BM_TopFamiliesGrouping(benchmark::State& state) {
  bench::SeededJobs seeded;
  Json jobs = Json::array();
  {
    auto conn = db::get_db(seeded.app());
    for (auto& r : conn.query("SELECT id, timestamp, filename, category, source_path, original_path FROM jobs "
                              "WHERE (removed_at IS NULL OR removed_at = '') AND adopted = 0"))
      jobs.push_back(std::move(r));
  }
  for (auto _ : state) benchmark::DoNotOptimize(jobs::top_artwork_families(seeded.app(), jobs, 20));
}
BENCHMARK(BM_TopFamiliesGrouping)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
