// The screen table of a CMYK printer profile: 17^4 grid points through the profile to screen RGB
// and Base64 (target: under 100 ms), and the generic table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/app.hpp"
#include "designer/colour/screen_table.hpp"
#include "support/icc_profiles.hpp"

namespace {

namespace fs = std::filesystem;

struct BenchFolder {
  BenchFolder() : path(fs::temp_directory_path() / ("tollmark-bench-lut-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
    std::ofstream(path / "Printer.Icc", std::ios::binary) << tollmark::test::cmyk_output_icc("Bench printer");
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

void BM_ScreenTableOfAPrinterProfile(benchmark::State& state) {
  BenchFolder dir;
  tollmark::designer::PresetProfile profile;
  profile.record = tollmark::Json{{"id", "bench"}, {"icc", {{"file", "Printer.Icc"}, {"description", "Bench printer"}}}};
  profile.path = dir.path / "Printer.Icc";
  for (auto _ : state) {
    // A new App each time: nothing cached, the transform built too.
    state.PauseTiming();
    auto app = std::make_unique<tollmark::core::App>(tollmark::core::AppPaths{dir.path, dir.path});
    state.ResumeTiming();
    benchmark::DoNotOptimize(tollmark::designer::designer_screen_table(*app, profile));
    state.PauseTiming();
    app.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ScreenTableOfAPrinterProfile)->Unit(benchmark::kMillisecond);

void BM_GenericScreenTable(benchmark::State& state) {
  BenchFolder dir;
  tollmark::core::App app(tollmark::core::AppPaths{dir.path, dir.path});
  for (auto _ : state) benchmark::DoNotOptimize(tollmark::designer::designer_screen_table(app, std::nullopt));
}
BENCHMARK(BM_GenericScreenTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
