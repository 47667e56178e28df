// Upload to the hot folder: the reply time of POST /api/process for a 1-page and a 20-page PDF
// (validation, library store, job row, preparation, split and placement), against `cp` of the same
// file into the same hot folder. The pause between the page files of a split is set to 0 here;
// in production it adds 0.5 s per page after the first. And a 2 MB one-page PDF (a page-filling
// photo, new bytes on every upload) against `cp` of it into the hot folder plus a `qpdf` rewrite
// of it (two processes), run alternately; its form is assembled before the clock starts, as a
// browser has it ready, and sent as it is.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/atomic_file.hpp"
#include "e2e_bench_app.hpp"
#include "platform/process.hpp"
#include "rip/submit/upload_route.hpp"
#include "support/pdf_builder.cpp"  // NOLINT(bugprone-suspicious-include): the test PDF builder
#include "platform/file_reads.hpp"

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
  const std::string bytes = *platform::read_file(*platform::local_file_system(), src);
  auto c = server.client();
  c->set_tcp_nodelay(true);  // as a browser sends: the form is not held back behind its head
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

// The multipart form a browser sends for the upload page: the file and the preset.
std::string upload_form(const std::string& boundary, const std::string& pdf, const std::string& name) {
  std::string body;
  body.reserve(pdf.size() + 512);
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
          "\"\r\nContent-Type: application/pdf\r\n\r\n";
  body += pdf;
  body += "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"preset_id\"\r\n\r\nbench-mugs\r\n--" +
          boundary + "--\r\n";
  return body;
}

void BM_UploadTwoMegabytePdf(benchmark::State& state) {
  bench::BenchApp b;
  auto& server = b.serve();
  test::PageDef page;
  page.media = test::Rect{0, 0, 288, 288};
  test::ImageDef photo;
  photo.width_px = 880;  // 880 x 880 RGB noise: about 2 MB once compressed
  photo.height_px = 880;
  photo.components = 3;
  page.image = photo;
  page.content = test::draw_image("/Im0", 0, 0, 288, 288);
  const fs::path built = b.dir() / "photo-built.pdf", src = b.dir() / "photo.pdf";
  test::one_page_pdf(built, page);
  const std::string base = *platform::read_file(*platform::local_file_system(), built);
  const std::string boundary = "----TollmarkBenchBoundary7MA4YWxkTrZu0gW";
  auto c = server.client();
  c->set_tcp_nodelay(true);
  std::vector<double> ratios;
  double upload_total = 0, reference_total = 0;
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Every upload is another file to the program (its file library keeps one copy per content):
    // a comment line after the end of the file makes the bytes new.
    const std::string pdf = base + "% upload " + std::to_string(i++) + "\n";
    platform::write_file_atomic(*platform::local_file_system(), src, pdf);  // the benchmark's own input
    // The reference: a copy into the hot folder and a rewrite by qpdf, as two processes.
    const auto r0 = Clock::now();
    const auto copied = platform::run_command({"cp", src.string(), (b.hot() / "copy.pdf").string()});
    const auto rewritten = platform::run_command({"qpdf", src.string(), (b.dir() / "rewritten.pdf").string()});
    const double reference_s = std::chrono::duration<double>(Clock::now() - r0).count();
    if (copied.exit_code != 0 || rewritten.exit_code != 0) state.SkipWithError("cp or qpdf failed");
    clear_folder(b.hot());
    const std::string form = upload_form(boundary, pdf, "photo.pdf");
    state.ResumeTiming();

    const auto t0 = Clock::now();
    auto r = c->Post(
        "/api/process", server.origin(), form.size(),
        [&form](size_t offset, size_t length, httplib::DataSink& sink) {
          return sink.write(form.data() + offset, std::min(length, form.size() - offset));
        },
        "multipart/form-data; boundary=" + boundary);
    const double up = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r || r->status != 200) {
      state.SkipWithError(r ? r->body.c_str() : "no reply");
      break;
    }
    state.SetIterationTime(up);

    state.PauseTiming();
    upload_total += up;
    reference_total += reference_s;
    if (reference_s > 0) ratios.push_back(up / reference_s);
    clear_folder(b.hot());
    state.ResumeTiming();
  }
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    state.counters["pdf_mb"] = static_cast<double>(base.size()) / 1e6;
    state.counters["reference_ms"] = reference_total / static_cast<double>(ratios.size()) * 1000.0;
    state.counters["x_reference"] = reference_total > 0 ? upload_total / reference_total : 0;
    state.counters["x_reference_median"] = ratios[ratios.size() / 2];
  }
}
BENCHMARK(BM_UploadTwoMegabytePdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace

BENCHMARK_MAIN();
