// GET /api/versions/top over 100000 jobs (7000 artworks in versions, in one part or across eight;
// or every job a version of one artwork, one family of one part),
// one request at a time on a kept-alive connection: after a live job's notes were changed through
// the program (the figure), after a live job moved to another family, and again with nothing
// changed in between (its kept reply). The first request of the process, which reads the whole
// table and works out every file name's family key, is shown apart.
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

// One request cycle as the user meets it: the notes of a live job changed through the program
// (PUT /api/jobs/<id>/notes with a new text each time), then the top list. Run with the jobs in one
// part (a shop that prints one product) and over eight parts. Besides: the request after a commit
// that changes a live job's file name (its family is grouped again), the reply kept when nothing
// changed, and how the resident size grows over the cycles.
void BM_VersionsTop(benchmark::State& state) {
  bench::SeededJobs seeded(bench::SEED_JOBS, static_cast<int>(state.range(0)),
                           state.range(1) > 0 ? static_cast<int>(state.range(1)) : bench::SEED_ARTWORKS);
  seeded.app().settings.set("onyx_root", "/srv/onyx");
  bench::BenchServer server(seeded.app());
  auto client = server.client();
  auto timed_get = [&client]() {
    const auto t0 = Clock::now();
    auto r = client->Get("/api/versions/top?limit=20");
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return r && r->status == 200 ? s : -1.0;
  };
  // job1 is live (every fiftieth job, job0 among them, is removed).
  const std::string live_job = "job1";
  const double before_mb = bench::rss_mb();
  const double first = timed_get();
  // What the kept families and rows hold (the family-key memo included).
  const double kept_mb = bench::rss_mb() - before_mb;
  const double cycles_from_mb = bench::rss_mb();
  std::vector<double> fresh, renamed, kept;
  int n = 0;
  bool failed = first < 0;
  for (auto _ : state) {
    ++n;
    auto put = client->Put("/api/jobs/" + live_job + "/notes", server.origin(),
                           "{\"notes\": \"note " + std::to_string(n) + "\"}", "application/json");
    const double f = timed_get();
    // A change that moves the job between families: its file name, to another artwork and back.
    db::get_db(seeded.app())
        .execute("UPDATE jobs SET filename = CASE WHEN filename LIKE 'Moved%' THEN ? "
                 "ELSE 'Moved artwork_v3.pdf' END WHERE id = ?",
                 {seeded.filename(1), live_job});
    const double r = timed_get();
    const double k = timed_get();
    if (!put || put->status != 200 || f < 0 || r < 0 || k < 0) {
      failed = true;
      break;
    }
    fresh.push_back(f);
    renamed.push_back(r);
    kept.push_back(k);
    state.SetIterationTime(f);
  }
  if (failed) {
    state.SkipWithError("PUT notes or GET /api/versions/top failed");
    return;
  }
  state.counters["first_ms"] = first * 1e3;
  state.counters["kept_rss_mb"] = kept_mb;
  state.counters["cycles_rss_growth_mb"] = bench::rss_mb() - cycles_from_mb;
  state.counters["after_notes_median_ms"] = median(fresh) * 1e3;
  state.counters["after_rename_median_ms"] = median(renamed) * 1e3;
  state.counters["kept_median_ms"] = median(kept) * 1e3;
}
// Arguments: parts, artworks (0: the usual 7000).
BENCHMARK(BM_VersionsTop)->ArgNames({"parts", "artworks"})->Args({1, 0})->Args({8, 0})->Args({1, 1})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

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
