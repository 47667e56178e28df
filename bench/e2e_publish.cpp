// Ripped file to printer folder: from the moment a ripped file is whole in the RIP's output folder
// to its copy in the printer's part folder, matched by its rip token, its header read and its job
// recorded. The watcher's settling time is left out: each file is handed to the processing step the
// watcher calls once a file has settled. Median over 50 files.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/connection.hpp"
#include "e2e_bench_app.hpp"
#include "rip/ripped/isi_process.hpp"
#include "support/isi_writer.cpp"  // NOLINT(bugprone-suspicious-include): the ripped-file writer
#include "util/time.hpp"

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int FILES = 50;

test::IsiSpec ripped_spec() {
  test::IsiSpec s;
  s.hdots = 2000;  // a 2 x 1 inch artwork at 998 x 750 dpi
  s.vdots = 750;
  s.hdpi = 998;
  s.vdpi = 750;
  s.ink_ml = {{"Black", "0.012"}, {"White", "0.020"}, {"Total", "0.032"}};
  s.level = [](size_t plane, int64_t row, int64_t col) {
    return (plane == 0 || plane == 4) && (row + col) % 3 == 0 ? 2 : 0;
  };
  return s;
}

void BM_RippedFileToPrinterFolder(benchmark::State& state) {
  bench::BenchApp b;
  const test::IsiSpec spec = ripped_spec();
  std::vector<double> times;
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = "bench" + std::to_string(i);
    const std::string token = "tmbench" + std::to_string(i);
    db::get_db(b.app()).execute(
        "INSERT INTO jobs (id, timestamp, filename, preset_name, category, resolution, rip_token, status) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {id, util::now_local(), "Art " + std::to_string(i) + ".pdf", "Mugs", "Mugs", "998x750", token, "ok"});
    const std::string fname = "Art_" + std::to_string(i) + "__" + token + ".isi";
    const fs::path ripped = b.output() / fname;
    test::write_isi(ripped, spec);
    ++i;
    state.ResumeTiming();

    const auto t0 = Clock::now();
    rip::IsiTickContext tick;
    const auto r = rip::process_isi(b.app(), tick, fname, ripped);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    times.push_back(s);
    if (r.outcome != rip::IsiProcessOutcome::Handled) state.SkipWithError("the ripped file was not handled");
  }
  size_t published = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(b.printer(), ec)) published += e.is_regular_file() ? 1 : 0;
  if (published != times.size()) state.SkipWithError("not every ripped file reached the printer folder");
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2] * 1000.0;
    state.counters["max_ms"] = times.back() * 1000.0;
  }
}
BENCHMARK(BM_RippedFileToPrinterFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(FILES);

}  // namespace

BENCHMARK_MAIN();
