// A soak of mixed reads: 32 clients (unless told) on kept-alive loopback connections (each ends
// after the server's KEEP_ALIVE_MAX_REQUESTS and the client opens a new one), each cycling through
// eight GET routes of the web app over a job history of 10000 jobs (unless told), for a given
// time (10 minutes unless told). Every interval (a minute, shorter for short runs) it prints the
// p99 latency and the process's resident memory under the load (the server runs in this process,
// its allocator set up as the program's start sets it up); at the end the p99 of each route, the
// resident memory over the run and a verdict: p99 <= 25 ms and no growth of the settled resident
// memory from the end of the first interval to the end of the run beyond 5 % + 4 MB.
// Settled: at those two points the clients hold their next request, and once every request has
// ended the memory is read after the program's own give-back of freed memory has run (the handler
// threads make it within FREED_MEMORY_RETURN_MS of their last job). That is the memory the program
// keeps between bursts, what a user of the PC meets. The figure under the load is printed beside
// it but judges nothing: it is read while 32 replies (and the clients' copies of them, in this
// process too) are in flight and at any moment of the give-back's once-a-second turn, so it swings
// by tens of MB from one reading to the next with nothing held in use growing.
// `default-arenas` leaves the allocator's arenas as the system sets them, a number bounds them at
// that many instead of the program's MALLOC_ARENAS (`program`), for comparison.
// Before the soak the same clients load the bare ping route of the same server alone for a few
// seconds: the whole run's requests per second and each p99 are printed also as a ratio to that
// reference, which a slower or busier host moves along with the figures.
//   mixed_soak [seconds] [interval seconds] [clients] [program | default-arenas | arenas] [jobs]
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "http_load.hpp"
#include "platform/system.hpp"
#include "web/handler_pool.hpp"

using namespace tollmark;

namespace {

constexpr int DEFAULT_CLIENTS = 32;
constexpr int64_t BUCKET_US = 10;       // histogram resolution
constexpr int64_t BUCKETS = 20000;      // up to 200 ms; slower requests land in the last bucket
constexpr double P99_TARGET_MS = 25.0;
constexpr int DEFAULT_JOBS = 10000;
constexpr int REFERENCE_SECONDS_MAX = 10;  // the ping reference: a sixth of the run, 1 to 10 s
// How long the settled reading waits, after the last request ended, for the program's give-back.
constexpr int SETTLE_WAIT_MS = web::FREED_MEMORY_RETURN_MS + 500;

// Latency histogram that many threads add to.
struct Histogram {
  std::unique_ptr<std::atomic<uint32_t>[]> counts{new std::atomic<uint32_t>[BUCKETS + 1]};
  std::atomic<int64_t> max_us{0};
  Histogram() { clear(); }
  void add(int64_t us) {
    counts[static_cast<size_t>(std::min(us / BUCKET_US, BUCKETS))].fetch_add(1, std::memory_order_relaxed);
    for (int64_t m = max_us.load(); us > m && !max_us.compare_exchange_weak(m, us);) {
    }
  }
  void clear() {
    for (int64_t i = 0; i <= BUCKETS; ++i) counts[static_cast<size_t>(i)].store(0, std::memory_order_relaxed);
    max_us = 0;
  }
  uint64_t total() const {
    uint64_t n = 0;
    for (int64_t i = 0; i <= BUCKETS; ++i) n += counts[static_cast<size_t>(i)].load(std::memory_order_relaxed);
    return n;
  }
  // The q-quantile in ms (upper edge of its bucket; the maximum when it lies beyond the range).
  double quantile_ms(double q) const {
    const uint64_t n = total();
    if (n == 0) return 0;
    const auto want = static_cast<uint64_t>(q * static_cast<double>(n));
    uint64_t seen = 0;
    for (int64_t i = 0; i < BUCKETS; ++i) {
      seen += counts[static_cast<size_t>(i)].load(std::memory_order_relaxed);
      if (seen > want) return static_cast<double>((i + 1) * BUCKET_US) / 1000.0;
    }
    return static_cast<double>(max_us.load()) / 1000.0;
  }
  void add_to(Histogram& other) const {
    for (int64_t i = 0; i <= BUCKETS; ++i)
      other.counts[static_cast<size_t>(i)].fetch_add(counts[static_cast<size_t>(i)].load(), std::memory_order_relaxed);
    for (int64_t m = other.max_us.load(); max_us > m && !other.max_us.compare_exchange_weak(m, max_us.load());) {
    }
  }
};

// What the bare ping route does under the same clients.
struct Reference {
  double rps = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  int64_t failures = 0;
};

Reference ping_reference(const bench::BenchServer& server, int clients_count, int seconds) {
  Histogram h;
  std::atomic<int64_t> failures{0};
  std::atomic<bool> stop{false};
  const auto t0 = bench::LoadClock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < clients_count; ++c)
    clients.emplace_back([&] {
      auto client = server.client();
      while (!stop) {
        const auto s = bench::LoadClock::now();
        auto r = client->Get("/api/ping");
        if (!r || r->status != 200) ++failures;
        h.add(std::chrono::duration_cast<std::chrono::microseconds>(bench::LoadClock::now() - s).count());
      }
    });
  std::this_thread::sleep_until(t0 + std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : clients) t.join();
  const double total_s = std::chrono::duration<double>(bench::LoadClock::now() - t0).count();
  return {static_cast<double>(h.total()) / total_s, h.quantile_ms(0.5), h.quantile_ms(0.99), failures.load()};
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

double resident_mb() { return static_cast<double>(bench::resident_kb()) / 1024.0; }

// What the allocator holds in use (blocks in its arenas and those mapped apart), in MB; 0 when unknown.
double allocated_mb() {
#if defined(__GLIBC__)
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20);
#else
  return 0;
#endif
}

struct Settled {
  double rss_mb = 0;
  double allocated_mb = 0;
  double wait_s = 0;  // from the hold to the reading
};

// The clients' switch between load and hold: held clients send nothing until released.
struct Hold {
  std::atomic<bool> on{false};
  std::atomic<int> holding{0};
  // Called by a client before each request; returns once the hold is off (or the run stops).
  void pass(const std::atomic<bool>& stop) {
    if (!on) return;
    ++holding;
    while (on && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --holding;
  }
};

// Holds the clients, waits for their requests to end and then for the program's give-back of what
// they freed, and reads the memory; the clients stay held (release them with `hold.on = false`).
Settled settle(Hold& hold, int clients_count) {
  const auto t0 = bench::LoadClock::now();
  hold.on = true;
  while (hold.holding < clients_count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The server's jobs end a moment after their replies; the give-back due then runs at most
  // FREED_MEMORY_RETURN_MS after the one before it. Read once that time (and a margin) has passed
  // and one has run since the hold.
  const uint64_t returns = platform::freed_memory_returns();
  std::this_thread::sleep_for(std::chrono::milliseconds(SETTLE_WAIT_MS));
  const auto deadline = bench::LoadClock::now() + std::chrono::milliseconds(SETTLE_WAIT_MS);
  while (platform::freed_memory_returns() == returns && bench::LoadClock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return {resident_mb(), allocated_mb(), std::chrono::duration<double>(bench::LoadClock::now() - t0).count()};
}

}  // namespace

int main(int argc, char** argv) {
  const bool default_arenas = argc > 4 && std::string(argv[4]) == "default-arenas";
  const bool program_arenas = argc <= 4 || std::string(argv[4]) == "program";
  const int arenas = !program_arenas && !default_arenas ? std::max(1, std::atoi(argv[4])) : platform::MALLOC_ARENAS;
  const int jobs = argc > 5 ? std::max(1, std::atoi(argv[5])) : DEFAULT_JOBS;
  if (!default_arenas) platform::bound_malloc_arenas(arenas);  // as the program's start does
  const int clients_count = argc > 3 ? std::max(1, std::atoi(argv[3])) : DEFAULT_CLIENTS;
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
  const int interval = argc > 2 ? std::max(1, std::atoi(argv[2])) : (seconds >= 360 ? 60 : std::max(1, seconds / 6));
  const int intervals = (seconds + interval - 1) / interval;

  bench::BenchApp b;
  const std::string job = bench::seed_two_parts(b, jobs);
  auto& server = b.serve();

  const std::array<std::string, 8> routes = {"/api/ping",          "/api/jobs?limit=100", "/api/jobs/stats",
                                             "/api/folders/state", "/api/unassigned",     "/api/settings",
                                             "/api/jobs/" + job,   "/api/config"};
  for (const auto& path : routes) {
    auto r = server.client()->Get(path);
    if (!r || r->status != 200) {
      std::fprintf(stderr, "GET %s answers %d\n", path.c_str(), r ? r->status : 0);
      return 1;
    }
  }

  const Reference ping =
      ping_reference(server, clients_count, std::clamp(seconds / 6, 1, REFERENCE_SECONDS_MAX));

  // Two interval histograms in turn (the main thread reads and clears the one just finished) and
  // one per route for the whole run; all allocated before the first request.
  std::array<Histogram, 2> per_interval;
  std::array<Histogram, 8> per_route;
  std::atomic<int64_t> failures{0};
  std::atomic<bool> stop{false};
  const uint64_t commits_before = core::commit_count();
  const uint64_t settings_before = b.app().settings.revision();
  // The interval that ending requests count in (the main thread moves it on at each boundary),
  // and the clients' hold for the settled readings.
  std::atomic<int> current{0};
  Hold hold;
  const auto t0 = bench::LoadClock::now();

  std::vector<std::thread> clients;
  for (int c = 0; c < clients_count; ++c)
    clients.emplace_back([&, c] {
      auto client = server.client();
      for (size_t i = static_cast<size_t>(c); !stop; ++i) {
        hold.pass(stop);
        if (stop) break;
        const size_t route = i % routes.size();
        const auto s = bench::LoadClock::now();
        auto r = client->Get(routes[route]);
        const auto e = bench::LoadClock::now();
        if (!r || r->status != 200) ++failures;
        const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(e - s).count();
        per_interval[static_cast<size_t>(current.load() % 2)].add(us);
        per_route[route].add(us);
      }
    });

  std::printf("%d clients, 8 routes, %d jobs, %d s, p99 and resident memory every %d s, %s\n", clients_count, jobs,
              seconds, interval,
              default_arenas ? "default allocator arenas" : ("at most " + std::to_string(arenas) + " allocator arenas").c_str());
  std::printf("reference: /api/ping alone, %d clients: %.0f requests/s, p50 %.2f ms, p99 %.2f ms, %lld failed\n",
              clients_count, ping.rps, ping.p50_ms, ping.p99_ms, static_cast<long long>(ping.failures));
  std::printf("%-9s %10s %9s %9s %10s %11s\n", "interval", "requests", "p50 ms", "p99 ms", "RSS MB", "settled MB");
  std::vector<double> rss_mb;    // under the load, at each interval's end
  std::vector<Settled> settled;  // after the first interval and at the end
  bench::LoadClock::duration held_for{};  // time spent in holds, which the run's schedule skips
  double worst_p99 = 0;
  for (int k = 0; k < intervals; ++k) {
    const bool last = k + 1 == intervals;
    std::this_thread::sleep_until(t0 + held_for +
                                  std::chrono::seconds(std::min<int64_t>(static_cast<int64_t>(k + 1) * interval, seconds)));
    rss_mb.push_back(resident_mb());
    current = k + 1;  // requests still running finish into the next histogram
    if (k == 0 || last) {
      // Every request of this interval has ended once the clients are held.
      const auto held_at = bench::LoadClock::now();
      settled.push_back(settle(hold, clients_count));
      if (last) stop = true;
      hold.on = false;
      held_for += bench::LoadClock::now() - held_at;
    } else {
      // Give the late requests of this interval a moment before reading it.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (last)
      for (auto& t : clients) t.join();
    auto& h = per_interval[static_cast<size_t>(k % 2)];
    const double p99 = h.quantile_ms(0.99);
    worst_p99 = std::max(worst_p99, p99);
    std::printf("%-9d %10llu %9.2f %9.2f %10.1f", k + 1, static_cast<unsigned long long>(h.total()), h.quantile_ms(0.5),
                p99, rss_mb.back());
    if (k == 0 || last) std::printf(" %11.1f", settled.back().rss_mb);
    std::printf("\n");
    std::fflush(stdout);
    h.clear();
  }

  Histogram all;
  std::printf("%-22s %10s %9s %9s %12s\n", "route", "requests", "p50 ms", "p99 ms", "p99 / ping");
  for (size_t r = 0; r < routes.size(); ++r) {
    per_route[r].add_to(all);
    std::printf("%-22s %10llu %9.2f %9.2f %12.2f\n", routes[r].c_str(),
                static_cast<unsigned long long>(per_route[r].total()), per_route[r].quantile_ms(0.5),
                per_route[r].quantile_ms(0.99), ratio(per_route[r].quantile_ms(0.99), ping.p99_ms));
  }
  const double p99 = all.quantile_ms(0.99);
  std::printf("commits during the run: %llu, settings changes: %llu\n",
              static_cast<unsigned long long>(core::commit_count() - commits_before),
              static_cast<unsigned long long>(b.app().settings.revision() - settings_before));
  const Settled& first = settled.front();
  const Settled& last = settled.back();
  const bool memory_ok = last.rss_mb <= first.rss_mb * 1.05 + 4.0;
  const double total_s = std::chrono::duration<double>(bench::LoadClock::now() - t0 - held_for).count();
  std::printf("whole run: %llu requests, %.0f requests/s, p99 %.2f ms (worst interval %.2f ms), %lld failed\n",
              static_cast<unsigned long long>(all.total()), static_cast<double>(all.total()) / total_s, p99,
              worst_p99, static_cast<long long>(failures.load()));
  std::printf("to the ping reference: requests/s %.3f of ping's, p50 %.2f times ping's, p99 %.2f times ping's\n",
              ratio(static_cast<double>(all.total()) / total_s, ping.rps), ratio(all.quantile_ms(0.5), ping.p50_ms),
              ratio(p99, ping.p99_ms));
  std::printf("settled resident memory: %.1f MB after the first interval (allocated %.1f MB, read %.1f s after the "
              "hold), %.1f MB at the end (allocated %.1f MB, %.1f s)\n",
              first.rss_mb, first.allocated_mb, first.wait_s, last.rss_mb, last.allocated_mb, last.wait_s);
  std::printf("resident memory under the load (MB; judges nothing):");
  for (size_t k = 0; k < rss_mb.size(); ++k) std::printf(" %zus %.1f", (k + 1) * static_cast<size_t>(interval), rss_mb[k]);
  std::printf(" (min %.1f, max %.1f)\n", *std::min_element(rss_mb.begin(), rss_mb.end()),
              *std::max_element(rss_mb.begin(), rss_mb.end()));
  const bool ok = p99 <= P99_TARGET_MS && memory_ok && failures == 0;
  std::printf("verdict: %s (p99 %s %.0f ms; memory %s)\n", ok ? "PASS" : "FAIL", p99 <= P99_TARGET_MS ? "<=" : ">",
              P99_TARGET_MS, memory_ok ? "settled without growth" : "grew, settled");
  return ok ? 0 : 2;
}
