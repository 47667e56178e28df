// A 1 GiB artwork upload through the designer's chunk routes (start, 128 chunks of 8 MiB over one
// keep-alive connection, and the finish) against `cp` of the same file on the same disk.
// Target: upload_vs_cp of at least 0.5, i.e. at least half cp's throughput.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

#include "designer/place/upload_store.hpp"
#include "e2e_bench_app.hpp"
#include "platform/process.hpp"

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr uint64_t FILE_BYTES = uint64_t{1} << 30;
constexpr uint64_t CHUNK = designer::UPLOAD_CHUNK_BYTES;

void BM_DesignerUpload1GiB(benchmark::State& state) {
  bench::BenchApp b;
  b.app().shipped_build = false;
  b.app().settings.update([](Json& d) { d["dev_features"] = Json::array({"designer"}); });
  auto& server = b.serve();
  auto client = server.client();
  auto headers = server.origin();

  // One chunk's bytes, repeated. The finish identifies no artwork in them (415): the figure is the
  // transfer into place, the refusal is expected.
  std::string chunk(CHUNK, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
  const fs::path src = b.dir() / "big.bin";
  {
    std::ofstream out(src, std::ios::binary);
    for (uint64_t done = 0; done < FILE_BYTES; done += CHUNK) out.write(chunk.data(), static_cast<std::streamsize>(CHUNK));
  }

  double upload_s = 0, cp_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto started = client->Post("/api/designer/uploads", headers,
                                Json{{"name", "big.bin"}, {"bytes", FILE_BYTES}}.dump(), "application/json");
    if (!started || started->status != 201) {
      const std::string why = "the upload did not start: " + (started ? std::to_string(started->status) + " " + started->body : "no answer");
      state.SkipWithError(why.c_str());
      break;
    }
    const std::string id = Json::parse(started->body)["id"];
    bool ok = true;
    for (uint64_t n = 0; ok && n * CHUNK < FILE_BYTES; ++n) {
      auto r = client->Put("/api/designer/uploads/" + id + "/" + std::to_string(n), headers, chunk, "application/octet-stream");
      ok = r && r->status == 200;
    }
    auto finished = client->Post("/api/designer/uploads/" + id + "/finish", headers, "", "application/json");
    const double up = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!ok || !finished || (finished->status != 200 && finished->status != 415 && finished->status != 422)) {
      state.SkipWithError("a chunk or the finish failed");
      break;
    }
    state.SetIterationTime(up);
    upload_s += up;
    client->Delete("/api/designer/uploads/" + id, headers);

    state.PauseTiming();
    const auto t1 = Clock::now();
    const auto copied = platform::run_command({"cp", src.string(), (b.dir() / "copy.bin").string()});
    cp_s += std::chrono::duration<double>(Clock::now() - t1).count();
    if (copied.exit_code != 0) state.SkipWithError("cp failed");
    std::error_code ec;
    fs::remove(b.dir() / "copy.bin", ec);
    state.ResumeTiming();
  }
  if (upload_s > 0) {
    const double mb = static_cast<double>(state.iterations()) * static_cast<double>(FILE_BYTES >> 20);
    state.counters["upload_MB_per_s"] = mb / upload_s;
    state.counters["cp_MB_per_s"] = mb / cp_s;
    state.counters["upload_vs_cp"] = cp_s / upload_s;
  }
}
BENCHMARK(BM_DesignerUpload1GiB)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
