// The designer's print document and drawing: path data of 20 million characters to PDF operators
// (target: under 2 s), the check of a document with 10000 layers (target: under 200 ms) and its
// read as a compile request reads it (its tree counted in the caller's budget), and a
// 7200 x 2880 raster layer rebuilt from its tiles (target: peak memory under twice the layer's
// 104 MB; the counter peak_growth_mb gives the growth of the peak resident size).
#include <benchmark/benchmark.h>

#include "peak_memory.hpp"
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "designer/names.hpp"
#include "designer/print_doc/assets.hpp"
#include "designer/print_doc/print_check.hpp"
#include "designer/print_doc/print_json.hpp"
#include "designer/print_doc/svg_path.hpp"
#include "prep/spot_layers.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tollmark;

using bench::peak_rss_mb;

void BM_SvgToPdf20M(benchmark::State& state) {
  std::string d = "M0 0";
  d.reserve(20000100);
  for (int i = 0; d.size() < 20000000; ++i)
    d += " C" + std::to_string(i % 97) + ".25 " + std::to_string(i % 13) + " 4.5 6 " + std::to_string(i % 89) + " -7.125";
  for (auto _ : state) benchmark::DoNotOptimize(designer::designer_svg_to_pdf(d));
  state.counters["chars"] = static_cast<double>(d.size());
}
BENCHMARK(BM_SvgToPdf20M)->Unit(benchmark::kMillisecond)->Iterations(3);

std::string ten_thousand_layers() {
  std::string layers = "[";
  for (int i = 0; i < 10000; ++i) {
    if (i) layers += ",";
    if (i % 2)
      layers += R"({"id":"r)" + std::to_string(i) +
                R"(","kind":"raster","layer":"t1","pixels":[512,512],"x_in":1,"y_in":2,"width_in":3,"height_in":4,"angle_deg":15})";
    else
      layers += R"({"id":"v)" + std::to_string(i) +
                R"(","kind":"vector","items":[{"d":"M0 0 L1 1 C 1 2 3 4 5 6 Z","fill":{"c":0,"m":100,"y":0,"k":0},"stroke":{"ink":{"c":0,"m":0,"y":0,"k":100},"width_pt":1}}]})";
  }
  return R"({"format":"quarvel-designer-print","version":3,"width_in":10,"height_in":5,"layers":)" + layers +
         R"(],"plates":{}})";
}

void BM_CheckTenThousandLayers(benchmark::State& state) {
  const designer::PrintValue doc = designer::parse_print_json(ten_thousand_layers());
  for (auto _ : state) designer::designer_print_check(doc);
}
BENCHMARK(BM_CheckTenThousandLayers)->Unit(benchmark::kMillisecond);

// A compile request's read of that document, as the route reads it: within its caller's scope,
// the tree counted in the caller's budget (one with room for it).
void BM_ReadTenThousandLayersAsACaller(benchmark::State& state) {
  struct Ample : util::JsonBudget {
    uint64_t taken = 0;
    bool take(uint64_t bytes) override {
      taken += bytes;
      return true;
    }
  };
  const std::string text = ten_thousand_layers();
  Ample budget;
  for (auto _ : state) {
    util::CallerJsonScope as_the_caller(budget);
    benchmark::DoNotOptimize(designer::parse_print_json(text));
  }
  state.counters["text_mb"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadTenThousandLayersAsACaller)->Unit(benchmark::kMillisecond);

void BM_RebuildRasterFromTiles(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("tollmark-bench-print-doc-" + std::to_string(::getpid()));
  const int w = 7200, h = 2880, tile = designer::DESIGNER_TILE_PX;
  std::string raw(static_cast<size_t>(tile) * tile * 5, '\0');
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>((i * 7) % 251);
  const std::string packed = prep::zlib_compress6(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  raw.clear();
  raw.shrink_to_fit();
  for (int ty = 0; ty * tile < h; ++ty)
    for (int tx = 0; tx * tile < w; ++tx) {
      const fs::path file = folder / *designer::tile_rel("art", std::to_string(tx) + "_" + std::to_string(ty));
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << packed;
    }
  const designer::PrintValue layer = designer::parse_print_json(R"({"layer":"art","pixels":[7200,2880]})");
  const designer::DesignerDocAssets assets(*platform::local_file_system(), "", folder);
  const double before = peak_rss_mb();
  for (auto _ : state) benchmark::DoNotOptimize(designer::designer_layer_pixels(assets, layer, "layers[0]"));
  state.counters["peak_growth_mb"] = peak_rss_mb() - before;
  state.counters["layer_mb"] = w * static_cast<double>(h) * 5 / 1e6;
  std::error_code ec;
  fs::remove_all(folder, ec);
}
BENCHMARK(BM_RebuildRasterFromTiles)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
