// One site-pulse build over 100000 jobs and four 5 MB log files (the main log and its rotated
// copies). Target: under 2 s; the peak memory (max_rss_mb) does not grow with the log files, which
// are read line by line.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>

#include "db_jobs_seed.hpp"
#include "setup/telemetry/pulse_content.hpp"
#include "util/time.hpp"

namespace {

void write_logs(const std::filesystem::path& dir) {
  const double now = tollmark::util::now_epoch();
  const char* names[] = {"tollmark.log", "tollmark.log.1", "tollmark.log.2", "tollmark.log.3"};
  for (int f = 0; f < 4; ++f) {
    std::ofstream out(dir / names[f], std::ios::binary | std::ios::trunc);
    size_t written = 0;
    for (int i = 0; written < 5 * 1024 * 1024; ++i) {
      std::string line = tollmark::util::format_local(now - f * 43200 - i) + (i % 50 ? "  INFO    " : "  ERROR   ") +
                         "Publish queue: copied part file number " + std::to_string(i) + " into the printer folder\n";
      out << line;
      written += line.size();
    }
  }
}

void BM_PulseBuild(benchmark::State& state) {
  auto& seeded = tollmark::bench::seeded_jobs();
  static bool logs = (write_logs(seeded.dir()), true);
  (void)logs;
  for (auto _ : state) benchmark::DoNotOptimize(tollmark::setup::build_pulse(seeded.app()));
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  state.counters["max_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_PulseBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
