// The segment job with the stub model runtime on a 200 MP raster layer (20000 x 10000 pixels):
// the layer read tile by tile, reduced for the model, the mask enlarged and written as 800 tiles
// (target: peak memory under 1.5 GB). The counter peak_rss_mb is the process's peak resident size
// after the run.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "designer/data_folder.hpp"
#include "designer/names.hpp"
#include "designer/segment/segment_job.hpp"
#include "designer/segment/segment_runtime.hpp"
#include "designer/segment/stub_runtime.hpp"
#include "peak_memory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tollmark;

constexpr int TILE = designer::DESIGNER_TILE_PX;

std::string deflate(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 1);
  out.resize(size);
  return out;
}

void write(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

void BM_Segment200MegapixelLayer(benchmark::State& state) {
  const fs::path base = fs::temp_directory_path() / ("tollmark-bench-segment-" + std::to_string(::getpid()));
  fs::create_directories(base);
  {
    core::App app({base, base});
    db::init_db(app);
    const int w = 20000, h = 10000;
    const std::string doc_id(32, 'a');
    const fs::path folder = designer::designer_data_root(app) / "docs" / doc_id;
    write(designer::designer_data_root(app) / "models" / "BiRefNet_lite" / "model.onnx", "stub");
    auto record = std::make_shared<test::StubRecord>();
    auto runtime = std::make_shared<test::StubRuntime>(record);
    app.service<designer::SegmentService>()->set_runtime_finder([runtime] { return runtime; });

    // Inked tiles in a central block, opaque white ones around it.
    std::string inked(static_cast<size_t>(TILE) * TILE * 5, '\0'), blank = inked;
    for (size_t i = 0; i < inked.size(); i += 5) {
      inked[i + 1] = static_cast<char>(200);
      inked[i + 3] = static_cast<char>(120);
      inked[i + 4] = blank[i + 4] = static_cast<char>(255);
    }
    const std::string inked_z = deflate(inked), blank_z = deflate(blank);
    for (int ty = 0; ty * TILE < h; ++ty)
      for (int tx = 0; tx * TILE < w; ++tx) {
        const bool centre = tx > 8 && tx < 30 && ty > 4 && ty < 15;
        write(folder / *designer::tile_rel("art", std::to_string(tx) + "_" + std::to_string(ty)), centre ? inked_z : blank_z);
      }

    int run = 0;
    for (auto _ : state) {
      designer::SegmentJob job;
      job.doc_id = doc_id;
      job.folder = folder;
      job.layer = "art";
      job.mask_layer = "m" + std::to_string(run++);
      job.action = "subject";
      job.width = w;
      job.height = h;
      benchmark::DoNotOptimize(designer::run_segment_job(app, job, [](double) {}));
    }
    state.counters["peak_rss_mb"] = bench::peak_rss_mb();
  }
  std::error_code ec;
  fs::remove_all(base, ec);
}
BENCHMARK(BM_Segment200MegapixelLayer)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
