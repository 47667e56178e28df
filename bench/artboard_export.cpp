// Artboard export: a 10 x 4 in artboard with ten elements (five vector PDFs, five transparent
// rasters, some turned, two across the wrap edge) exported through its route at 400 dpi, with the
// time per export and the process's peak resident memory. Beside it, the part of the export that
// renders each element alone for its spot masks, and a whole-process `mutool draw` of the same
// composite page at 400 dpi from the same run: `ratio_to_mutool` is the mask renders' time over
// mutool's. mutool comes from Debian's mupdf-tools; without it the reference is skipped with a
// message. And the largest artboard the product allows, 48 x 96 in with the same ten elements
// (masks of 19200 x 38400 pixels, made in bands): time and peak memory of one export (run it alone
// with --benchmark_filter=BM_ArtboardExportLargest for its own peak). Figures only.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>

#include "e2e_bench_app.hpp"
#include "platform/process.hpp"
#include "prep/artboard/composite.hpp"
#include "prep/artboard/element_masks.hpp"
#include "prep/autoprep/working_files.hpp"
#include "prep/raster_io.hpp"
#include "prep/spot_masks.hpp"
#include "preview/rasteriser.hpp"
#include "support/pdf_builder.cpp"  // NOLINT(bugprone-suspicious-include): the test PDF builder

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double BOARD_W_IN = 10, BOARD_H_IN = 4;
constexpr int ELEMENTS = 10;

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// A 600 x 600 px raster (2 in at 300 dpi): a coloured disc on a transparent ground.
prep::RgbaRaster disc(uint8_t r, uint8_t g, uint8_t b) {
  prep::RgbaRaster img;
  img.width = img.height = 600;
  img.px.assign(600u * 600u * 4u, 0);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 600; ++x)
      if ((x - 300) * (x - 300) + (y - 300) * (y - 300) < 280 * 280) {
        uint8_t* p = &img.px[(static_cast<size_t>(y) * 600 + x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
      }
  return img;
}

// The served program with one artboard holding the ten element files, and the layout that places
// them (the request every export sends).
struct Board {
  bench::BenchApp app;
  bench::BenchServer* server = nullptr;
  std::string id = "benchboard0001";
  fs::path dir;
  Json request;

  Board() {
    app.app().shipped_build = false;
    app.app().settings.set("dev_features", Json::array({"prepress"}));
    app.app().rasteriser_available = preview::rasteriser_usable();
    dir = app.app().paths.base_dir / prep::AUTOPREP_TEMP_DIR / "artboards" / id;
    fs::create_directories(dir);
    Json elements = Json::array();
    for (int i = 0; i < ELEMENTS; ++i) {
      const std::string eid = "e" + std::to_string(i);
      if (i % 2 == 0) {
        test::PageDef page;
        page.media = test::Rect{0, 0, 144, 144};
        std::string content;
        for (int k = 0; k < 12; ++k) content += test::fill_rect_gray(6 + k * 10, 8 + (k % 5) * 24, 20, 40, 0.08 * k);
        page.content = content;
        test::one_page_pdf(dir / ("el_" + eid + ".pdf"), page);
      } else {
        prep::write_png_rgba(app.app().files(), disc(static_cast<uint8_t>(40 * i), 90, 200), dir / ("el_" + eid + ".png"));
      }
      // Spread over the width; the first and the last cross the left and right edges.
      const double cx = i == 0 ? 20 : i == ELEMENTS - 1 ? BOARD_W_IN * 72 - 20 : 36 + i * 70.0;
      elements.push_back(Json{{"elem_id", eid},
                              {"cx_pts", cx},
                              {"cy_pts", 72 + (i % 3) * 60},
                              {"w_pts", 129.6},
                              {"h_pts", 129.6},
                              {"angle_deg", (i % 4) * 15},
                              {"visible", true}});
    }
    request = Json{{"width_in", BOARD_W_IN}, {"height_in", BOARD_H_IN}, {"elements", elements}};
    server = &app.serve();
  }
};

void BM_ArtboardExport400(benchmark::State& state) {
  Board b;
  if (!b.app.app().rasteriser_available) {
    state.SkipWithError("no rasteriser");
    return;
  }
  auto c = b.server->client();
  auto headers = b.server->origin();
  const std::string body = b.request.dump();
  for (auto _ : state) {
    auto r = c->Post("/api/autoprep/artboard/" + b.id + "/export", headers, body, "application/json");
    if (!r || r->status != 200) {
      state.SkipWithError(r ? r->body.c_str() : "no reply");
      break;
    }
  }
  std::error_code ec;
  state.counters["pdf_MB"] = static_cast<double>(fs::file_size(b.dir / "prepped.pdf", ec)) / 1e6;
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ArtboardExport400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ArtboardExportLargest(benchmark::State& state) {
  Board b;
  if (!b.app.app().rasteriser_available) {
    state.SkipWithError("no rasteriser");
    return;
  }
  auto c = b.server->client();
  c->set_read_timeout(600, 0);
  auto headers = b.server->origin();
  Json request = b.request;
  request["width_in"] = 48;
  request["height_in"] = 96;
  const std::string body = request.dump();
  for (auto _ : state) {
    auto r = c->Post("/api/autoprep/artboard/" + b.id + "/export", headers, body, "application/json");
    if (!r || r->status != 200) {
      state.SkipWithError(r ? r->body.c_str() : "no reply");
      break;
    }
  }
  std::error_code ec;
  state.counters["pdf_MB"] = static_cast<double>(fs::file_size(b.dir / "prepped.pdf", ec)) / 1e6;
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ArtboardExportLargest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// `mutool draw` of the composite page at 400 dpi, as a whole process; seconds, or nothing when
// mutool is not installed.
std::optional<double> mutool_draw_s(const fs::path& pdf, const fs::path& png) {
  const auto t0 = Clock::now();
  auto r = platform::run_command({"mutool", "draw", "-q", "-r", "400", "-o", png.string(), pdf.string(), "1"});
  if (r.exit_code != 0) return std::nullopt;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

fs::path composite(Board& b) {
  const fs::path pdf = b.dir / "bench_composite.pdf";
  if (!fs::exists(pdf))
    prep::build_composite(b.app.app(), b.id, BOARD_W_IN, BOARD_H_IN, prep::visible_elements(b.request["elements"]), pdf);
  return pdf;
}

void BM_ElementMaskRenders400(benchmark::State& state) {
  Board b;
  if (!b.app.app().rasteriser_available) {
    state.SkipWithError("no rasteriser");
    return;
  }
  const Json elements = prep::visible_elements(b.request["elements"]);
  double total_s = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto masks = prep::build_element_spot_masks(b.app.app(), b.id, BOARD_W_IN, BOARD_H_IN, elements, b.dir,
                                                prep::AUTO_LAYER_DPI, std::nullopt);
    total_s += std::chrono::duration<double>(Clock::now() - t0).count();
    ++n;
    benchmark::DoNotOptimize(masks);
  }
  // The reference from this run: the best of three mutool draws of the same page.
  std::optional<double> best;
  for (int i = 0; i < 3; ++i)
    if (auto s = mutool_draw_s(composite(b), b.dir / "bench_mutool.png"); s && (!best || *s < *best)) best = s;
  if (!best) {
    state.SetLabel("mutool is not installed (Debian package mupdf-tools): no reference");
    return;
  }
  state.counters["mutool_ms"] = *best * 1e3;
  if (n > 0) state.counters["ratio_to_mutool"] = total_s / n / *best;
}
BENCHMARK(BM_ElementMaskRenders400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MutoolDrawComposite400(benchmark::State& state) {
  Board b;
  const fs::path pdf = composite(b);
  if (!mutool_draw_s(pdf, b.dir / "bench_mutool.png")) {
    state.SkipWithError("mutool is not installed (Debian package mupdf-tools)");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(mutool_draw_s(pdf, b.dir / "bench_mutool.png"));
}
BENCHMARK(BM_MutoolDrawComposite400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
