// The designer's print compiler: spread and then choke of 0.25 in on a 21600 x 7200 plate at
// 720 dpi (target: under 5 s, peak memory under 1 GB), and a compile of a 30 x 10 in design with a
// raster layer and three plates at 720 dpi (target: under 15 s, peak memory under 2 GB). The
// counter peak_rss_mb is the process's peak resident size after the run.
#include <benchmark/benchmark.h>

#include "peak_memory.hpp"
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "designer/compiler/compile_pdf.hpp"
#include "designer/compiler/plate_offset.hpp"
#include "designer/names.hpp"
#include "designer/print_doc/assets.hpp"
#include "prep/spot_layers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tollmark;

using bench::peak_rss_mb;

// Discs and bars with soft edges over a plate, wrapping at the seam.
designer::Coverage busy_plate(int rows, int cols) {
  designer::Coverage c(rows, cols);
  for (int k = 0; k < 40; ++k) {
    const double cy = (k * 997) % rows, cx = (k * 4133) % cols, r = 200 + (k * 37) % 900;
    for (int y = std::max(0, static_cast<int>(cy - r - 1)); y < std::min(rows, static_cast<int>(cy + r + 2)); ++y)
      for (int dx = static_cast<int>(-r - 1); dx <= static_cast<int>(r + 1); ++dx) {
        const int x = ((static_cast<int>(cx) + dx) % cols + cols) % cols;
        const double d = std::hypot(y - cy, dx);
        const double v = std::clamp((r - d) * 255.0, 0.0, 255.0);
        c.at(y, x) = std::max(c.at(y, x), static_cast<uint8_t>(v));
      }
  }
  for (int y = 3000; y < 3400; ++y)
    for (int x = 0; x < cols; x += 3) c.at(y, x) = 255;  // a comb of thin bars
  return c;
}

void BM_SpreadAndChokeQuarterInch(benchmark::State& state) {
  const designer::Coverage plate = busy_plate(7200, 21600);
  const double s = 1 / 720.0;
  for (auto _ : state) {
    designer::Coverage spread = designer::designer_plate_offset(plate, 0.25, s, s, designer::DESIGNER_PLATE_STRIP_ROWS);
    benchmark::DoNotOptimize(designer::designer_plate_offset(spread, -0.25, s, s, designer::DESIGNER_PLATE_STRIP_ROWS));
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_SpreadAndChokeQuarterInch)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CompileThirtyByTenDesign(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("tollmark-bench-compiler-" + std::to_string(::getpid()));
  const int w = 3000, h = 1000, tile = 512;
  for (int ty = 0; ty * tile < h; ++ty)
    for (int tx = 0; tx * tile < w; ++tx) {
      std::string raw(static_cast<size_t>(tile) * tile * 5, '\0');
      for (int y = 0; y < tile; ++y)
        for (int x = 0; x < tile; ++x) {
          const int gx = tx * tile + x, gy = ty * tile + y;
          char* p = raw.data() + (static_cast<size_t>(y) * tile + x) * 5;
          p[0] = static_cast<char>(gx % 256);
          p[1] = static_cast<char>(gy % 256);
          p[3] = 20;
          // Opaque art with holes: a checker of 100-pixel squares, every third one clear.
          p[4] = static_cast<char>(((gx / 100 + gy / 100) % 3 == 0) ? 0 : 255);
        }
      const std::string packed = prep::zlib_compress6(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
      const fs::path file = folder / *designer::tile_rel("art", std::to_string(tx) + "_" + std::to_string(ty));
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << packed;
    }
  const std::string doc_text =
      R"({"format":"quarvel-designer-print","version":3,"width_in":30,"height_in":10,"name":"bench",)"
      R"("layers":[{"id":"r","kind":"raster","layer":"art","pixels":[3000,1000],"x_in":0,"y_in":0,"width_in":30,"height_in":10}],)"
      R"("plates":{"white":[{"from":"r","tint":100,"spread_in":0.02}],)"
      R"("varnish":[{"d":"M1 1L29 1L29 9L1 9Z","tint":80}],)"
      R"("primer":[{"from":"r","tint":60,"choke_in":0.01}]}})";
  const designer::PrintValue doc = designer::parse_print_json(doc_text);
  const designer::DesignerDocAssets assets(*platform::local_file_system(), "", folder);
  size_t bytes = 0;
  for (auto _ : state) bytes = designer::designer_compile_pdf(nullptr, doc, &assets, designer::DeviceDpi{720, 720}).size();
  state.counters["pdf_mb"] = bytes / 1e6;
  state.counters["peak_rss_mb"] = peak_rss_mb();
  std::error_code ec;
  fs::remove_all(folder, ec);
}
BENCHMARK(BM_CompileThirtyByTenDesign)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
