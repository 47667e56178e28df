// Preparation of PDFs for the RIP: a 20-page Letter PDF with vector art and a one-page 40 x 40 in
// poster with a large image. Each run reports the whole time split into content bounds (rendering)
// and object work (everything else), each against its command-line reference at the same
// resolution: `mutool draw` rendering every page at 144 dpi and `qpdf` rewriting the same file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "platform/process.hpp"
#include "rip/submit/content_bounds.hpp"
#include "rip/submit/pdf_split.hpp"
#include "support/pdf_builder.cpp"  // NOLINT(bugprone-suspicious-include): the test PDF builder
#include "util/ids.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tollmark;

double seconds_of(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

test::DocDef letter_with_art(int pages) {
  test::DocDef d;
  for (int p = 0; p < pages; ++p) {
    test::PageDef page;
    std::string art;
    for (int i = 0; i < 400; ++i) {
      const double x = 36 + std::fmod(i * 37.0 + p * 11.0, 520.0), y = 36 + std::fmod(i * 53.0 + p * 7.0, 700.0);
      art += test::fill_rect_gray(x, y, 20 + i % 17, 12 + i % 11, (i % 10) / 10.0);
    }
    page.content = art;
    d.pages.push_back(page);
  }
  return d;
}

test::DocDef poster_with_image() {
  test::DocDef d;
  test::PageDef page;
  page.media = test::Rect{0, 0, 40 * 72.0, 40 * 72.0};
  page.image = test::ImageDef{"/Im0", 4000, 4000};
  page.content = test::draw_image("/Im0", 72, 72, 38 * 72.0, 38 * 72.0);
  d.pages.push_back(page);
  return d;
}

void run_preparation(benchmark::State& state, const test::DocDef& doc, const char* label) {
  const fs::path dir = fs::temp_directory_path() / ("tollmark-bench-" + util::new_hex12());
  fs::create_directories(dir);
  const fs::path in = dir / "in.pdf";
  test::build_pdf(doc, in);
  const int pages = static_cast<int>(doc.pages.size());
  std::recursive_mutex lock;
  rip::SplitOptions fast;
  fast.page_pause_s = 0;

  double whole = 0, bounds = 0, mutool = 0, qpdf = 0;
  for (auto _ : state) {
    const fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    bounds += seconds_of([&] { benchmark::DoNotOptimize(rip::find_content_bounds(in, pages, lock)); });
    whole += seconds_of([&] {
      auto r = rip::split_and_adjust_pdf(*platform::local_file_system(), in, out, "1247x900", "art.pdf", lock, fast);
      benchmark::DoNotOptimize(r);
    });
    mutool += seconds_of([&] { platform::run_command({"mutool", "draw", "-q", "-r", "144", "-F", "pnm", "-o", "/dev/null", in.string()}, {}); });
    qpdf += seconds_of([&] { platform::run_command({"qpdf", in.string(), (dir / "rewritten.pdf").string()}, {}); });
  }
  const double n = static_cast<double>(state.iterations());
  // A one-page file takes no content bounds: its whole time is object work.
  const double render = pages > 1 ? bounds / n : 0.0;
  const double object = whole / n - render;
  state.counters["whole_s"] = whole / n;
  state.counters["bounds_s"] = render;
  state.counters["object_s"] = object;
  state.counters["mutool_draw_s"] = mutool / n;
  state.counters["qpdf_rewrite_s"] = qpdf / n;
  state.counters["bounds_vs_mutool"] = pages > 1 ? render / (2 * mutool / n) : 0.0;  // two render passes
  state.counters["bounds_only_vs_mutool"] = (bounds / n) / (2 * mutool / n);
  state.counters["object_vs_qpdf"] = object / (qpdf / n);
  state.SetLabel(label);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void BM_PrepareLetter20Vector(benchmark::State& state) {
  run_preparation(state, letter_with_art(20), "20-page Letter, vector art");
}
BENCHMARK(BM_PrepareLetter20Vector)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PreparePoster40in(benchmark::State& state) {
  run_preparation(state, poster_with_image(), "1-page 40 x 40 in poster, 4000 x 4000 image");
}
BENCHMARK(BM_PreparePoster40in)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
