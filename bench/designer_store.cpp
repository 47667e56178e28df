// The designer's document store: reading and checking a 64 MiB design document (target: under
// 2 s), and making a version of a design with 1000 tiles through hard links (target: under 1 s)
// and through copies where no link can be made.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/atomic_file.hpp"
#include "core/app.hpp"
#include "designer/files.hpp"
#include "designer/documents/tiles.hpp"
#include "designer/documents/validation.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

namespace {

namespace fs = std::filesystem;
using tollmark::Json;

struct BenchFolder {
  BenchFolder() : path(fs::temp_directory_path() / ("tollmark-bench-designer-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// A design document of about 64 MiB: many layers with paths, ids and texts.
std::string big_document() {
  Json layers = Json::array();
  for (int i = 0; i < 530000; ++i) {
    layers.push_back({{"id", "layer-" + std::to_string(i)}, {"type", "vector"}, {"text", "Hello " + std::to_string(i)},
                      {"d", "M 0 0 L 10 10 C 1 2 3 4 5 6 Z"}, {"x", i * 0.5}, {"fontId", "font-" + std::to_string(i % 40)}});
  }
  return Json{{"doc", {{"schemaVersion", 1}, {"name", "Big"}, {"layers", layers}}}}.dump();
}

void BM_ReadAndCheck64MiBDocument(benchmark::State& state) {
  const std::string body = big_document();
  for (auto _ : state) {
    auto parsed = tollmark::util::parse_json(body);
    auto checked = tollmark::designer::check_doc_body(parsed);
    benchmark::DoNotOptimize(checked);
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["body_MiB"] = static_cast<double>(body.size()) / 1048576.0;
  state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ReadAndCheck64MiBDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

// The two halves apart: the JSON reader alone, and the refused-text walk over a parsed document.
void BM_Parse64MiBDocument(benchmark::State& state) {
  const std::string body = big_document();
  for (auto _ : state) benchmark::DoNotOptimize(tollmark::util::parse_json(body));
}
BENCHMARK(BM_Parse64MiBDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Walk64MiBDocument(benchmark::State& state) {
  const Json parsed = tollmark::util::parse_json(big_document());
  for (auto _ : state) benchmark::DoNotOptimize(tollmark::designer::bad_field(parsed));
}
BENCHMARK(BM_Walk64MiBDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

// A disk that cannot share a file under two names, as one without hard links.
class NoLinks : public tollmark::platform::FileSystemWrapper {
 public:
  NoLinks() : FileSystemWrapper(tollmark::platform::local_file_system()) {}
  std::error_code link(const fs::path&, const fs::path&) override { return {EXDEV, std::generic_category()}; }
};

void version_of_1000_tiles(benchmark::State& state, bool links) {
  BenchFolder dir;
  tollmark::core::AppPaths paths{dir.path, dir.path};
  tollmark::core::App app(paths, links ? tollmark::platform::local_file_system() : std::make_shared<NoLinks>());
  const fs::path design = dir.path / "design";
  fs::create_directories(design / "tiles" / "6267");
  const std::string tile(40000, 't');
  for (int i = 0; i < 1000; ++i)
    tollmark::platform::write_file_atomic(app.files(), design / "tiles" / "6267" / (std::to_string(i % 40) + "_" + std::to_string(i / 40) + ".z"), tile);
  int n = 0;
  for (auto _ : state) {
    const fs::path version = design / "versions" / std::to_string(++n);
    for (const auto& t : tollmark::designer::tile_list(*tollmark::platform::local_file_system(), design)) {
      const std::string rel = "tiles/6267/" + std::to_string(t["tx"].get<int>()) + "_" + std::to_string(t["ty"].get<int>()) + ".z";
      tollmark::designer::link_or_copy(app, design / rel, version / rel);
    }
  }
}
void BM_VersionOf1000TilesLinked(benchmark::State& state) { version_of_1000_tiles(state, true); }
void BM_VersionOf1000TilesCopied(benchmark::State& state) { version_of_1000_tiles(state, false); }
BENCHMARK(BM_VersionOf1000TilesLinked)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VersionOf1000TilesCopied)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
