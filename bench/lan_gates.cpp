// The cost of the request gates: GET /api/ping with 32 concurrent loopback clients (kept-alive
// connections; the Host is the external address, so the host allow-list consults its learned names
// and the setting) through every before-hook, as a ratio to the same routes and after-hooks on a
// server without before-hooks. The target is a ratio of at least 0.9.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/serving_socket.hpp"
#include "e2e_bench_app.hpp"
#include "web/security_headers.hpp"
#include "web/session.hpp"

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;

constexpr int CLIENTS = 32;
constexpr int PER_CLIENT = 500;

// A server of one router on a free loopback port.
class RouterServer {
 public:
  RouterServer(core::Router& router, const std::filesystem::path& temp) {
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      auto bound = app::bind_serving_socket("127.0.0.1", bench::free_loopback_port(), 1);
      if (!bound.ok()) continue;
      port_ = bound.port;
      server_ = std::make_unique<web::HttpServer>(router, *platform::local_file_system(), temp);
      server_->adopt_socket(bound.fd);
    }
    if (!server_) return;
    thread_ = std::thread([this] { server_->serve(); });
    for (int i = 0; i < 400 && !server_->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~RouterServer() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<web::HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};

// Seconds for every client to send its requests; negative when a reply was not 200.
double hammer(int port) {
  std::atomic<bool> ok{true};
  std::vector<std::thread> clients;
  const auto t0 = Clock::now();
  for (int c = 0; c < CLIENTS; ++c)
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      const httplib::Headers host{{"Host", "shop.example.net:" + std::to_string(port)}};
      for (int i = 0; i < PER_CLIENT && ok; ++i) {
        auto r = client.Get("/api/ping", host);
        if (!r || r->status != 200) ok = false;
      }
    });
  for (auto& t : clients) t.join();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return ok ? s : -1;
}

void BM_PingGatesRatio(benchmark::State& state) {
  bench::BenchApp b;
  b.app().settings.set("remote_external_url", "https://shop.example.net:8443/");
  bench::BenchServer gated(b.app());
  // The same routes and after-hooks, without the before-hooks.
  core::Router plain;
  core::App& app = b.app();
  for (const auto& r : app.router.routes()) plain.add(r.methods, r.pattern, r.name, r.handler);
  plain.add_after("_save_session", [&app](core::Request& req, core::Response& res) { web::save_session(app, req, res); });
  plain.add_after("_security_headers", [](core::Request& req, core::Response& res) { web::security_headers(req, res); });
  RouterServer bare(plain, b.app().paths.base_dir / "_temp");
  double on = 0, off = 0;
  for (auto _ : state) {
    const double a = hammer(gated.port()), c = hammer(bare.port());
    if (a < 0 || c < 0) {
      state.SkipWithError("a request failed");
      break;
    }
    on += a;
    off += c;
    state.SetIterationTime(a);
  }
  const double requests = double(CLIENTS) * PER_CLIENT * double(state.iterations());
  if (on > 0 && off > 0) {
    state.counters["gated_requests_per_s"] = requests / on;
    state.counters["bare_requests_per_s"] = requests / off;
    state.counters["ratio"] = off / on;
  }
}
BENCHMARK(BM_PingGatesRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
