// Upload to the hot folder: the reply time of POST /api/process for a 1-page and a 20-page PDF
// (validation, library store, job row, preparation, split and placement), against `cp` of the same
// file into the same hot folder. The pause between the page files of a split is set to 0 here;
// in production it adds 0.5 s per page after the first. And a 2 MB one-page PDF (a page-filling
// photo, new bytes on every upload) against `cp` of it into the hot folder plus a `qpdf` rewrite
// of it (two processes), run alternately; its form is assembled before the clock starts, as a
// browser has it ready, and sent as it is. Its durable write is measured apart: the time the
// upload's file and folder syncs took (summed over the threads that waited for them), and the same
// upload with those syncs skipped (BM_SyncFreeUploadTwoMegabytePdf: a figure of what the rest
// costs, never a way the program runs; the job database still syncs its log).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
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

// The syncs of the files and folders written through it, timed (or skipped, for the figure of an
// upload without them).
class SyncClock : public platform::FileSystemWrapper {
 public:
  explicit SyncClock(bool skip) : FileSystemWrapper(platform::local_file_system()), skip_(skip) {}

  std::error_code open_for_writing(const fs::path& path, platform::OpenFor how, int mode,
                                   std::unique_ptr<platform::WritableFile>& file) override {
    std::unique_ptr<platform::WritableFile> inner;
    if (const std::error_code ec = FileSystemWrapper::open_for_writing(path, how, mode, inner)) return ec;
    file = std::make_unique<Timed>(*this, std::move(inner));
    return {};
  }
  std::error_code sync_folder(const fs::path& dir) override {
    return timed([&] { return FileSystemWrapper::sync_folder(dir); });
  }
  // What the syncs took since the last reset: their count and their summed time in seconds.
  void reset() {
    count_ = 0;
    ns_ = 0;
  }
  int64_t count() const { return count_; }
  double seconds() const { return static_cast<double>(ns_) / 1e9; }

 private:
  class Timed : public platform::WritableFile {
   public:
    Timed(SyncClock& clock, std::unique_ptr<platform::WritableFile> inner) : clock_(clock), inner_(std::move(inner)) {}
    std::error_code write(const char* data, size_t size, const uint64_t* offset, size_t& done) override {
      return inner_->write(data, size, offset, done);
    }
    std::error_code sync() override {
      return clock_.timed([&] { return inner_->sync(); });
    }
    std::error_code close() override { return inner_->close(); }
    std::error_code discard() override { return inner_->discard(); }

   private:
    SyncClock& clock_;
    std::unique_ptr<platform::WritableFile> inner_;
  };

  template <class F>
  std::error_code timed(F&& sync) {
    ++count_;
    if (skip_) return {};
    const auto t0 = Clock::now();
    const std::error_code ec = sync();
    ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    return ec;
  }

  const bool skip_;
  std::atomic<int64_t> count_{0};
  std::atomic<int64_t> ns_{0};
};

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

void upload_two_megabyte_pdf(benchmark::State& state, bool skip_syncs) {
  const auto syncs = std::make_shared<SyncClock>(skip_syncs);
  bench::BenchApp b(syncs);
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
  double upload_total = 0, reference_total = 0, sync_total = 0;
  int64_t sync_count = 0;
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
    syncs->reset();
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
    sync_total += syncs->seconds();
    sync_count += syncs->count();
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
    const double n = static_cast<double>(ratios.size());
    state.counters["syncs"] = static_cast<double>(sync_count) / n;
    if (!skip_syncs) state.counters["sync_ms"] = sync_total / n * 1000.0;
  }
}

void BM_UploadTwoMegabytePdf(benchmark::State& state) { upload_two_megabyte_pdf(state, false); }
BENCHMARK(BM_UploadTwoMegabytePdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

void BM_SyncFreeUploadTwoMegabytePdf(benchmark::State& state) { upload_two_megabyte_pdf(state, true); }
BENCHMARK(BM_SyncFreeUploadTwoMegabytePdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace

BENCHMARK_MAIN();
