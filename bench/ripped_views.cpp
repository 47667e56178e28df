// The ripped view of a large ripped file: decoding its planes at 700 and 1600 rows from a 300 MB
// PackBits file (the one isi_ink_bench writes), time and the process's peak memory. Only the
// sampled rows are read, so both should take a small part of reading the whole file.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "isi/ink_profiles.hpp"
#include "isi/isi_header.hpp"
#include "platform/file_system.hpp"
#include "preview/ripped/plane_decoder.hpp"
#include "preview/ripped/print_simulation.hpp"
// The test ISI writer is a single source file without test-framework dependencies.
#include "support/isi_writer.cpp"  // NOLINT(bugprone-suspicious-include)
#include "big_isi.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tollmark;

constexpr uint64_t TARGET_BYTES = 300ull << 20;

const fs::path& big_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / "tollmark-bench-ripped-300mb.isi";
    test::write_isi(p, bench::big_isi_spec(TARGET_BYTES));
    std::atexit([] { std::error_code e; fs::remove(fs::temp_directory_path() / "tollmark-bench-ripped-300mb.isi", e); });
    return p;
  }();
  return path;
}

long peak_rss_kb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void BM_RippedPlanes(benchmark::State& state) {
  const auto& profile = isi::profile_row("zond");
  auto header = isi::parse_isi_header(*platform::local_file_system(), big_file(), profile);
  preview::RasterFacts facts{header->hdots, header->vdots, header->hdpi, header->vdpi, header->preview_size,
                             header->compression};
  for (auto _ : state) {
    auto planes = preview::decode_planes(*platform::local_file_system(), big_file(), facts, profile.binary_order, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(preview::composite(planes.images));
  }
  state.counters["file_mb"] = static_cast<double>(fs::file_size(big_file())) / (1 << 20);
  state.counters["peak_rss_mb"] = static_cast<double>(peak_rss_kb()) / 1024.0;
}
BENCHMARK(BM_RippedPlanes)->Arg(700)->Arg(1600)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
