// The preset folder scan over a RIP root of 300 preset folders (each with Info/Default.Set), merged
// with the records of an earlier scan: the work the preset watcher does when a folder appears.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "db_bench_dir.hpp"
#include "platform/file_system.hpp"
#include "rip/presets/onyx_presets.hpp"

namespace {

namespace fs = std::filesystem;

void BM_ScanPresetRoot300(benchmark::State& state) {
  tollmark::bench::BenchDir dir;
  fs::path root = dir.path() / "Input" / "KORVA Zond Series";
  const char* res[] = {"624x600", "780x900", "998x750", "1247x1200"};
  for (int i = 0; i < 300; ++i) {
    fs::path p = root / ("Profile " + std::to_string(i / 4) + "_" + res[i % 4]);
    fs::create_directories(p / "Info");
    std::ofstream(p / "Info" / "Default.Set") << "PrintDev {\"Zond\"}\nPrintMode {\"" << res[i % 4] << "\"}\n";
  }
  tollmark::rip::Translate t = [](const std::string& k) { return k; };
  tollmark::Json known = tollmark::rip::scan_onyx_presets(*tollmark::platform::local_file_system(), root.string(), tollmark::Json::array(), {}, t);
  for (auto _ : state) {
    auto out = tollmark::rip::scan_onyx_presets(*tollmark::platform::local_file_system(), root.string(), known, {}, t);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ScanPresetRoot300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
