// The design editor's font catalogue over 2000 font files in a Windows font folder: the first walk,
// which reads every file (cold), and a later walk, which only looks at each file's size and time
// (warm; target: under 50 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/app.hpp"
#include "designer/colour/font_catalogue.hpp"
#include "designer/colour/font_reader.hpp"
#include "designer/colour/font_builder.hpp"
#include "util/log.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int FONT_FILES = 2000;

struct FontFolders {
  FontFolders() : base(fs::temp_directory_path() / ("tollmark-bench-fonts-" + std::to_string(::getpid()))) {
    const fs::path fonts = base / "Windows" / "Fonts";
    fs::create_directories(fonts);
    for (int i = 0; i < FONT_FILES; ++i) {
      tollmark::test::FontSpec spec;
      spec.family = "Family " + std::to_string(i / 4);
      spec.style = i % 2 ? "Bold" : "Regular";
      spec.postscript = "Family" + std::to_string(i);
      std::ofstream(fonts / ("font" + std::to_string(i) + ".ttf"), std::ios::binary) << tollmark::test::font_file(spec);
    }
    setenv("WINDIR", (base / "Windows").c_str(), 1);
    unsetenv("LOCALAPPDATA");
  }
  ~FontFolders() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  fs::path base;
};

void BM_FontCatalogue(benchmark::State& state, bool warm) {
  static FontFolders folders;
  const tollmark::core::AppPaths paths{folders.base / "program", folders.base / "program"};
  fs::create_directories(paths.base_dir);
  auto app = std::make_unique<tollmark::core::App>(paths);
  if (warm) benchmark::DoNotOptimize(tollmark::designer::designer_fonts(*app));
  for (auto _ : state) {
    if (!warm) {
      // A new App starts with an empty font cache.
      state.PauseTiming();
      app.reset();
      app = std::make_unique<tollmark::core::App>(paths);
      state.ResumeTiming();
    }
    auto fonts = tollmark::designer::designer_fonts(*app);
    if (fonts.size() != FONT_FILES) state.SkipWithError("not every font was listed");
    benchmark::DoNotOptimize(fonts);
  }
}
BENCHMARK_CAPTURE(BM_FontCatalogue, cold, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FontCatalogue, warm, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
