// Ripped file to printer folder: from the moment a ripped file is whole in the RIP's output folder
// to its copy in the printer's part folder, matched by its rip token, its header read and its job
// recorded. The watcher's settling time is left out: each file is handed to the processing step the
// watcher calls once a file has settled. Median over 50 files; and a 300 MB ripped file against a
// `cp` of it into the printer folder plus a `sha256sum` of it (two processes), run alternately.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/connection.hpp"
#include "e2e_bench_app.hpp"
#include "rip/ripped/isi_process.hpp"
#include "support/isi_writer.cpp"  // NOLINT(bugprone-suspicious-include): the ripped-file writer
#include "big_isi.hpp"
#include "platform/process.hpp"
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

// A sent job of the bench preset waiting for its ripped file; answers the ripped file's name (the
// artwork's name, then the job's rip token).
std::string add_waiting_job(bench::BenchApp& b, const std::string& stem, int i) {
  const std::string id = "bench-" + stem + std::to_string(i);
  const std::string token = "tm" + stem + std::to_string(i);
  db::get_db(b.app()).execute(
      "INSERT INTO jobs (id, timestamp, filename, preset_name, category, resolution, rip_token, status) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {id, util::now_local(), stem + " " + std::to_string(i) + ".pdf", "Mugs", "Mugs", "998x750", token, "ok"});
  return stem + "_" + std::to_string(i) + "__" + token + ".isi";
}

// Hands a whole ripped file of the output folder to the processing step; answers its seconds.
double timed_processing(bench::BenchApp& b, benchmark::State& state, const std::string& fname, const fs::path& ripped) {
  const auto t0 = Clock::now();
  rip::IsiTickContext tick;
  const auto r = rip::process_isi(b.app(), tick, fname, ripped);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  state.SetIterationTime(s);
  if (r.outcome != rip::IsiProcessOutcome::Handled) state.SkipWithError("the ripped file was not handled");
  return s;
}

void BM_RippedFileToPrinterFolder(benchmark::State& state) {
  bench::BenchApp b;
  const test::IsiSpec spec = ripped_spec();
  std::vector<double> times;
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string fname = add_waiting_job(b, "Art", i);
    const fs::path ripped = b.output() / fname;
    test::write_isi(ripped, spec);
    ++i;
    state.ResumeTiming();

    times.push_back(timed_processing(b, state, fname, ripped));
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

void BM_LargeRippedFileToPrinterFolder(benchmark::State& state) {
  bench::BenchApp b;
  test::IsiSpec spec = bench::big_isi_spec(300ull << 20);
  spec.hdpi = 998;
  spec.vdpi = 750;
  spec.ink_ml = {{"Black", "41.2"}, {"Cyan", "38.9"}, {"White", "77.0"}, {"Total", "157.1"}};
  spec.max_drops = {{"Black", "3"}, {"Cyan", "3"}, {"White", "2"}, {"Clear", "1"}};
  const fs::path parked = b.dir() / "parked.isi";  // where the file waits between runs
  test::write_isi(parked, spec);
  const fs::path reference_copy = b.printer() / "reference-copy.isi";
  std::vector<double> ratios;
  double ours_total = 0, reference_total = 0;
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The reference: cp into the printer folder, then sha256sum, as two processes.
    const auto r0 = Clock::now();
    const auto cp = platform::run_command({"cp", parked.string(), reference_copy.string()});
    const auto sum = platform::run_command({"sha256sum", parked.string()});
    const double reference_s = std::chrono::duration<double>(Clock::now() - r0).count();
    std::error_code ec;
    fs::remove(reference_copy, ec);
    if (cp.exit_code != 0 || sum.exit_code != 0) state.SkipWithError("cp or sha256sum failed");
    const std::string fname = add_waiting_job(b, "Big", i);
    const fs::path ripped = b.output() / fname;
    fs::rename(parked, ripped);
    ++i;
    state.ResumeTiming();

    const double s = timed_processing(b, state, fname, ripped);

    state.PauseTiming();
    ours_total += s;
    reference_total += reference_s;
    if (reference_s > 0) ratios.push_back(s / reference_s);
    // Park the published file again for the next run.
    for (const auto& e : fs::directory_iterator(b.printer(), ec))
      if (e.path().extension() == ".isi") fs::rename(e.path(), parked, ec);
    for (const auto& e : fs::directory_iterator(b.output(), ec))
      if (e.path().extension() == ".isi") fs::rename(e.path(), parked, ec);
    if (!fs::exists(parked)) state.SkipWithError("the published file was not found");
    state.ResumeTiming();
  }
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    state.counters["x_reference_median"] = ratios[ratios.size() / 2];
    state.counters["x_reference"] = reference_total > 0 ? ours_total / reference_total : 0;
    state.counters["reference_ms"] = reference_total / static_cast<double>(ratios.size()) * 1000.0;
  }
}
BENCHMARK(BM_LargeRippedFileToPrinterFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
