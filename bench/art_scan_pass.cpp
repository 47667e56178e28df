// One art-scanner pass over 50 pinned folders of 1000 PDFs each: cold (every first-page size read
// from its PDF) and warm (sizes from the cache, only the directory entries and file facts read).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "db_bench_dir.hpp"
#include "jobs/art_folders/art_scanner.hpp"
#include "pdf/qpdf_io.hpp"
#include "rip/submit/art_files.hpp"

namespace {

namespace fs = std::filesystem;
using tollmark::Json;

constexpr int FOLDERS = 50;
constexpr int FILES_PER_FOLDER = 1000;

// 50 folders of 1000 copies of one small one-page PDF, made once for the whole program.
const fs::path& art_tree() {
  static tollmark::bench::BenchDir dir;
  static bool made = false;
  if (!made) {
    QPDF pdf;
    pdf.emptyPDF();
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    pdf.addPage(pdf.makeIndirectObject(page), true);
    const fs::path sample = dir.path() / "sample.pdf";
    tollmark::pdf::write_pdf(*tollmark::platform::local_file_system(), pdf, sample);
    for (int f = 0; f < FOLDERS; ++f) {
      const fs::path folder = dir.path() / "art" / ("folder" + std::to_string(f));
      fs::create_directories(folder);
      for (int i = 0; i < FILES_PER_FOLDER; ++i) fs::copy_file(sample, folder / ("art" + std::to_string(i) + ".pdf"));
    }
    made = true;
  }
  return dir.path();
}

std::unique_ptr<tollmark::core::App> scan_app(const fs::path& base) {
  auto app = std::make_unique<tollmark::core::App>(tollmark::core::AppPaths{base, base});
  tollmark::db::init_db(*app);
  Json pins = Json::array();
  for (int f = 0; f < FOLDERS; ++f) pins.push_back((art_tree() / "art" / ("folder" + std::to_string(f))).string());
  app->settings.set("art_folders", pins);
  tollmark::jobs::ArtScanner::Options o;
  o.timeout_s = 600;  // measure whole listings, not the pass's give-up time
  o.list_folder = [a = app.get()](const std::string& folder) {
    return tollmark::rip::art_scan_folder(*a, folder, 600);
  };
  app->service<tollmark::jobs::ArtScanner>()->set_options(o);
  return app;
}

void BM_ArtScanPassCold(benchmark::State& state) {
  tollmark::bench::BenchDir base;
  art_tree();
  for (auto _ : state) {
    state.PauseTiming();
    auto app = scan_app(base.path());
    state.ResumeTiming();
    app->service<tollmark::jobs::ArtScanner>()->scan_pass();
    state.PauseTiming();
    app.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * FOLDERS * FILES_PER_FOLDER);
}
BENCHMARK(BM_ArtScanPassCold)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ArtScanPassWarm(benchmark::State& state) {
  tollmark::bench::BenchDir base;
  auto app = scan_app(base.path());
  auto scanner = app->service<tollmark::jobs::ArtScanner>();
  scanner->scan_pass();  // fills the page-size cache
  for (auto _ : state) scanner->scan_pass();
  state.SetItemsProcessed(state.iterations() * FOLDERS * FILES_PER_FOLDER);
}
BENCHMARK(BM_ArtScanPassWarm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
