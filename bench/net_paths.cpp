// The path rules and the probe's cached reads, which run on every watcher poll and folder check.
#include <benchmark/benchmark.h>

#include "core/app.hpp"
#include "net/folder_probe.hpp"
#include "net/net_paths.hpp"
#include <cstdlib>
#include <filesystem>

namespace {

// DoNotOptimize keeps the otherwise unused result alive, so the compiler cannot drop the call
// being timed.
void BM_PathIsRemoteUnc(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tollmark::net::path_is_remote("\\\\HMI-PC\\Parts\\Mugs\\Part_A.isi"));
}
BENCHMARK(BM_PathIsRemoteUnc);

void BM_PathIsRemoteDrive(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tollmark::net::path_is_remote("D:\\Onyx\\Output\\Part_A.isi"));
}
BENCHMARK(BM_PathIsRemoteDrive);

void BM_UncHost(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tollmark::net::unc_host("\\\\HMI-PC\\Parts\\Mugs\\Part_A.isi"));
}
BENCHMARK(BM_UncHost);

void BM_ProbeStateCached(benchmark::State& state) {
  // mkdtemp writes the generated name over the X's, so the template has to be a writable array,
  // not a string literal.
  char tmpl[] = "/tmp/tollmark-bench-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(tmpl);
  tollmark::core::App app(tollmark::core::AppPaths{dir, dir});
  tollmark::net::FolderProbe probe(app);
  // Notes Part0 to Part49 before the timed loop, so the lookup of Part25 asks for a folder already
  // noted among 50.
  for (int i = 0; i < 50; ++i) probe.note_success("\\\\HMI-PC\\Parts\\Part" + std::to_string(i));
  for (auto _ : state) benchmark::DoNotOptimize(probe.state("\\\\HMI-PC\\Parts\\Part25"));
  // With an error_code, a failed removal does not throw out of the benchmark.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ProbeStateCached);

}  // namespace

BENCHMARK_MAIN();
