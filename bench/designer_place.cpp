// Placing images into a design: a 200-megapixel layer (14142 x 14142) enlarged from a 12-megapixel
// PNG (target: peak memory under 1.5 GB), the widest layer of the same size (144000 x 1382, the
// widest a placement allows) from a 20000 x 1000 RGBA PNG (target: peak memory under 1 GB), and a
// striped 20000 x 20000 PackBits TIFF read in pieces and placed at 10000 x 10000 (target: peak
// memory under 512 MiB; it is streamed). They run smallest peak first, so each peak is its own
// (or run one with --benchmark_filter). Counter peak_rss_mb: the process's peak resident size.
// BM_PlaceOneToOneAgainstVips: a 6000 x 4000 RGB photo placed at 1:1 into CMYK tiles through a
// printer profile, against libvips making 512-pixel deflate tiles of the same image in CMYK with
// the same profile, in turns; counters in processor seconds (target: ours at most 1.5 x).
// BM_PlaceHttpGenericAgainstVips: the same photo placed at 1:1 with no printer profile (the generic
// conversion) through POST /api/designer/docs/<id>/place until its job is done, against libvips
// converting it through a small CMYK profile into 512-pixel deflate tiles (level 6), in turns;
// counters: processor seconds of the whole process and wall seconds of each (targets: ours at
// most 1.5 x in processor time and at most 1 x in wall time), and the load average.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vips/vips8>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/atomic_file.hpp"
#include "core/app.hpp"
#include "designer/place/library_items.hpp"
#include "e2e_bench_app.hpp"
#include "support/icc_profiles.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "web/languages.hpp"
#include "designer/place/image_source.hpp"
#include "designer/place/layer_staging.hpp"
#include "designer/colour/preset_profiles.hpp"
#include "designer/place/place_job.hpp"
#include "peak_memory.hpp"
#include "util/png.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tollmark;

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("tollmark-bench-place-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(dir / "design"); }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void put16(std::ofstream& f, uint16_t v) { f.put(char(v & 0xFF)).put(char(v >> 8)); }
void put32(std::ofstream& f, uint32_t v) {
  for (int i = 0; i < 4; ++i) f.put(char((v >> (8 * i)) & 0xFF));
}

// A 20000 x 20000 RGB TIFF, 64 rows per strip, PackBits: grey bands 1000 pixels wide (runs of
// equal bytes keep the file near 20 MB).
void write_striped_tiff(const fs::path& path) {
  const uint32_t w = 20000, h = 20000, rps = 64, strips = (h + rps - 1) / rps;
  std::string row;
  for (uint32_t band = 0; band < w / 1000; ++band) {
    const char v = char(band * 12);
    for (uint32_t left = 3000; left > 0;) {  // 1000 pixels x 3 samples of one value
      const uint32_t run = std::min<uint32_t>(128, left);
      row += char(257 - run);
      row += v;
      left -= run;
    }
  }
  std::ofstream f(path, std::ios::binary);
  f.write("II*\0", 4);
  const uint32_t strip_bytes = static_cast<uint32_t>(row.size()) * rps;
  const uint32_t data_end = 8 + strip_bytes * strips;
  put32(f, data_end);
  for (uint32_t s = 0; s < strips; ++s)
    for (uint32_t y = 0; y < rps; ++y) f.write(row.data(), static_cast<std::streamsize>(row.size()));
  const uint32_t extra = data_end + 2 + 10 * 12 + 4;
  put16(f, 10);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(f, tag);
    put16(f, type);
    put32(f, count);
    if (type == 3 && count == 1) {
      put16(f, static_cast<uint16_t>(value));
      put16(f, 0);
    } else {
      put32(f, value);
    }
  };
  entry(256, 4, 1, w);
  entry(257, 4, 1, h);
  entry(258, 3, 3, extra);
  entry(259, 3, 1, 32773);
  entry(262, 3, 1, 2);
  entry(273, 4, strips, extra + 6);
  entry(277, 3, 1, 3);
  entry(278, 3, 1, rps);
  entry(279, 4, strips, extra + 6 + 4 * strips);
  entry(284, 3, 1, 1);
  put32(f, 0);
  put16(f, 8);
  put16(f, 8);
  put16(f, 8);
  for (uint32_t s = 0; s < strips; ++s) put32(f, 8 + s * strip_bytes);
  for (uint32_t s = 0; s < strips; ++s) put32(f, strip_bytes);
}

Json place_once(core::App& app, const fs::path& image, int64_t out_w, int64_t out_h, const char* layer,
                const std::optional<designer::PresetProfile>& profile = std::nullopt) {
  designer::PlaceSource source(*platform::local_file_system(), image, std::make_pair(out_w, out_h));
  designer::LayerStaging staging(app, std::string(32, 'b'), image.parent_path() / "design", layer);
  return designer::place_write_layer(app, source, out_w, out_h, profile, staging, [](double) {});
}

void place(benchmark::State& state, const fs::path& image, int64_t out_w, int64_t out_h, const char* layer) {
  core::App app(core::AppPaths{image.parent_path(), image.parent_path()});
  for (auto _ : state) benchmark::DoNotOptimize(place_once(app, image, out_w, out_h, layer));
  state.counters["peak_rss_mb"] = bench::peak_rss_mb();
}

// Processor time (user and system, every thread) of the whole process so far, in seconds.
double process_cpu_s() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// A photo-like RGB picture: smooth gradients with fine noise, so that deflate has real work.
std::vector<uint8_t> photo_rgb(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 29);
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = uint8_t(std::min(255, x * 255 / w + noise));
      p[1] = uint8_t(std::min(255, y * 255 / h + noise));
      p[2] = uint8_t(std::min(255, ((x + y) / 16) % 256 + noise));
    }
  return px;
}

void BM_PlaceOneToOneAgainstVips(benchmark::State& state) {
  Scratch scratch;
  const int w = 6000, h = 4000;
  std::ofstream(scratch.dir / "photo.png", std::ios::binary) << util::encode_png_rgb(w, h, photo_rgb(w, h));
  if (VIPS_INIT("designer_place") != 0) {
    state.SkipWithError("libvips did not start");
    return;
  }
  // The printer profile both sides convert through: libvips's own CMYK profile, written out.
  VipsBlob* blob = nullptr;
  if (vips_profile_load("cmyk", &blob, nullptr) != 0 || blob == nullptr) {
    state.SkipWithError("libvips has no CMYK profile");
    return;
  }
  size_t blob_len = 0;
  const void* blob_data = vips_blob_get(blob, &blob_len);
  const fs::path icc = scratch.dir / "printer.icc";
  std::ofstream(icc, std::ios::binary).write(static_cast<const char*>(blob_data), static_cast<std::streamsize>(blob_len));
  vips_area_unref(VIPS_AREA(blob));
  designer::PresetProfile profile{Json{{"id", "bench"}}, icc};

  core::App app(core::AppPaths{scratch.dir, scratch.dir});
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    double t0 = process_cpu_s();
    benchmark::DoNotOptimize(place_once(app, scratch.dir / "photo.png", w, h, "photo", profile));
    ours += process_cpu_s() - t0;
    t0 = process_cpu_s();
    vips::VImage in = vips::VImage::new_from_file((scratch.dir / "photo.png").c_str(),
                                                  vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    vips::VImage cmyk = in.icc_transform(icc.c_str(), vips::VImage::option()->set("input_profile", "srgb"))
                            .bandjoin_const({255});
    cmyk.tiffsave((scratch.dir / "vips.tif").c_str(), vips::VImage::option()
                                                          ->set("tile", true)
                                                          ->set("tile_width", 512)
                                                          ->set("tile_height", 512)
                                                          ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE)
                                                          ->set("level", 6));
    theirs += process_cpu_s() - t0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_cpu_s"] = ours / n;
  state.counters["vips_cpu_s"] = theirs / n;
  state.counters["ratio_to_vips"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_PlaceOneToOneAgainstVips)->Unit(benchmark::kMillisecond)->Iterations(3);

// Converts the photo through `icc` into 512-pixel deflate tiles (level 6) with libvips.
void vips_cmyk_tiles(const fs::path& photo, const fs::path& icc, const fs::path& out) {
  vips::VImage in = vips::VImage::new_from_file(photo.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
  vips::VImage cmyk =
      in.icc_transform(icc.c_str(), vips::VImage::option()->set("input_profile", "srgb")).bandjoin_const({255});
  cmyk.tiffsave(out.c_str(), vips::VImage::option()
                                 ->set("tile", true)
                                 ->set("tile_width", 512)
                                 ->set("tile_height", 512)
                                 ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE)
                                 ->set("level", 6));
}

double wall_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_PlaceHttpGenericAgainstVips(benchmark::State& state) {
  if (VIPS_INIT("designer_place") != 0) {
    state.SkipWithError("libvips did not start");
    return;
  }
  bench::BenchApp app;
  core::App& a = app.app();
  a.shipped_build = false;
  a.settings.set("dev_features", Json::array({"designer"}));
  web::load_translations(a);
  auto& server = app.serve();
  auto client = server.client();
  httplib::Headers headers = server.origin();
  headers.emplace("X-Designer-Device", "bench-device");

  const int w = 6000, h = 4000;
  const std::string png = util::encode_png_rgb(w, h, photo_rgb(w, h));
  const fs::path photo = app.dir() / "photo.png";
  std::ofstream(photo, std::ios::binary) << png;
  const fs::path icc = app.dir() / "small-cmyk.icc";
  std::ofstream(icc, std::ios::binary) << test::cmyk_output_icc("Small CMYK");
  // A finished upload of the photo, as the chunk routes leave it.
  const std::string upload = util::uuid4_hex();
  const fs::path up = designer::place_upload_dir(a, upload);
  fs::create_directories(up);
  platform::write_file_atomic(a.files(), up / "data", png);
  const Json meta = {{"state", "done"}, {"name", "photo.png"}, {"kind", "image"}, {"bytes", png.size()},
                     {"created_at", "2026-01-01T00:00:00Z"}, {"finished_at", "2026-01-01T00:00:00Z"}, {"file", "data"}};
  platform::write_file_atomic(a.files(), up / "meta.json", meta.dump());

  auto created = client->Post("/api/designer/docs", headers,
                              Json{{"doc", {{"schemaVersion", 1}, {"name", "Bench"}, {"partId", "p1"}}}}.dump(),
                              "application/json");
  if (!created || created->status != 201) {
    state.SkipWithError("the design could not be made");
    return;
  }
  const std::string doc = Json::parse(created->body)["id"].get<std::string>();

  double ours_cpu = 0, ours_wall = 0, vips_cpu = 0, vips_wall = 0;
  int layer = 0;
  for (auto _ : state) {
    const Json body = {{"item", "u_" + upload}, {"layer_id", "photo" + std::to_string(layer++)},
                       {"width_in", 30}, {"height_in", 20}, {"ppi", 200}};
    double c0 = process_cpu_s(), t0 = wall_s();
    auto r = client->Post("/api/designer/docs/" + doc + "/place", headers, body.dump(), "application/json");
    if (!r || r->status != 202) {
      state.SkipWithError("the placement was not taken");
      return;
    }
    const std::string job = Json::parse(r->body)["job"].get<std::string>();
    std::string job_state;
    while (job_state != "done" && job_state != "failed") {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto j = client->Get("/api/designer/jobs/" + job, headers);
      if (j && j->status == 200) job_state = Json::parse(j->body).value("state", "");
    }
    ours_cpu += process_cpu_s() - c0;
    ours_wall += wall_s() - t0;
    if (job_state != "done") {
      state.SkipWithError("the placement failed");
      return;
    }
    c0 = process_cpu_s();
    t0 = wall_s();
    vips_cmyk_tiles(photo, icc, app.dir() / "vips.tif");
    vips_cpu += process_cpu_s() - c0;
    vips_wall += wall_s() - t0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_cpu_s"] = ours_cpu / n;
  state.counters["vips_cpu_s"] = vips_cpu / n;
  state.counters["ours_wall_s"] = ours_wall / n;
  state.counters["vips_wall_s"] = vips_wall / n;
  state.counters["cpu_vs_vips"] = vips_cpu > 0 ? ours_cpu / vips_cpu : 0;
  state.counters["wall_vs_vips"] = vips_wall > 0 ? ours_wall / vips_wall : 0;
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) state.counters["load_avg_1min"] = load[0];
}
BENCHMARK(BM_PlaceHttpGenericAgainstVips)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PlaceStripedTiff20000(benchmark::State& state) {
  Scratch scratch;
  write_striped_tiff(scratch.dir / "striped.tif");
  place(state, scratch.dir / "striped.tif", 10000, 10000, "tiff");
}
BENCHMARK(BM_PlaceStripedTiff20000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PlaceWidest200Megapixels(benchmark::State& state) {
  Scratch scratch;
  const int w = 20000, h = 1000;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = uint8_t(x / 80);
      p[1] = uint8_t(y / 4);
      p[2] = uint8_t((x / 500 + y / 100) % 2 ? 200 : 40);
      p[3] = uint8_t((x / 2000) % 3 ? 255 : y / 4);
    }
  std::ofstream(scratch.dir / "wide.png", std::ios::binary) << util::encode_png_rgba(w, h, px);
  px.clear();
  px.shrink_to_fit();
  place(state, scratch.dir / "wide.png", 144000, 1382, "wide");
}
BENCHMARK(BM_PlaceWidest200Megapixels)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Place200Megapixels(benchmark::State& state) {
  Scratch scratch;
  const int w = 4000, h = 3000;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = uint8_t(x / 16);
      p[1] = uint8_t(y / 12);
      p[2] = uint8_t((x / 400 + y / 300) % 2 ? 200 : 40);
    }
  std::ofstream(scratch.dir / "big.png", std::ios::binary) << util::encode_png_rgb(w, h, px);
  px.clear();
  px.shrink_to_fit();
  place(state, scratch.dir / "big.png", 14142, 14142, "big");
}
BENCHMARK(BM_Place200Megapixels)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
