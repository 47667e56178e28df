// Reading a large ripped file's header and counting its drop levels, against reading the same file
// with `cat > /dev/null` (warm cache), run alternately. Reports the ratio and the process's peak
// memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "isi/ink_correction.hpp"
#include "isi/isi_header.hpp"
#include "platform/file_system.hpp"
#include "peak_memory.hpp"
// The test ISI writer is a single source file without test-framework dependencies.
#include "support/isi_writer.cpp"  // NOLINT(bugprone-suspicious-include)
#include "big_isi.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tollmark;

constexpr uint64_t TARGET_BYTES = 300ull << 20;  // size of the ripped file measured

const fs::path& big_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / "tollmark-bench-300mb.isi";
    test::IsiSpec s = bench::big_isi_spec(TARGET_BYTES);
    s.max_drops = {{"Black", "3"}, {"Cyan", "3"}, {"White", "2"}, {"Clear", "1"}};
    test::write_isi(p, s);
    std::atexit([] { std::error_code e; fs::remove(fs::temp_directory_path() / "tollmark-bench-300mb.isi", e); });
    return p;
  }();
  return path;
}

double cat_seconds() {
  const std::string cmd = "cat '" + big_file().string() + "' > /dev/null";
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_CatDevNull(benchmark::State& state) {
  cat_seconds();  // warm the cache
  for (auto _ : state) state.SetIterationTime(cat_seconds());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(big_file())));
}
BENCHMARK(BM_CatDevNull)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HeaderAndBinaryCorrections(benchmark::State& state) {
  const auto& profile = isi::profile_row("zond");
  const double bytes = static_cast<double>(fs::file_size(big_file()));
  cat_seconds();  // warm the cache
  double total = 0, cat_total = 0;
  std::vector<double> ratios;  // cat's time over ours, per pair of runs
  for (auto _ : state) {
    const double cat_s = cat_seconds();  // the reference, run alternately with each measured run
    cat_total += cat_s;
    const auto t0 = std::chrono::steady_clock::now();
    auto header = isi::parse_isi_header(*platform::local_file_system(), big_file(), profile);
    auto factors = isi::compute_binary_corrections(isi::raster_facts(big_file(), *header), header->max_drop_sizes, profile);
    benchmark::DoNotOptimize(factors);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
    if (s > 0) ratios.push_back(cat_s / s);
  }
  const auto n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  // Throughputs in GB/s (10^9 bytes), and ours as a multiple of cat's: the median of the pairs
  // (robust against a busy moment of the machine) and the ratio of the totals.
  state.counters["cat_GBps"] = cat_total > 0 ? bytes * n / cat_total / 1e9 : 0;
  state.counters["count_GBps"] = total > 0 ? bytes * n / total / 1e9 : 0;
  std::sort(ratios.begin(), ratios.end());
  state.counters["x_cat_median"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  state.counters["x_cat"] = total > 0 ? cat_total / total : 0;
  state.counters["peak_rss_mb"] = bench::peak_rss_mb();
}
BENCHMARK(BM_HeaderAndBinaryCorrections)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace

BENCHMARK_MAIN();
