// The settings document's serialised form, a full save (file and mirror, each synced) and a
// reload with migration, over a document with 300 preset records; and this PC's ping while the
// settings are saved to a disk that takes 500 ms for every sync (the target: p99 under 50 ms, for
// the ping and for a read of the settings).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/settings_load.hpp"
#include "e2e_bench_app.hpp"
#include "support/held_sync_file_system.hpp"
#include "core/app.hpp"
#include "settings/settings_defaults.hpp"
#include "settings/settings_store.hpp"
#include "util/log.hpp"

namespace {

namespace fs = std::filesystem;

tollmark::Json large_document() {
  tollmark::Json cfg = tollmark::settings::default_config();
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
  for (auto _ : state) benchmark::DoNotOptimize(tollmark::settings::config_json(cfg));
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
    tollmark::app::load_config(app);
    benchmark::DoNotOptimize(app.settings.snapshot());
  }
}
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMillisecond);

constexpr auto SLOW_SYNC = std::chrono::milliseconds(500);
constexpr int SLOW_SAVES = 20;
constexpr auto PING_PAUSE = std::chrono::milliseconds(20);

// 20 saves through PUT /api/settings (each syncs the file, its folder, the mirror and its folder)
// while this PC calls every 20 ms on a connection of its own, in turn the ping and the settings
// (which reads the document).
void BM_PingDuringSlowSettingsSaves(benchmark::State& state) {
  BenchFolder dir;
  auto disk = std::make_shared<tollmark::test::HeldSyncFileSystem>();
  tollmark::core::App app(tollmark::core::AppPaths{dir.path, dir.path}, disk);
  if (!tollmark::log::configured()) tollmark::log::setup_logging(dir.path, false);
  tollmark::Json doc = large_document();
  doc["onyx_root"] = dir.path.string();  // setup done: the settings route answers
  app.settings.replace(std::move(doc));
  tollmark::bench::BenchServer server(app);
  disk->slow_syncs(app.settings.path().filename().string(), SLOW_SYNC);
  const auto p99 = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
  };
  double ping_p99 = 0, read_p99 = 0, worst = 0, save_s = 0;
  size_t calls = 0;
  int failed = 0;
  for (auto _ : state) {
    std::atomic<bool> saving{true};
    const auto started = std::chrono::steady_clock::now();
    std::thread saver([&] {
      auto c = server.client();
      for (int i = 0; i < SLOW_SAVES; ++i) {
        auto r = c->Put("/api/settings", server.origin(), "{\"alert_volume\": " + std::to_string(10 + i) + "}", "application/json");
        if (!r || r->status != 200) ++failed;
      }
      saving = false;
    });
    std::vector<double> pings, reads;
    auto c = server.client();
    for (bool ping = true; saving; ping = !ping) {
      const auto t0 = std::chrono::steady_clock::now();
      auto r = c->Get(ping ? "/api/ping" : "/api/settings");
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      (ping ? pings : reads).push_back(took);
      worst = std::max(worst, took);
      if (!r || r->status != 200) ++failed;
      std::this_thread::sleep_for(PING_PAUSE);
    }
    saver.join();
    save_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / SLOW_SAVES;
    calls = pings.size() + reads.size();
    ping_p99 = p99(pings);
    read_p99 = p99(reads);
  }
  state.counters["ping_p99_ms"] = ping_p99 * 1000;
  state.counters["settings_p99_ms"] = read_p99 * 1000;
  state.counters["max_ms"] = worst * 1000;
  state.counters["calls"] = static_cast<double>(calls);
  state.counters["save_s"] = save_s;
  state.counters["failed"] = failed;
}
BENCHMARK(BM_PingDuringSlowSettingsSaves)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
