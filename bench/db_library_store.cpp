// Storing a 200 MB file in the file library (digest + copy), against `sha256sum` + `cp` of the same
// file on the same disk. The counter ratio_vs_sha256sum_cp is library time / reference time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

#include "core/app.hpp"
#include "db/file_library.hpp"
#include "platform/process.hpp"
#include "db_bench_dir.hpp"

namespace {

namespace fs = std::filesystem;
constexpr size_t FILE_BYTES = 200u * 1024u * 1024u;

// Writes 200 blocks of 1 MiB. The generator's state x carries on from block to block, so the
// blocks are not copies of one another, and the fixed start value gives the same file on every
// run.
fs::path make_source(const fs::path& dir) {
  fs::path p = dir / "big.pdf";
  std::ofstream out(p, std::ios::binary);
  std::string block(1 << 20, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < FILE_BYTES / block.size(); ++i) {
    for (auto& c : block) {
      x = x * 1103515245u + 12345u;
      // Takes the top byte, since the low bits of such a generator repeat after short periods.
      c = static_cast<char>(x >> 24);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return p;
}

double reference_seconds(const fs::path& src, const fs::path& dst) {
  auto t0 = std::chrono::steady_clock::now();
  tollmark::platform::run_command({"sha256sum", src.string()});
  tollmark::platform::run_command({"cp", src.string(), dst.string()});
  // The clock is read before the copy is removed, so the figure holds the two commands, their
  // process starts included, and not the clean-up.
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  fs::remove(dst);
  return s;
}

void BM_LibraryStore200MB(benchmark::State& state) {
  tollmark::bench::BenchDir dir;
  fs::path src = make_source(dir.path());
  double ref = 0, ours = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new program folder per pass keeps library_put from finding the file already stored by an
    // earlier one.
    fs::path base = dir.path() / ("app" + std::to_string(n));
    fs::create_directories(base);
    tollmark::core::App app({base, base});
    ref += reference_seconds(src, dir.path() / "copy.pdf");
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(tollmark::db::library_put(app, src.string(), "big.pdf"));
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    fs::remove_all(base);
    ++n;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_BYTES));
  // Both sums cover the same passes, so no averaging is needed: 1.5 s against 1.0 s gives 1.5, and
  // above 1 the library is slower.
  state.counters["ratio_vs_sha256sum_cp"] = ref > 0 ? ours / ref : 0;
}
BENCHMARK(BM_LibraryStore200MB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
