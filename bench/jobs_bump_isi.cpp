// Moving a three-page job to the top of a printer folder that holds 5000 other files: one folder
// listing and one time query per entry, then three re-stamps.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "db/artifacts.hpp"
#include "db/schema.hpp"
#include "e2e_bench_app.hpp"
#include "rip/part_files/isi_to_top.hpp"

namespace {

using namespace tollmark;

void BM_BumpInFolderOf5000(benchmark::State& state) {
  bench::BenchApp b;
  const auto folder = b.printer();
  for (int i = 0; i < 5000; ++i) std::ofstream(folder / ("Other " + std::to_string(i) + ".isi")) << "isi";
  Json pages = Json::array();
  for (int p = 1; p <= 3; ++p) {
    const auto path = folder / ("Mug_pg" + std::to_string(p) + ".isi");
    std::ofstream(path) << "page";
    pages.push_back(path.string());
  }
  {
    auto conn = db::get_db(b.app());
    conn.execute(
        "INSERT INTO jobs (id, timestamp, filename, category, status, split_isi_paths) VALUES (?, ?, ?, ?, ?, ?)",
        {"bench", db::now_ts(), "Mug.pdf", "Mugs", "ok", pages.dump()});
  }
  const Json job = *db::db_get_job(b.app(), "bench");
  for (auto _ : state) {
    auto stamped = rip::stamp_job_isi_to_top(b.app(), job);
    if (stamped.size() != 3) {
      state.SkipWithError("the job's pages were not all stamped");
      break;
    }
    benchmark::DoNotOptimize(stamped);
  }
}
BENCHMARK(BM_BumpInFolderOf5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
