// Upload to the hot folder: the reply time of POST /api/process for a 1-page and a 20-page PDF
// (validation, library store, job row, preparation, split and placement), against `cp` of the same
// file into the same hot folder. The pause between the page files of a split is set to 0 here;
// in production it adds 0.5 s per page after the first.
#include <benchmark/benchmark.h>

#include <chrono>

#include "e2e_bench_app.hpp"
#include "platform/process.hpp"
#include "rip/submit/upload_route.hpp"
#include "support/pdf_builder.cpp"  // NOLINT(bugprone-suspicious-include): the test PDF builder
#include "util/files.hpp"

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void clear_folder(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

void BM_UploadToHotFolder(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  bench::BenchApp b;
  b.app().service<rip::UploadOptions>()->prepare.split.page_pause_s = 0;
  auto& server = b.serve();
  test::PageDef page;
  page.media = test::Rect{0, 0, 288, 144};
  page.content = test::fill_rect_gray(10, 10, 100, 100, 0.3);
  const fs::path src = b.dir() / "art.pdf";
  test::pages_pdf(src, pages, page);
  const std::string bytes = *util::read_file(src);
  auto c = server.client();
  double upload_s = 0, cp_s = 0;
  int64_t n = 0;
  for (auto _ : state) {
    httplib::MultipartFormDataItems items{{"file", bytes, "art.pdf", "application/pdf"},
                                          {"preset_id", "bench-mugs", "", ""}};
    const auto t0 = Clock::now();
    auto r = c->Post("/api/process", server.origin(), items);
    const double up = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r || r->status != 200) {
      state.SkipWithError(r ? r->body.c_str() : "no reply");
      break;
    }
    state.SetIterationTime(up);
    upload_s += up;
    state.PauseTiming();
    const auto t1 = Clock::now();
    const auto copied = platform::run_command({"cp", src.string(), (b.hot() / "copy.pdf").string()});
    cp_s += std::chrono::duration<double>(Clock::now() - t1).count();
    if (copied.exit_code != 0) state.SkipWithError("cp failed");
    clear_folder(b.hot());
    ++n;
    state.ResumeTiming();
  }
  if (n > 0 && cp_s > 0) {
    state.counters["cp_ms"] = cp_s / static_cast<double>(n) * 1000.0;
    state.counters["upload_vs_cp"] = upload_s / cp_s;
  }
}
BENCHMARK(BM_UploadToHotFolder)->Arg(1)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
