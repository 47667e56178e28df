// How long the program takes to stop (SIGTERM to its exit) while LAN devices' form files of
// gigabytes are on their way: the real program in a network of the benchmark's own, 8 device
// addresses each sending 4 forms that declare a 200 MiB file (6.4 GiB in all) as fast as the
// program takes them, the stop sent once the program's spool folder holds FLOODED_BYTES of them.
// Goal: the stop within 2 s on this machine's disk, every run (the spooled files the stop leaves
// are swept by the next start, which each run makes). Runs RUNS times; each time and the worst are
// printed.
#include <benchmark/benchmark.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/isolated_network.hpp"
#include "support/raw_connection.hpp"
#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int PORT = 5111;  // the namespace is ours alone
constexpr int DEVICES = 8;
constexpr int FORMS_PER_DEVICE = 4;
constexpr uint64_t FILE_BYTES = uint64_t{200} << 20;
constexpr uint64_t FLOODED_BYTES = uint64_t{6} << 30;  // in the spool folder when the stop is sent
constexpr double FLOOD_TIMEOUT_S = 180;
constexpr double STOP_GOAL_S = 2;
constexpr int RUNS = 4;

uint64_t spooled_bytes(const fs::path& base) {
  uint64_t total = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(base / "_temp", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code size_ec;
    const auto size = fs::file_size(it->path(), size_ec);
    if (!size_ec) total += size;
  }
  return total;
}

void BM_StopWithFormFilesInFlight(benchmark::State& state) {
  std::vector<std::string> devices;
  for (int d = 0; d < DEVICES; ++d) devices.push_back("10.74.0." + std::to_string(2 + d));
  std::string why;
  auto net = test::IsolatedNetwork::create({}, &why, devices);
  if (!net) return state.SkipWithError(("no network namespace: " + why).c_str());
  test::TempDir dir;
  test::write_setup_done_settings(dir.path());
  const std::vector<std::string> args{"--port", std::to_string(PORT), "--no-browser"};
  const std::string head = "POST /api/process HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(PORT) +
                           "\r\nOrigin: http://127.0.0.1:" + std::to_string(PORT) +
                           "\r\nContent-Type: multipart/form-data; boundary=xyz\r\nContent-Length: " + std::to_string(FILE_BYTES + 200) +
                           "\r\n\r\n--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\n\r\n";
  const std::string piece(1 << 20, 'x');
  for (auto _ : state) {
    double worst = 0;
    for (int run = 0; run < RUNS; ++run) {
      test::ServerProcess server(dir.path(), args, {}, net->pid());
      const bool up = test::eventually([&] {
        return test::exchange(net->client_socket("127.0.0.1"), PORT, test::request_text("GET", "/api/ping", PORT)).status == 200 ||
               !server.running();
      }, 60.0) && server.running();
      if (!up) return state.SkipWithError(("the program did not start: " + server.output()).c_str());
      std::atomic<bool> stop{false};
      std::vector<std::thread> senders;
      for (int d = 0; d < DEVICES; ++d)
        for (int f = 0; f < FORMS_PER_DEVICE; ++f)
          senders.emplace_back([&, d] {
            test::RawConnection conn(net->client_socket(devices[static_cast<size_t>(d)]), PORT);
            if (!conn.ok() || !conn.send(head)) return;
            // All but the file's last megabyte: the form stays on its way until the stop.
            for (uint64_t sent = 0; sent + piece.size() < FILE_BYTES && !stop && conn.send(piece); sent += piece.size()) {
            }
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          });
      const bool flooded = test::eventually([&] { return spooled_bytes(dir.path()) >= FLOODED_BYTES; }, FLOOD_TIMEOUT_S);
      const uint64_t in_flight = spooled_bytes(dir.path());
      if (const char* out = std::getenv("STOP_BENCH_STRACE")) {  // the stop's syncs, traced into this file
        const std::string cmd = "strace -f -tt -e trace=fsync,fdatasync,sync,syncfs -p " + std::to_string(server.pid()) + " -o " + out + "." + std::to_string(run + 1) + " &";
        (void)std::system(cmd.c_str());
        const std::string fds = "ls -l /proc/" + std::to_string(server.pid()) + "/fd > " + out + "." + std::to_string(run + 1) + ".fds";
        (void)std::system(fds.c_str());
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      const auto t0 = Clock::now();
      server.signal(SIGTERM);
      // STOP_BENCH_THREADS=1: where the program's threads wait a second into the stop (the kernel's
      // stack of each one the disk holds); STOP_BENCH_LOG=1: the end of its log after each run.
      if (std::getenv("STOP_BENCH_THREADS")) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::error_code ec;
        for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(server.pid()) + "/task", ec)) {
          std::string comm = test::read_file(t.path() / "comm").value_or("?"), wchan = test::read_file(t.path() / "wchan").value_or("?");
          std::string stat = test::read_file(t.path() / "stat").value_or("?");
          if (wchan != "0" && stat.find(") D") != std::string::npos) {
            std::fprintf(stderr, "%s\n", test::read_file(t.path() / "stack").value_or("").c_str());
          }
          std::fprintf(stderr, "  thread %s %s wchan=%s state=%c\n", t.path().filename().c_str(), comm.substr(0, comm.size() - 1).c_str(),
                       wchan.c_str(), stat.find(") ") != std::string::npos ? stat[stat.find(") ") + 2] : '?');
        }
      }
      const auto code = server.wait_exit(60.0);
      const double took = std::chrono::duration<double>(Clock::now() - t0).count();
      stop = true;
      for (auto& t : senders) t.join();
      worst = std::max(worst, took);
      std::fprintf(stderr, "run %d: %.2f GB of form files in the spool folder%s; SIGTERM to exit %.2f s (%s), exit %s\n", run + 1,
                   static_cast<double>(in_flight) / 1e9, flooded ? "" : " (less than asked: the program took no more)", took,
                   took <= STOP_GOAL_S ? "within 2 s" : "OVER 2 s", code ? std::to_string(*code).c_str() : "none within 60 s");
      state.counters["run" + std::to_string(run + 1) + "_s"] = took;
      if (std::getenv("STOP_BENCH_LOG")) {
        const std::string log = server.log_text();
        std::fprintf(stderr, "%s\n", log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
      }
    }
    state.counters["worst_s"] = worst;
    std::fprintf(stderr, "worst stop: %.2f s against a goal of %.0f s (%s)\n", worst, STOP_GOAL_S, worst <= STOP_GOAL_S ? "within" : "OVER");
  }
}
BENCHMARK(BM_StopWithFormFilesInFlight)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
