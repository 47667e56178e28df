// GET /api/ping of the real program against a bare cpp-httplib server, both driven by `wrk` with
// 32 connections (4 threads, 5 s each, in turns, 3 rounds): the requests a second and the 99th
// percentile of each, and the program's requests a second as a ratio to the bare server's, the
// yardstick for what the program adds to each request (gates, logging, allocation, locks). The
// bare server has one route, its own parser and loop, a thread for each connection, no gates and
// no hooks, TCP_NODELAY on and keep-alive without a count. Needs `wrk` on PATH.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ports.hpp"

namespace {

using namespace tollmark;

constexpr int CONNECTIONS = 32;
constexpr int ROUNDS = 3;
constexpr const char* WRK_SECONDS = "5";

struct WrkFigures {
  double requests_per_s = 0;
  double p99_ms = 0;
};

// "1.23ms", "456.00us", "1.02s" in milliseconds.
double wrk_ms(const std::string& text) {
  const double v = std::atof(text.c_str());
  if (text.find("us") != std::string::npos) return v / 1000;
  if (text.find("ms") != std::string::npos) return v;
  if (text.find('s') != std::string::npos) return v * 1000;
  return v;
}

std::optional<WrkFigures> run_wrk(int port) {
  const std::string cmd = std::string("wrk -t4 -c") + std::to_string(CONNECTIONS) + " -d" + WRK_SECONDS +
                          "s --latency http://127.0.0.1:" + std::to_string(port) + "/api/ping 2>&1";
  FILE* out = ::popen(cmd.c_str(), "r");
  if (!out) return std::nullopt;
  std::string text;
  std::array<char, 4096> buf{};
  while (size_t n = std::fread(buf.data(), 1, buf.size(), out)) text.append(buf.data(), n);
  if (::pclose(out) != 0) return std::nullopt;
  WrkFigures f;
  if (auto at = text.find("Requests/sec:"); at != std::string::npos) f.requests_per_s = std::atof(text.c_str() + at + 13);
  if (auto at = text.find(" 99%"); at != std::string::npos) {
    size_t from = text.find_first_not_of(' ', at + 4);
    f.p99_ms = wrk_ms(text.substr(from, text.find('\n', from) - from));
  }
  if (text.find("Non-2xx") != std::string::npos || f.requests_per_s <= 0) return std::nullopt;
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_PingAgainstBareHttplib(benchmark::State& state) {
  if (std::system("command -v wrk >/dev/null 2>&1") != 0) return state.SkipWithError("wrk is not on PATH");
  test::TempDir dir;
  test::write_setup_done_settings(dir.path());
  const int port = test::free_port();
  test::ServerProcess program(dir.path(), {"--port", std::to_string(port), "--no-browser"});
  if (!program.wait_ready(port, 60)) return state.SkipWithError(("the program did not start: " + program.output()).c_str());

  httplib::Server bare;
  bare.new_task_queue = [] { return new httplib::ThreadPool(CONNECTIONS + 2); };
  bare.set_tcp_nodelay(true);
  bare.set_keep_alive_max_count(1000000);
  bare.Get("/api/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("{\"ok\": true}", "application/json"); });
  const int bare_port = bare.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { bare.listen_after_bind(); });
  while (!bare.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  for (auto _ : state) {
    std::vector<double> ours, theirs, ours_p99, theirs_p99, ratios;
    for (int round = 0; round < ROUNDS; ++round) {
      const auto a = run_wrk(port);
      const auto b = run_wrk(bare_port);
      if (!a || !b) {
        state.SkipWithError("a wrk run failed (or an answer was not 2xx)");
        break;
      }
      ours.push_back(a->requests_per_s), ours_p99.push_back(a->p99_ms);
      theirs.push_back(b->requests_per_s), theirs_p99.push_back(b->p99_ms);
      ratios.push_back(a->requests_per_s / b->requests_per_s);
      std::fprintf(stderr, "round %d: the program %.0f req/s (p99 %.2f ms), bare cpp-httplib %.0f req/s (p99 %.2f ms): %.2f x\n", round + 1,
                   a->requests_per_s, a->p99_ms, b->requests_per_s, b->p99_ms, ratios.back());
    }
    state.counters["program_req_per_s"] = median(ours);
    state.counters["program_p99_ms"] = median(ours_p99);
    state.counters["bare_req_per_s"] = median(theirs);
    state.counters["bare_p99_ms"] = median(theirs_p99);
    state.counters["ratio_to_bare"] = median(ratios);
    std::fprintf(stderr, "median: %.2f x the bare server's requests a second (goal: at least 2 x)\n", median(ratios));
  }
  bare.stop();
  serving.join();
}
BENCHMARK(BM_PingAgainstBareHttplib)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
