// An artwork upload of 300 MB and of 1 GiB through the designer's chunk routes against `cp` of the
// same file on the same disk, run alternately: start, chunks of 8 MiB sent as the editor sends them
// (four requests at a time, each connection kept alive), and the finish. Target: upload_vs_cp of
// at least 0.8, i.e. at least four fifths of cp's throughput.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "designer/place/upload_store.hpp"
#include "e2e_bench_app.hpp"
#include "loopback_socket.hpp"
#include "platform/process.hpp"

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr uint64_t CHUNK = designer::UPLOAD_CHUNK_BYTES;
constexpr int SENDERS = 4;

// One kept-alive connection that sends chunk requests and reads their short replies.
class ChunkSender {
 public:
  explicit ChunkSender(int port) : fd_(bench::connect_to(port)), port_(port) {}
  ~ChunkSender() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Sends chunk n of the upload; true when it answered 200.
  bool send(const std::string& id, uint64_t n, std::string_view body) {
    if (fd_ < 0) return false;
    const std::string head = "PUT /api/designer/uploads/" + id + "/" + std::to_string(n) +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nOrigin: http://127.0.0.1:" + std::to_string(port_) +
                             "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    if (!bench::send_all(fd_, head.data(), head.size()) || !bench::send_all(fd_, body.data(), body.size())) return false;
    // The reply: a head with Content-Length and a small JSON body.
    std::string got;
    char buf[4096];
    size_t need = std::string::npos;
    while (need == std::string::npos || got.size() < need) {
      const ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
      if (k <= 0) return false;
      got.append(buf, static_cast<size_t>(k));
      const auto end = got.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        const auto at = got.find("Content-Length: ");
        if (at == std::string::npos || at > end) return false;
        need = end + 4 + std::stoul(got.substr(at + 16));
      }
    }
    if (got.compare(9, 3, "200") != 0) fprintf(stderr, "%s\n", got.c_str());
    return got.compare(9, 3, "200") == 0;
  }

 private:
  int fd_;
  int port_;
};

void BM_DesignerUpload(benchmark::State& state) {
  const uint64_t FILE_BYTES = static_cast<uint64_t>(state.range(0));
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
    for (uint64_t done = 0; done < FILE_BYTES; done += CHUNK)
      out.write(chunk.data(), static_cast<std::streamsize>(std::min(CHUNK, FILE_BYTES - done)));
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
    std::atomic<uint64_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> senders;
    for (int s = 0; s < SENDERS; ++s)
      senders.emplace_back([&] {
        ChunkSender sender(server.port());
        for (uint64_t n = next++; ok && n * CHUNK < FILE_BYTES; n = next++)
          if (!sender.send(id, n, std::string_view(chunk).substr(0, std::min(CHUNK, FILE_BYTES - n * CHUNK)))) ok = false;
      });
    for (auto& t : senders) t.join();
    auto finished = client->Post("/api/designer/uploads/" + id + "/finish", headers, "", "application/json");
    const double up = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!ok || !finished || finished->status != 415) {
      fprintf(stderr, "ok=%d finish=%d\n", ok.load(), finished ? finished->status : 0);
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
    const double mb = static_cast<double>(state.iterations()) * static_cast<double>(FILE_BYTES) / 1e6;
    state.counters["upload_MB_per_s"] = mb / upload_s;
    state.counters["cp_MB_per_s"] = mb / cp_s;
    state.counters["upload_vs_cp"] = cp_s / upload_s;
  }
}
BENCHMARK(BM_DesignerUpload)
    ->ArgName("bytes")
    ->Arg(300'000'000)
    ->Arg(int64_t{1} << 30)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
