// Automatic spot layers on a US Letter page at 400 dpi: the coverage render (to compare with a
// whole-process `mutool draw` of the same page at 400 dpi), the three masks, and the whole run.
// The own mask path on a 15-megapixel mask with choke 2 and with choke 50: the separable filters
// cost the same per pixel whatever the window, so the two figures should be about equal. The blur of
// a 15-megapixel mask alone, beside the plain two-pass blur it replaced (the reference of the same
// run). The three plates of the largest page an upload gets (48 x 96 in, the artwork in a band across
// its middle), made in bands: time and the process's peak memory (run it alone with
// --benchmark_filter=AutoLayersLargestPage for its own peak). Figures only.
#define POINTERHOLDER_TRANSITION 4
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sys/resource.h>

#include "core/app.hpp"
#include "prep/auto_layers.hpp"
#include "prep/spot_masks.hpp"
#include "preview/rasteriser.hpp"
#include "support/pdf_builder.cpp"  // NOLINT(bugprone-suspicious-include): the test PDF builder
#include "support/plain_blur.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tollmark;

fs::path bench_dir() {
  fs::path d = fs::temp_directory_path() / "tollmark-bench-prep";
  fs::create_directories(d);
  return d;
}

fs::path letter_pdf() {
  static fs::path path = [] {
    test::PageDef page;
    std::string content;
    for (int i = 0; i < 40; ++i) content += test::fill_rect_gray(20 + i * 13, 30 + i * 17, 60, 45, 0.1 * (i % 9));
    page.content = content;
    return test::one_page_pdf(bench_dir() / "letter.pdf", page);
  }();
  return path;
}

prep::GrayImage coverage() {
  auto doc = preview::open_raster_document(letter_pdf());
  return *prep::lab_render_page_alpha(doc.get(), 0, prep::AUTO_LAYER_DPI);
}

void CoverageRenderLetter400(benchmark::State& state) {
  auto doc = preview::open_raster_document(letter_pdf());
  for (auto _ : state) benchmark::DoNotOptimize(prep::lab_render_page_alpha(doc.get(), 0, prep::AUTO_LAYER_DPI));
}
BENCHMARK(CoverageRenderLetter400)->Unit(benchmark::kMillisecond);

void MutoolDrawLetter400(benchmark::State& state) {
  const std::string cmd = "mutool draw -q -r 400 -o " + (bench_dir() / "out.png").string() + " " +
                          letter_pdf().string() + " 1 >/dev/null 2>&1";
  if (std::system("command -v mutool >/dev/null 2>&1") != 0) {
    state.SkipWithError("mutool is not installed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
}
BENCHMARK(MutoolDrawLetter400)->Unit(benchmark::kMillisecond);

void ThreeMasksLetter400(benchmark::State& state) {
  auto alpha = coverage();
  for (auto _ : state) {
    benchmark::DoNotOptimize(prep::lab_build_spot_mask_legacy(alpha, 2, 0, 100));
    benchmark::DoNotOptimize(prep::lab_build_spot_mask_legacy(alpha, 0, 2, 100));
    benchmark::DoNotOptimize(prep::lab_build_spot_mask_legacy(alpha, 0, 2, 25));
  }
}
BENCHMARK(ThreeMasksLetter400)->Unit(benchmark::kMillisecond);

prep::GrayImage mask_15mpx() {
  prep::GrayImage img(3400, 4400);
  std::mt19937 rng(3);
  for (auto& v : img.px) v = rng() % 8 == 0 ? 0 : 255;
  return img;
}

void OwnMaskPath15Mpx(benchmark::State& state) {
  const prep::GrayImage img = mask_15mpx();
  for (auto _ : state) benchmark::DoNotOptimize(prep::lab_build_spot_mask_legacy(img, static_cast<int>(state.range(0)), 0, 100));
}
BENCHMARK(OwnMaskPath15Mpx)->Arg(2)->Arg(50)->Unit(benchmark::kMillisecond);

void Blur15Mpx(benchmark::State& state) {
  const prep::GrayImage img = mask_15mpx();
  for (auto _ : state) {
    state.PauseTiming();
    prep::GrayImage m = img;
    state.ResumeTiming();
    prep::gaussian_blur(m, prep::AUTO_LAYER_EDGE_FEATHER);
    benchmark::DoNotOptimize(m.px.data());
  }
}
BENCHMARK(Blur15Mpx)->Unit(benchmark::kMillisecond);

void PlainBlur15Mpx(benchmark::State& state) {
  const prep::GrayImage img = mask_15mpx();
  for (auto _ : state) {
    state.PauseTiming();
    prep::GrayImage m = img;
    state.ResumeTiming();
    test::plain_gaussian_blur(m, prep::AUTO_LAYER_EDGE_FEATHER);
    benchmark::DoNotOptimize(m.px.data());
  }
}
BENCHMARK(PlainBlur15Mpx)->Unit(benchmark::kMillisecond);

void AutoLayersLetterWholeRun(benchmark::State& state) {
  core::AppPaths p;
  p.base_dir = bench_dir();
  core::App app(p);
  app.rasteriser_available = preview::rasteriser_usable();
  prep::AutoLayerSettings s;
  s.white_pct = 100;
  s.varnish_pct = 100;
  s.primer_pct = 25;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(letter_pdf(), bench_dir() / "run.pdf", fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    prep::lab_apply_auto_layers(app, bench_dir() / "run.pdf", s);
  }
}
BENCHMARK(AutoLayersLetterWholeRun)->Unit(benchmark::kMillisecond)->Iterations(3);

void AutoLayersLargestPage(benchmark::State& state) {
  core::AppPaths p;
  p.base_dir = bench_dir();
  core::App app(p);
  app.rasteriser_available = preview::rasteriser_usable();
  test::PageDef page;
  page.media = test::Rect{0, 0, 48 * 72, 96 * 72};
  std::string content;
  for (int i = 0; i < 40; ++i) content += test::fill_rect_gray(40 + i * 80, 72 * 36 + (i % 7) * 200, 70, 400, 0.1 * (i % 9));
  content += test::fill_rect_gray(0, 72 * 36, 48 * 72, 30);
  page.content = content;
  const fs::path big = test::one_page_pdf(bench_dir() / "largest.pdf", page);
  prep::AutoLayerSettings s;
  s.white_pct = 100;
  s.varnish_pct = 100;
  s.primer_pct = 25;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(big, bench_dir() / "run_largest.pdf", fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    prep::lab_apply_auto_layers(app, bench_dir() / "run_largest.pdf", s);
  }
  std::error_code ec;
  state.counters["pdf_MB"] = static_cast<double>(fs::file_size(bench_dir() / "run_largest.pdf", ec)) / 1e6;
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_MB"] = u.ru_maxrss / 1024.0;
}
BENCHMARK(AutoLayersLargestPage)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
