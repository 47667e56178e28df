// The settings document's serialised form, a full save (file and mirror, each synced) and a
// reload with migration, over a document with 300 preset records.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "app/settings_load.hpp"
#include "core/app.hpp"
#include "settings/settings_defaults.hpp"
#include "settings/settings_store.hpp"
#include "util/log.hpp"

namespace {

namespace fs = std::filesystem;

tollmark::Json large_document() {
  tollmark::Json cfg = tollmark::web::default_config();
  for (int i = 0; i < 300; ++i) {
    cfg["presets"].push_back({{"id", "p" + std::to_string(i)},
                              {"name", "Becher 624x600 Gl\xC3\xA4nzend " + std::to_string(i)},
                              {"resolution", "624x600"},
                              {"folder", "D:/Onyx/Presets/Cups_" + std::to_string(i)},
                              {"assigned_categories", tollmark::Json::array({"Cups", "Mugs"})},
                              {"hidden", false}});
  }
  return cfg;
}

struct BenchFolder {
  BenchFolder() : path(fs::temp_directory_path() / ("tollmark-bench-settings-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

void BM_SettingsJson(benchmark::State& state) {
  const tollmark::Json cfg = large_document();
  for (auto _ : state) benchmark::DoNotOptimize(tollmark::web::config_json(cfg));
}
BENCHMARK(BM_SettingsJson)->Unit(benchmark::kMicrosecond);

void BM_SettingsSave(benchmark::State& state) {
  BenchFolder dir;
  tollmark::core::App app(tollmark::core::AppPaths{dir.path, dir.path});
  app.settings.replace(large_document());
  for (auto _ : state) benchmark::DoNotOptimize(app.settings.save());
}
BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMillisecond);

void BM_SettingsLoad(benchmark::State& state) {
  BenchFolder dir;
  {
    tollmark::core::App app(tollmark::core::AppPaths{dir.path, dir.path});
    app.settings.replace(large_document());
    app.settings.save();
  }
  for (auto _ : state) {
    tollmark::core::App app(tollmark::core::AppPaths{dir.path, dir.path});
    tollmark::web::load_config(app);
    benchmark::DoNotOptimize(app.settings.snapshot());
  }
}
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
