// Background removal, edge mode with the soft edge, on a 6- and a 24-megapixel image (a white
// ground around a coloured disc, so most pixels go through the flood). The flood visits each pixel
// once, so the time per megapixel should stay about the same for both sizes. Peak memory (the
// process's resident high-water mark) is reported beside it. Figures only.
#include <benchmark/benchmark.h>

#include "peak_memory.hpp"
#include <sys/resource.h>

#include <cmath>

#include "prep/autoprep/background_removal.hpp"

namespace {

using namespace tollmark;

prep::RgbaRaster disc_on_white(int w, int h) {
  prep::RgbaRaster r;
  r.width = w;
  r.height = h;
  r.px.assign(static_cast<size_t>(w) * h * 4, 255);
  const double cx = w / 2.0, cy = h / 2.0, rad = std::min(w, h) / 3.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < rad * rad) {
        uint8_t* p = &r.px[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = 30, p[1] = 90, p[2] = 200;
      }
  return r;
}

using bench::peak_rss_mb;

void BM_EdgeModeSoftEdge(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const prep::RgbaRaster source = disc_on_white(w, h);
  prep::BackgroundRemoval o;  // edge mode, tolerance 32, soft edge on
  for (auto _ : state) {
    state.PauseTiming();
    prep::RgbaRaster img = source;
    state.ResumeTiming();
    prep::remove_background(img, o);
    benchmark::DoNotOptimize(img.px.data());
  }
  const double mp = static_cast<double>(w) * h / 1e6;
  state.counters["megapixels"] = mp;
  state.counters["ms_per_megapixel"] =
      benchmark::Counter(mp / 1e3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

BENCHMARK(BM_EdgeModeSoftEdge)->Args({3000, 2000})->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
