// The app window's hot paths. GET /api/ping with 32 concurrent loopback clients on kept-alive
// connections, with the page-load hook in place (arg 1) and with its slot empty (arg 0): the
// target is no measurable difference. The installed-app lookup over a browser profile whose
// web-app database holds 50 MB of log files: the target is under 200 ms, with peak memory that does
// not grow with the files (counter rss_growth_kb).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "core/page_load_hook.hpp"
#include "e2e_bench_app.hpp"
#include "http_load.hpp"
#include "setup/app_window/app_record.hpp"

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;

constexpr int CLIENTS = 32;
constexpr int PER_CLIENT = 500;
constexpr size_t LOG_BYTES = 50u << 20;
constexpr int LOG_FILES = 5;

void BM_PingWithPageLoadHook(benchmark::State& state) {
  bench::BenchApp b;
  b.app().settings.set("onyx_root", b.dir().string());
  bench::BenchServer server(b.app());
  if (state.range(0) == 0) b.app().service<core::PageLoadHook>()->set(nullptr);
  double seconds = 0;
  int64_t requests = 0;
  for (auto _ : state) {
    auto [lat, s] = bench::hammer_path(server, "/api/ping", CLIENTS, PER_CLIENT);
    if (lat.failures) {
      state.SkipWithError("a request failed");
      break;
    }
    state.SetIterationTime(s);
    seconds += s;
    requests += static_cast<int64_t>(CLIENTS) * PER_CLIENT;
  }
  if (seconds > 0) state.counters["requests_per_s"] = static_cast<double>(requests) / seconds;
}
BENCHMARK(BM_PingWithPageLoadHook)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A log entry of the web-app database for `id` with start URL `url` (lengths below 128).
std::string entry(const std::string& id, const std::string& url) {
  std::string e = "web_apps-dt-" + id;
  e.push_back(static_cast<char>(url.size() + 4));
  e.push_back('\x0a');
  e.push_back(static_cast<char>(url.size() + 2));
  e.push_back('\x0a');
  e.push_back(static_cast<char>(url.size()));
  return e + url;
}

void BM_InstalledAppLookup(benchmark::State& state) {
  bench::BenchApp b;
  const auto profile = b.dir() / "_appwindow";
  const std::string id = "abcdefghijklmnopabcdefghijklmnop";
  std::filesystem::create_directories(profile / "Default/Web Applications/Manifest Resources" / id);
  std::filesystem::create_directories(profile / "Default/Sync Data/LevelDB");
  std::string chunk;
  while (chunk.size() < (1u << 20)) chunk += "sync-record web_apps-meta-" + std::to_string(chunk.size()) + " payload bytes ";
  for (int f = 0; f < LOG_FILES; ++f) {
    std::ofstream out(profile / "Default/Sync Data/LevelDB" / ("00000" + std::to_string(f) + ".log"), std::ios::binary);
    for (size_t written = 0; written < LOG_BYTES / LOG_FILES; written += chunk.size() + 100) {
      out << chunk << entry(id, "http://127.0.0.1:5111/");
    }
  }
  const int64_t rss_before = bench::resident_kb();
  int64_t rss_peak = rss_before;
  for (auto _ : state) {
    auto found = setup::app_id_from_database(*platform::local_file_system(), profile, "http://127.0.0.1:5111");
    if (found != id) {
      state.SkipWithError("the app was not found");
      break;
    }
    rss_peak = std::max(rss_peak, bench::resident_kb());
  }
  state.counters["rss_growth_kb"] = static_cast<double>(rss_peak - rss_before);
}
BENCHMARK(BM_InstalledAppLookup)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
