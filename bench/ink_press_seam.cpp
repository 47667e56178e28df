// The press view of a Letter page at 700 and 1600 pixels with a cold plate cache (plates built,
// composited and encoded), as a ratio to four whole-process `mutool draw` renders of the same
// page at the same height; and a seam view at 1200 pixels. Figures only.
#define POINTERHOLDER_TRANSITION 4
#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/app.hpp"
#include "preview/ink_channels/press.hpp"
#include "preview/ink_channels/seam.hpp"
#include "preview/render/image_codec.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tollmark;
using namespace tollmark::preview::ink_channels;

// A Letter page: process-colour shapes and text-like bars, a White ink under half of it and a
// varnish over a corner.
const fs::path& letter_pdf() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / "tollmark-bench-press-letter.pdf";
    QPDF pdf;
    pdf.emptyPDF();
    auto res = QPDFObjectHandle::parse(
        "<< /ColorSpace << /W [/Separation /White /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
        "/C1 [0 0 0 0.1] /N 1 >>] /V [/Separation /Varnish /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
        "/C0 [0 0 0 0] /C1 [0.1 0 0 0] /N 1 >>] >> >>");
    std::string content = "/W cs 1 scn 36 36 270 720 re f\n";
    for (int i = 0; i < 400; ++i) {
      const double x = 40 + (i * 37) % 520, y = 40 + (i * 53) % 700;
      content += std::to_string((i % 7) / 7.0) + " " + std::to_string((i % 5) / 5.0) + " 0.3 0.1 k " +
                 std::to_string(x) + " " + std::to_string(y) + " 30 8 re f\n";
    }
    content += "/V cs 1 scn 400 500 170 250 re f\n";
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    page.replaceKey("/Resources", res);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    pdf.addPage(pdf.makeIndirectObject(page), false);
    const std::string w_file = p.string();  // the writer keeps the pointer until it is done
    QPDFWriter w(pdf, w_file.c_str());

    w.write();
    return p;
  }();
  return path;
}

core::App& bench_app() {
  static core::App* app = [] {
    core::AppPaths paths;
    paths.base_dir = fs::temp_directory_path() / "tollmark-bench-press-app";
    fs::create_directories(paths.base_dir);
    return new core::App(paths);
  }();
  return *app;
}

void BM_PressViewCold(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0));
  double ours = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    PressPlateCache cache(bench_app());  // cold every time
    auto [entry, from_cache] = cache.get_or_build(letter_pdf(), 0, height);
    auto jpeg = preview::encode_jpeg(composite(entry->plates, "black"), 88);
    benchmark::DoNotOptimize(jpeg);
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // Four whole-process renders of the same page at the same height.
  const fs::path out = fs::temp_directory_path() / "tollmark-bench-mutool.png";
  const std::string cmd = "mutool draw -q -h " + std::to_string(height) + " -o " + out.string() + " " +
                          letter_pdf().string() + " 1 >/dev/null 2>&1";
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("mutool draw failed");
  const double four = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["ratio_to_4_mutool"] = (ours / static_cast<double>(state.iterations())) / four;
}
BENCHMARK(BM_PressViewCold)->Arg(700)->Arg(1600)->Unit(benchmark::kMillisecond);

void BM_SeamView1200(benchmark::State& state) {
  for (auto _ : state) {
    auto strips = seam_strips_preview(bench_app(), letter_pdf(), 0, {}, "ocg", 1200, 0.15);
    auto jpeg = preview::encode_jpeg(seam_canvas(strips.right, strips.left, 1200, "1"), 90);
    benchmark::DoNotOptimize(jpeg);
  }
}
BENCHMARK(BM_SeamView1200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
