// Placing images into a design: a 200-megapixel layer (14142 x 14142) enlarged from a 12-megapixel
// PNG (target: peak memory under 1.5 GB), the widest layer of the same size (144000 x 1382, the
// widest a placement allows) from a 20000 x 1000 RGBA PNG (target: peak memory under 1 GB), and a
// striped 20000 x 20000 PackBits TIFF read in pieces and placed at 10000 x 10000 (target: peak
// memory under 512 MiB; it is streamed). They run smallest peak first, so each peak is its own
// (or run one with --benchmark_filter). Counter peak_rss_mb: the process's peak resident size.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/app.hpp"
#include "designer/place/image_source.hpp"
#include "designer/place/layer_staging.hpp"
#include "designer/place/place_job.hpp"
#include "peak_memory.hpp"
#include "util/png.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tollmark;

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("tollmark-bench-place-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(dir / "design"); }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void put16(std::ofstream& f, uint16_t v) { f.put(char(v & 0xFF)).put(char(v >> 8)); }
void put32(std::ofstream& f, uint32_t v) {
  for (int i = 0; i < 4; ++i) f.put(char((v >> (8 * i)) & 0xFF));
}

// A 20000 x 20000 RGB TIFF, 64 rows per strip, PackBits: grey bands 1000 pixels wide (runs of
// equal bytes keep the file near 20 MB).
void write_striped_tiff(const fs::path& path) {
  const uint32_t w = 20000, h = 20000, rps = 64, strips = (h + rps - 1) / rps;
  std::string row;
  for (uint32_t band = 0; band < w / 1000; ++band) {
    const char v = char(band * 12);
    for (uint32_t left = 3000; left > 0;) {  // 1000 pixels x 3 samples of one value
      const uint32_t run = std::min<uint32_t>(128, left);
      row += char(257 - run);
      row += v;
      left -= run;
    }
  }
  std::ofstream f(path, std::ios::binary);
  f.write("II*\0", 4);
  const uint32_t strip_bytes = static_cast<uint32_t>(row.size()) * rps;
  const uint32_t data_end = 8 + strip_bytes * strips;
  put32(f, data_end);
  for (uint32_t s = 0; s < strips; ++s)
    for (uint32_t y = 0; y < rps; ++y) f.write(row.data(), static_cast<std::streamsize>(row.size()));
  const uint32_t extra = data_end + 2 + 10 * 12 + 4;
  put16(f, 10);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(f, tag);
    put16(f, type);
    put32(f, count);
    if (type == 3 && count == 1) {
      put16(f, static_cast<uint16_t>(value));
      put16(f, 0);
    } else {
      put32(f, value);
    }
  };
  entry(256, 4, 1, w);
  entry(257, 4, 1, h);
  entry(258, 3, 3, extra);
  entry(259, 3, 1, 32773);
  entry(262, 3, 1, 2);
  entry(273, 4, strips, extra + 6);
  entry(277, 3, 1, 3);
  entry(278, 3, 1, rps);
  entry(279, 4, strips, extra + 6 + 4 * strips);
  entry(284, 3, 1, 1);
  put32(f, 0);
  put16(f, 8);
  put16(f, 8);
  put16(f, 8);
  for (uint32_t s = 0; s < strips; ++s) put32(f, 8 + s * strip_bytes);
  for (uint32_t s = 0; s < strips; ++s) put32(f, strip_bytes);
}

void place(benchmark::State& state, const fs::path& image, int64_t out_w, int64_t out_h, const char* layer) {
  core::App app(core::AppPaths{image.parent_path(), image.parent_path()});
  for (auto _ : state) {
    designer::PlaceSource source(image, std::make_pair(out_w, out_h));
    designer::LayerStaging staging(app, std::string(32, 'b'), image.parent_path() / "design", layer);
    benchmark::DoNotOptimize(
        designer::place_write_layer(app, source, out_w, out_h, std::nullopt, staging, [](double) {}));
  }
  state.counters["peak_rss_mb"] = bench::peak_rss_mb();
}

void BM_PlaceStripedTiff20000(benchmark::State& state) {
  Scratch scratch;
  write_striped_tiff(scratch.dir / "striped.tif");
  place(state, scratch.dir / "striped.tif", 10000, 10000, "tiff");
}
BENCHMARK(BM_PlaceStripedTiff20000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PlaceWidest200Megapixels(benchmark::State& state) {
  Scratch scratch;
  const int w = 20000, h = 1000;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = uint8_t(x / 80);
      p[1] = uint8_t(y / 4);
      p[2] = uint8_t((x / 500 + y / 100) % 2 ? 200 : 40);
      p[3] = uint8_t((x / 2000) % 3 ? 255 : y / 4);
    }
  std::ofstream(scratch.dir / "wide.png", std::ios::binary) << util::encode_png_rgba(w, h, px);
  px.clear();
  px.shrink_to_fit();
  place(state, scratch.dir / "wide.png", 144000, 1382, "wide");
}
BENCHMARK(BM_PlaceWidest200Megapixels)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Place200Megapixels(benchmark::State& state) {
  Scratch scratch;
  const int w = 4000, h = 3000;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = uint8_t(x / 16);
      p[1] = uint8_t(y / 12);
      p[2] = uint8_t((x / 400 + y / 300) % 2 ? 200 : 40);
    }
  std::ofstream(scratch.dir / "big.png", std::ios::binary) << util::encode_png_rgb(w, h, px);
  px.clear();
  px.shrink_to_fit();
  place(state, scratch.dir / "big.png", 14142, 14142, "big");
}
BENCHMARK(BM_Place200Megapixels)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
