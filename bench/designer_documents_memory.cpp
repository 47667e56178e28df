// The memory a large designer document takes while the server reads it, through HTTP on loopback:
// four print documents of 60 MiB (a list of ones where the path data belongs) posted to the compile
// route at once (target: peak resident size under idle + 1.5 GiB), and a 60 MiB design document
// of empty objects posted to the document route, alone and four at once. The counters give the
// resident size before the bodies are made (idle_mb), the growth of the peak over it
// (peak_growth_mb), the bound (bound_mb) and the answers' statuses.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e_bench_app.hpp"
#include "loopback_socket.hpp"
#include "peak_memory.hpp"

namespace {

using namespace tollmark;

constexpr size_t BODY_BYTES = 60u << 20;
constexpr double BOUND_GROWTH_MB = 1.5 * 1024;

// The kernel's high-water mark of this process's resident size, in MB, since it was last reset.
double high_water_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}
// Starts the high-water mark again from the resident size now.
void reset_high_water() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Sends one request with `body` (not copied) on a new connection and gives the reply's status.
int post(int port, const std::string& path, std::string_view body) {
  using bench::send_all;
  const int fd = bench::connect_to(port);
  if (fd < 0) return 0;
  const std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) +
                           "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  std::string got;
  if (send_all(fd, head.data(), head.size()) && send_all(fd, body.data(), body.size())) {
    char buf[4096];
    for (ssize_t k; (k = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(k));
  }
  ::close(fd);
  return got.size() >= 12 ? std::atoi(got.substr(9, 3).c_str()) : 0;
}

// `head`, then `value` repeated (comma-separated) until the text is about BODY_BYTES long, then `tail`.
std::string body_of(const std::string& head, const std::string& value, const std::string& tail) {
  std::string text = head;
  text.reserve(BODY_BYTES + tail.size() + value.size() + 1);
  text += value;
  while (text.size() + value.size() + 1 + tail.size() <= BODY_BYTES) (text += ',') += value;
  return text + tail;
}

// Posts `body` to `path` from `clients` threads at once; the statuses, and the counters.
void run_at_once(benchmark::State& state, int port, const std::string& path, const std::string& body, int clients,
                 double idle) {
  std::vector<int> statuses(static_cast<size_t>(clients));
  double peak = 0;
  for (auto _ : state) {
    reset_high_water();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
      threads.emplace_back([&, i] { statuses[static_cast<size_t>(i)] = post(port, path, body); });
    for (auto& t : threads) t.join();
    peak = std::max(peak, high_water_mb());
  }
  state.counters["idle_mb"] = idle;
  state.counters["peak_growth_mb"] = peak - idle;
  state.counters["bound_mb"] = BOUND_GROWTH_MB;
  std::string answers;
  for (int s : statuses) answers += (answers.empty() ? "" : " ") + std::to_string(s);
  state.SetLabel("answers " + answers);
}

bench::BenchApp& designer_app(bench::BenchApp& b) {
  b.app().shipped_build = false;
  b.app().settings.update([](Json& d) { d["dev_features"] = Json::array({"designer"}); });
  return b;
}

void BM_FourCompilesOf60MiB(benchmark::State& state) {
  bench::BenchApp b;
  auto& server = designer_app(b).serve();
  auto client = server.client();
  auto made = client->Post("/api/designer/docs", server.origin(), R"({"doc":{"schemaVersion":1}})", "application/json");
  if (!made || made->status != 201) {
    state.SkipWithError("no design");
    return;
  }
  const std::string id = Json::parse(made->body)["id"];
  const double idle = bench::rss_mb();
  const std::string body = body_of(R"({"print_doc":{"format":"quarvel-designer-print","version":3,"width_in":2,)"
                                   R"("height_in":1,"layers":[],"plates":{"white":[{"tint":100,"d":[)",
                                   "1", "]}]}}}");
  run_at_once(state, server.port(), "/api/designer/docs/" + id + "/compile", body, 4, idle);
}
BENCHMARK(BM_FourCompilesOf60MiB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_DesignOf60MiBOfEmptyObjects(benchmark::State& state) {
  bench::BenchApp b;
  auto& server = designer_app(b).serve();
  const double idle = bench::rss_mb();
  const std::string body = body_of(R"({"doc":{"schemaVersion":1,"items":[)", "{}", "]}}");
  run_at_once(state, server.port(), "/api/designer/docs", body, static_cast<int>(state.range(0)), idle);
}
BENCHMARK(BM_DesignOf60MiBOfEmptyObjects)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
