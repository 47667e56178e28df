// GET /api/versions/top over 100000 jobs (7000 artworks in versions across eight parts), one
// request at a time on a kept-alive connection.
#include <benchmark/benchmark.h>

#include "db_jobs_seed.hpp"
#include "jobs/part_routes/artwork_versions.hpp"
#include "e2e_bench_app.hpp"

namespace {

using namespace tollmark;

void BM_VersionsTop(benchmark::State& state) {
  bench::SeededJobs seeded;
  seeded.app().settings.set("onyx_root", "/srv/onyx");
  bench::BenchServer server(seeded.app());
  auto client = server.client();
  for (auto _ : state) {
    auto r = client->Get("/api/versions/top?limit=20");
    if (!r || r->status != 200) {
      state.SkipWithError("GET /api/versions/top failed");
      break;
    }
    benchmark::DoNotOptimize(r->body);
  }
}
BENCHMARK(BM_VersionsTop)->Unit(benchmark::kMillisecond)->Iterations(5);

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
