// Page previews: a cold 500-px preview of a vector Letter page and of a 6000 x 4000 image page,
// each beside a whole-process `mutool draw` of the same page at the same height (the counter
// "vs_mutool" is our time over its time); a memory-cache hit, which does no PDF work; a proxy
// build of the image page, and the naming of its proxy (a hash of all the file's bytes). The corpus
// figure: the first page of each of the ten readable real-world PDFs, previewed cold at the 500 px
// bucket, and a whole `mutool draw` process of each, measured in turns; "vs_mutool" is the median
// over rounds of our ten over theirs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "preview/render/image_codec.hpp"
#include "preview/render/preview_cache.hpp"
#include "preview/render/preview_heights.hpp"
#include "preview/render/proxy_builder.hpp"
#include "preview/render/proxy_store.hpp"
#include "preview/render/render_pipeline.hpp"
// The test PDF builder is a single source file without test-framework dependencies.
#include "support/pdf_builder.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

namespace fs = std::filesystem;
using namespace tollmark;

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "tollmark-bench-preview";
    fs::create_directories(d);
    std::atexit([] { std::error_code e; fs::remove_all(fs::temp_directory_path() / "tollmark-bench-preview", e); });
    return d;
  }();
  return dir;
}

fs::path vector_page() {
  static const fs::path p = [] {
    test::PageDef page;
    std::string content;
    for (int i = 0; i < 400; ++i)
      content += test::fill_rect_gray(10 + (i % 20) * 29, 10 + (i / 20) * 38, 25, 30, (i % 10) / 10.0);
    page.content = content;
    return test::one_page_pdf(bench_dir() / "letter.pdf", page);
  }();
  return p;
}

fs::path image_page() {
  static const fs::path p = [] {
    test::PageDef page;
    test::ImageDef img;
    img.width_px = 6000;
    img.height_px = 4000;
    img.components = 3;
    page.image = img;
    page.media = test::Rect{0, 0, 900, 600};
    page.content = test::draw_image("/Im0", 0, 0, 900, 600);
    return test::one_page_pdf(bench_dir() / "photo.pdf", page);
  }();
  return p;
}

double mutool_seconds(const fs::path& pdf) {
  const std::string cmd = "mutool draw -q -h 500 -o " + (bench_dir() / "out.png").string() + " " + pdf.string() +
                          " 1 >/dev/null 2>&1";
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void cold_preview(benchmark::State& state, const fs::path& pdf) {
  const fs::path base = bench_dir() / "app";
  core::App app({base, base});
  app.rasteriser_available = true;
  double ours = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // A new hide name each round makes a key the cache has not seen.
    preview::render_preview_to_cache(app, pdf.string(), 0, {"bench-" + std::to_string(state.iterations())}, "ocg",
                                     Json(500));
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double theirs = mutool_seconds(pdf);
  if (theirs > 0 && state.iterations() > 0) state.counters["vs_mutool"] = ours / state.iterations() / theirs;
  app.stop_workers();
}

void BM_ColdPreviewVectorLetter(benchmark::State& state) { cold_preview(state, vector_page()); }

std::vector<fs::path> corpus_pdfs() {
  std::vector<fs::path> out;
  for (const char* name : {"annotated_pdf.pdf", "cmyk-image.pdf", "google-doc-document.pdf", "grayscale-image.pdf",
                           "habibi-rotated.pdf", "imagemagick-CCITTFaxDecode.pdf", "inline-image.pdf",
                           "minimal-document.pdf", "pdflatex-4-pages.pdf", "pdflatex-image.pdf"})
    out.push_back(fs::path(TOLLMARK_CORPUS_DIR) / name);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// Each round: our ten previews, then mutool's ten, so that load on the machine falls on both.
// Whether a page wants a proxy is settled before the rounds, as it is after a file's first view.
// Besides the whole corpus, each file's own median ratio (vs_mutool_<file>) and the worst of them.
void BM_ColdPreviewCorpus(benchmark::State& state) {
  const fs::path base = bench_dir() / "app-corpus";
  core::App app({base, base});
  app.rasteriser_available = true;
  const auto pdfs = corpus_pdfs();
  for (const auto& pdf : pdfs) app.service<preview::ProxyStore>()->source(pdf, 0, preview::ProxyStore::Ask::Wait);
  std::vector<double> ours_ms, theirs_ms, ratios;
  std::vector<std::vector<double>> file_ratios(pdfs.size());
  int round = 0;
  for (auto _ : state) {
    ++round;
    std::vector<double> ours_each(pdfs.size());
    for (size_t i = 0; i < pdfs.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      preview::render_preview_to_cache(app, pdfs[i].string(), 0, {"bench-" + std::to_string(round)}, "ocg", Json(500));
      ours_each[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    double ours = 0, theirs = 0;
    for (size_t i = 0; i < pdfs.size(); ++i) {
      const double t = mutool_seconds(pdfs[i]);
      ours += ours_each[i];
      theirs += t;
      if (t > 0) file_ratios[i].push_back(ours_each[i] / t);
    }
    ours_ms.push_back(ours * 1000);
    theirs_ms.push_back(theirs * 1000);
    if (theirs > 0) ratios.push_back(ours / theirs);
  }
  state.counters["ours_ms"] = median(ours_ms);
  state.counters["mutool_ms"] = median(theirs_ms);
  state.counters["vs_mutool"] = median(ratios);
  double worst = 0;
  for (size_t i = 0; i < pdfs.size(); ++i) {
    const double r = median(file_ratios[i]);
    state.counters["vs_mutool_" + pdfs[i].stem().string()] = r;
    worst = std::max(worst, r);
  }
  state.counters["worst_file_vs_mutool"] = worst;
  app.stop_workers();
}
void BM_ColdPreviewImagePage(benchmark::State& state) { cold_preview(state, image_page()); }

void BM_MemoryCacheHit(benchmark::State& state) {
  preview::PreviewMemoryCache cache;
  const Json key = preview::preview_cache_key(vector_page().string(), 0, {}, "ocg", 500);
  cache.put(key, vector_page(), std::string(60000, 'x'), "image/jpeg");
  for (auto _ : state) benchmark::DoNotOptimize(cache.get(key, vector_page()));
}

void BM_ProxyBuildImagePage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(preview::build_page_proxy(image_page(), 0).pdf_bytes.size());
}

// A new store each round: nothing remembered, every byte read and hashed.
void BM_ProxyNameImagePage(benchmark::State& state) {
  const fs::path base = bench_dir() / "app";
  core::App app({base, base});
  const auto bytes = static_cast<int64_t>(fs::file_size(image_page()));
  for (auto _ : state) {
    preview::ProxyStore store(app);
    benchmark::DoNotOptimize(store.file_for(image_page(), 0));
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  app.stop_workers();
}

// The JPEG of a 500 px preview of a Letter page (a noisy one: the encoder's real work).
void BM_EncodeJpeg500(benchmark::State& state) {
  preview::Image image(386, 500, 3);
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>((i * 7919) % 253);
  for (auto _ : state) benchmark::DoNotOptimize(preview::encode_jpeg(image, preview::PREVIEW_JPEG_QUALITY));
}

BENCHMARK(BM_EncodeJpeg500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColdPreviewVectorLetter)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ColdPreviewCorpus)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_ColdPreviewImagePage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MemoryCacheHit);
BENCHMARK(BM_ProxyBuildImagePage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProxyNameImagePage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
