// What LAN devices that hold bodies open make the server hold, against the bounds the README gives.
// The devices are addresses of a network of the benchmark's own (a user and network namespace,
// as the tests make them), so the server counts them as LAN callers with their shares:
// - 64 forms from one address, each a 16 MiB text field sent but for its last bytes: resident
//   memory peaks under idle + 300 MiB (the text counts in the address's memory share);
// - 24 forms from one address, each a 200 MiB file sent but for its last bytes: the program
//   folder grows by less than 2.5 GiB while they are held (the files count in the address's disk
//   share) and is back within 100 MiB of where it was once they end;
// - 64 forms from one address at once, each 999 empty parts with long names sent but for their last bytes
//   (text parts with names of 16,000 bytes, or file parts with names and file names of 8000):
//   resident memory peaks under idle + the address's memory share + the read buffers of its
//   connections + 100 MiB (names, heads and records count in the share), and the temporary files
//   of the forms never outnumber MAX_FORM_FILES_PER_ADDRESS (each file part counts a fixed share
//   of the address's disk share); then, with this PC calling a page five times a second,
//   resident memory 10 s after they end is within 100 MiB of idle (what the finished requests
//   freed goes back to the system while requests keep coming);
// - chunked bodies of 4 MiB held open, 64 from one address and 8 from each of 64 addresses:
//   resident memory peaks under idle + the memory budget the callers may hold (the address's
//   share, the LAN's part) + 100 MiB, and within 30 s after they end it is back under idle +
//   100 MiB.
// - this PC's pings on 8 kept-alive connections for 3 s: the requests answered a second (the
//   request path's speed, beside the memory figures above).
// - what a device makes a parser hold while it waits or once it is done, with this PC pinging every
//   200 ms on a connection each (the pings' p99 and longest time): 64 connections from one
//   address each sending a chunk extension that never ends (64 KiB pieces for up to 5 s), 8
//   sending a trailer line that never ends, 16 looping PUTs of 16 MiB of `{"x": [[],[],...]}` for
//   10 s (resident memory peak, how many connections were answered, and the memory 10 s after
//   with this PC calling), one PUT of an object of 10,000, 60,000 and 80,000 keys (the time its
//   answer took), and 64 PUTs of objects of the most keys an object may hold whose callers close at
//   once (the processor time spent after the last has gone).
// The server is the program's transport with a route that takes forms, one that answers a body's
// length and one that reads a JSON body as the routes do, so the figures are what the transport
// and the reader hold. Peaks are sampled every 5 ms from
// the first connection until the last one is closed; idle is the resident size before the first.
// TOLLMARK_BENCH_ARENAS=default leaves the allocator's arenas as the system sets them, a number
// bounds them at that many instead of the program's MALLOC_ARENAS, for comparison.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/request_body.hpp"
#include "core/router.hpp"
#include "loopback_socket.hpp"
#include "peak_memory.hpp"
#include "platform/system.hpp"
#include "support/isolated_network.hpp"
#include "util/json.hpp"
#include "web/caller_limits.hpp"
#include "web/form_upload.hpp"
#include "web/server.hpp"

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int PORT = 5111;  // the namespace is ours alone
constexpr int HOLD_MS = 3000;  // how long the bodies are held once sent
constexpr size_t SENDER_THREADS = 16;
constexpr double TEXT_FORMS_BOUND_MB = 300;
constexpr double FILE_FORMS_HELD_BOUND_MB = 2560;
constexpr double FILE_FORMS_AFTER_BOUND_MB = 100;
constexpr double CHUNKED_SLACK_MB = 100;
constexpr double CHUNKED_AFTER_BOUND_MB = 100;
constexpr int CHUNKED_SETTLE_S = 30;
constexpr size_t CHUNKED_BODY_BYTES = 4u << 20;
constexpr size_t CHUNK_BYTES = 65536;
constexpr size_t NAMED_FORMS = 64;
constexpr size_t NAMED_PARTS = web::MAX_FORM_PARTS - 1;
constexpr size_t TEXT_PART_NAME_BYTES = 16000;
constexpr size_t FILE_PART_NAME_BYTES = 8000;  // the name, and the file name as long
constexpr size_t CONNECTION_READ_BUFFER_MB = 1;  // what a connection's reads hold at most (web/request_pipeline)
constexpr int OPERATOR_CALL_MS = 200;            // this PC's page calls, five a second
constexpr int AFTER_ATTACK_S = 10;               // when the memory after the attack is read
constexpr double AFTER_ATTACK_BOUND_MB = 100;
constexpr int PING_CLIENTS = 8;
constexpr int PING_RUN_MS = 3000;

std::vector<std::string> addresses(size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back("192.168." + std::to_string(2 + i / 200) + "." + std::to_string(10 + i % 200));
  return out;
}

// The transport in a network of its own, with a route that takes forms and one that takes bodies.
class LanServer {
 public:
  explicit LanServer(const std::vector<std::string>& devices) {
    std::string why;
    net_ = test::IsolatedNetwork::create(devices, &why);
    if (!net_) {
      why_ = why;
      return;
    }
    router_.add({"GET"}, "/api/ping", "ping", [](core::Request&) { return core::Response::text("ok"); });
    router_.add({"PUT"}, "/body", "body", [](core::Request& req) { return core::Response::text(std::to_string(req.body.size())); });
    router_.add({"PUT"}, "/json", "json", [](core::Request& req) { return core::Response::text(std::to_string(core::json_body_object(req).size())); });
    router_.add({"POST"}, "/form", "form", [](core::Request& req) { return core::Response::text(std::to_string(req.files.size())); });
    router_.set_takes_form("form");
    char tmpl[] = "/tmp/tollmark-lanbench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directories(dir_ / "_temp");
    server_ = std::make_unique<web::HttpServer>(router_, *platform::local_file_system(), dir_ / "_temp");
    server_->adopt_socket(net_->listen_socket(PORT));
    thread_ = std::thread([this] { server_->serve(); });
    while (!server_->running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~LanServer() {
    if (server_) {
      server_->stop();
      thread_.join();
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool ok() const { return server_ != nullptr; }
  const std::string& why() const { return why_; }

  // A connection from `addr` to the server; -1 when it failed.
  int connect_from(const std::string& addr) {
    const int fd = net_->client_socket(addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(PORT);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

  // The bytes of the files in the server's folder (allocated, as the disk counts them), in MB.
  double folder_mb() const {
    uint64_t bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code size_ec;
      if (it->is_regular_file(size_ec)) bytes += it->file_size(size_ec);
    }
    return static_cast<double>(bytes) / (1 << 20);
  }

  // The files in the server's temp folder now.
  size_t temp_files() const {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir_ / "_temp", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
  }

  // Waits until the server answers from this PC again (it has then seen the closes before).
  void settle() {
    const int fd = connect_from("127.0.0.1");
    const std::string ping = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    char buf[256];
    if (fd >= 0 && bench::send_all(fd, ping.data(), ping.size())) (void)::recv(fd, buf, sizeof buf, 0);
    if (fd >= 0) ::close(fd);
  }

  // One ping answered on `fd` (a kept-alive connection from this PC); false when the connection
  // ended or the answer was not whole.
  static bool ping_on(int fd) {
    static const std::string ping = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (!bench::send_all(fd, ping.data(), ping.size())) return false;
    char buf[1024];
    size_t have = 0;
    for (;;) {
      const ssize_t k = ::recv(fd, buf + have, sizeof buf - 1 - have, 0);
      if (k <= 0) return false;
      have += static_cast<size_t>(k);
      buf[have] = 0;
      const char* end = std::strstr(buf, "\r\n\r\n");
      if (end && std::strlen(end + 4) >= 2) return std::strstr(buf, "Connection: close") == nullptr;
      if (have + 1 >= sizeof buf) return false;
    }
  }

 private:
  std::unique_ptr<test::IsolatedNetwork> net_;
  std::string why_;
  core::Router router_;
  fs::path dir_;
  std::unique_ptr<web::HttpServer> server_;
  std::thread thread_;
};

// Opens `per_address` connections from each of `devices`, each sending `head` and then `body`
// (`threads` at a time), and leaves them open; the descriptors.
std::vector<int> hold(LanServer& server, const std::vector<std::string>& devices, size_t per_address, const std::string& head,
                      const std::string& body, size_t threads = SENDER_THREADS) {
  std::vector<int> fds(devices.size() * per_address, -1);
  std::vector<std::thread> senders;
  for (size_t t = 0; t < threads; ++t)
    senders.emplace_back([&, t] {
      for (size_t i = t; i < fds.size(); i += threads) {
        fds[i] = server.connect_from(devices[i % devices.size()]);
        if (fds[i] >= 0 && bench::send_all(fds[i], head.data(), head.size())) bench::send_all(fds[i], body.data(), body.size());
      }
    });
  for (auto& s : senders) s.join();
  return fds;
}

void close_all(std::vector<int>& fds) {
  for (int& fd : fds)
    if (fd >= 0) ::close(fd), fd = -1;
}

void report(benchmark::State& state, const std::string& what, const char* unit, double before, double peak, double bound) {
  state.counters["before"] = before;
  state.counters["peak"] = peak;
  state.counters["over_before"] = peak - before;
  state.counters["bound_over_before"] = bound;
  state.counters["within_bound"] = peak - before <= bound ? 1 : 0;
  std::fprintf(stderr, "%s: before %.0f %s, peak %.0f %s: %.0f %s over against a bound of %.0f %s (%s)\n", what.c_str(), before,
               unit, peak, unit, peak - before, unit, bound, unit, peak - before <= bound ? "within" : "OVER");
}

std::string form_head(uint64_t length) {
  return "POST /form HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=bench\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

void BM_HeldTextForms(benchmark::State& state) {
  const auto devices = addresses(1);
  LanServer server(devices);
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  const std::string body = "--bench\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\n" +
                           std::string(web::MAX_FORM_TEXT_BYTES - 64, 't') + "\r\n--bench--\r\n";
  const std::string head = form_head(body.size());
  const std::string sent = body.substr(0, body.size() - 16);
  for (auto _ : state) {
    const double idle = bench::rss_mb();
    bench::RssSampler sampler;
    auto fds = hold(server, devices, 64, head, sent);
    std::this_thread::sleep_for(std::chrono::milliseconds(HOLD_MS));
    close_all(fds);
    server.settle();
    report(state, "64 held forms of 16 MiB text fields from one address", "MB", idle, sampler.finish(), TEXT_FORMS_BOUND_MB);
  }
}
BENCHMARK(BM_HeldTextForms)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HeldFileForms(benchmark::State& state) {
  const auto devices = addresses(1);
  LanServer server(devices);
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  const std::string part = "--bench\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n\r\n";
  const std::string tail = "\r\n--bench--\r\n";
  const std::string file(200u << 20, 'f');
  const std::string head = form_head(part.size() + file.size() + tail.size());
  const std::string sent = part + file.substr(0, file.size() - 16);
  for (auto _ : state) {
    const double before = server.folder_mb();
    std::atomic<bool> stop{false};
    std::atomic<double> peak{before};
    std::thread sampler([&] {
      while (!stop) {
        peak = std::max(peak.load(), server.folder_mb());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    auto fds = hold(server, devices, 24, head, sent);
    std::this_thread::sleep_for(std::chrono::milliseconds(HOLD_MS));
    close_all(fds);
    server.settle();
    stop = true;
    sampler.join();
    report(state, "24 held forms of 200 MiB files from one address, the program folder while held", "MB", before, peak,
           FILE_FORMS_HELD_BOUND_MB);
    // The held forms' files go as their requests end.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (server.folder_mb() - before > FILE_FORMS_AFTER_BOUND_MB && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double after = server.folder_mb();
    state.counters["after"] = after;
    std::fprintf(stderr, "  after they ended: %.0f MB, %.0f MB over against a bound of %.0f MB (%s)\n", after, after - before,
                 FILE_FORMS_AFTER_BOUND_MB, after - before <= FILE_FORMS_AFTER_BOUND_MB ? "within" : "OVER");
  }
}
BENCHMARK(BM_HeldFileForms)->Iterations(1)->Unit(benchmark::kMillisecond);

// This PC calls a page five times a second (a connection each, as a browser's page does) for
// AFTER_ATTACK_S from now; the resident memory then, against `idle`, and on the way.
void after_attack(benchmark::State& state, LanServer& server, double idle) {
  const auto ended = Clock::now();
  std::string on_the_way;
  for (int call = 1; Clock::now() - ended < std::chrono::seconds(AFTER_ATTACK_S); ++call) {
    server.settle();
    if (call % (1000 / OPERATOR_CALL_MS) == 0) {
      char at[48];
      std::snprintf(at, sizeof at, "%s%ds %.0f", on_the_way.empty() ? "" : ", ", call * OPERATOR_CALL_MS / 1000, bench::rss_mb() - idle);
      on_the_way += at;
    }
    std::this_thread::sleep_until(ended + std::chrono::milliseconds(call * OPERATOR_CALL_MS));
  }
  const double after = bench::rss_mb();
  state.counters["after_attack"] = after;
  state.counters["after_attack_over_idle"] = after - idle;
  std::fprintf(stderr, "  %d s after they ended, this PC calling every %d ms: %.0f MB, %.0f MB over idle against a bound of %.0f MB (%s)\n",
               AFTER_ATTACK_S, OPERATOR_CALL_MS, after, after - idle, AFTER_ATTACK_BOUND_MB,
               after - idle <= AFTER_ATTACK_BOUND_MB ? "within" : "OVER");
  std::fprintf(stderr, "  MB over idle on the way: %s\n", on_the_way.c_str());
}

// Forms of NAMED_PARTS empty parts with long names from one address: text parts when
// `state.range(0)` is 0, file parts when 1.
void BM_HeldFormsOfNamedParts(benchmark::State& state) {
  const bool files = state.range(0) == 1;
  const auto devices = addresses(1);
  LanServer server(devices);
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  std::string body;
  for (size_t i = 0; i < NAMED_PARTS; ++i) {
    std::string name(files ? FILE_PART_NAME_BYTES : TEXT_PART_NAME_BYTES, 'n');
    name.replace(0, std::to_string(i).size(), std::to_string(i));
    body += "--bench\r\nContent-Disposition: form-data; name=\"" + name + "\"" +
            (files ? "; filename=\"" + std::string(FILE_PART_NAME_BYTES, 'f') + "\"" : std::string()) + "\r\n\r\n\r\n";
  }
  body += "--bench--\r\n";
  const std::string head = form_head(body.size());
  const std::string sent = body.substr(0, body.size() - 4);
  const double bound_mb = static_cast<double>(web::MEMORY_BODIES_PER_ADDRESS_BYTES >> 20) +
                          static_cast<double>(NAMED_FORMS * CONNECTION_READ_BUFFER_MB) + CHUNKED_SLACK_MB;
  for (auto _ : state) {
    const double idle = bench::rss_mb();
    bench::RssSampler sampler;
    std::atomic<bool> stop{false};
    std::atomic<size_t> most_files{0};
    std::thread counter([&] {
      while (!stop) {
        most_files = std::max(most_files.load(), server.temp_files());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    // All at once: a form the budgets refuse waits for room before its answer, and its sender with it.
    auto fds = hold(server, devices, NAMED_FORMS, head, sent, NAMED_FORMS);
    std::this_thread::sleep_for(std::chrono::milliseconds(HOLD_MS));
    close_all(fds);
    server.settle();
    stop = true;
    counter.join();
    report(state,
           std::to_string(NAMED_FORMS) + " held forms of " + std::to_string(NAMED_PARTS) +
               (files ? " empty file parts with long names" : " empty text parts with long names") + " from one address",
           "MB", idle, sampler.finish(), bound_mb);
    state.counters["temp_files_peak"] = static_cast<double>(most_files.load());
    std::fprintf(stderr, "  temporary files at most: %zu against a bound of %llu (%s)\n", most_files.load(),
                 static_cast<unsigned long long>(web::MAX_FORM_FILES_PER_ADDRESS),
                 most_files.load() <= web::MAX_FORM_FILES_PER_ADDRESS ? "within" : "OVER");
    after_attack(state, server, idle);
  }
}
BENCHMARK(BM_HeldFormsOfNamedParts)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Chunked bodies of 4 MiB held open by `state.range(0)` addresses (64 bodies from one, 8 from each
// of more).
void BM_HeldChunkedBodies(benchmark::State& state) {
  const auto devices = addresses(static_cast<size_t>(state.range(0)));
  const size_t per_address = devices.size() == 1 ? 64 : 8;
  LanServer server(devices);
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  const std::string head = "PUT /body HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string body;
  char size_line[16];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", CHUNK_BYTES);
  for (size_t sent = 0; sent < CHUNKED_BODY_BYTES; sent += CHUNK_BYTES) body += size_line + std::string(CHUNK_BYTES, 'c') + "\r\n";
  const double budget_mb = static_cast<double>(devices.size() == 1 ? web::MEMORY_BODIES_PER_ADDRESS_BYTES
                                                                    : web::MEMORY_BODIES_BUDGET_BYTES - web::MEMORY_BODIES_KEPT_FOR_THIS_PC_BYTES) /
                           (1 << 20);
  for (auto _ : state) {
    const double idle = bench::rss_mb();
    bench::RssSampler sampler;
    auto fds = hold(server, devices, per_address, head, body);
    std::this_thread::sleep_for(std::chrono::milliseconds(HOLD_MS));
    close_all(fds);
    server.settle();
    const std::string what = std::to_string(per_address * devices.size()) + " held chunked bodies of 4 MiB from " +
                             std::to_string(devices.size()) + " address" + (devices.size() == 1 ? "" : "es");
    report(state, what, "MB", idle, sampler.finish(), budget_mb + CHUNKED_SLACK_MB);
    const auto ended = Clock::now();
    while (bench::rss_mb() - idle > CHUNKED_AFTER_BOUND_MB && Clock::now() - ended < std::chrono::seconds(CHUNKED_SETTLE_S))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double after = bench::rss_mb();
    const double took = std::chrono::duration<double>(Clock::now() - ended).count();
    state.counters["after"] = after;
    std::fprintf(stderr, "  %.1f s after they ended: %.0f MB, %.0f MB over idle against a bound of %.0f MB (%s)\n", took, after,
                 after - idle, CHUNKED_AFTER_BOUND_MB, after - idle <= CHUNKED_AFTER_BOUND_MB ? "within" : "OVER");
  }
}
BENCHMARK(BM_HeldChunkedBodies)->Arg(1)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

// This PC's pings every PING_EVERY_MS while it lives, a connection each: their times.
class PingWatch {
 public:
  explicit PingWatch(LanServer& server) : thread_([this, &server] {
      while (!stop_) {
        const auto t0 = Clock::now();
        server.settle();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        {
          std::lock_guard<std::mutex> lk(mu_);
          times_.push_back(ms);
        }
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(PING_EVERY_MS));
      }
    }) {}
  ~PingWatch() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void report(benchmark::State& state) {
    finish();
    std::sort(times_.begin(), times_.end());
    const double p99 = times_.empty() ? 0 : times_[std::min(times_.size() - 1, times_.size() * 99 / 100)];
    const double most = times_.empty() ? 0 : times_.back();
    state.counters["ping_p99_ms"] = p99;
    state.counters["ping_max_ms"] = most;
    std::fprintf(stderr, "  this PC's pings: %zu, p99 %.1f ms, longest %.1f ms\n", times_.size(), p99, most);
  }

 private:
  static constexpr int PING_EVERY_MS = 200;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<double> times_;
  std::thread thread_;
};

// Whether an answer came on `fd` within `timeout_ms`.
bool answered(int fd, int timeout_ms) {
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[16];
  return ::recv(fd, buf, sizeof buf, 0) > 0 && std::strncmp(buf, "HTTP/1.1", 8) == 0;
}

// `connections` from one address each send `start`, then 64 KiB of `endless` pieces for up to
// ENDLESS_SEND_MS (a piece at a time, as long as the server takes them): a chunk extension
// (`state.range(0)` 0) or a trailer line (1) that never ends.
void BM_EndlessChunkFraming(benchmark::State& state) {
  constexpr int ENDLESS_SEND_MS = 5000;
  const bool trailer = state.range(0) == 1;
  const size_t connections = trailer ? 8 : 64;
  const auto devices = addresses(1);
  LanServer server(devices);
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  const std::string start = std::string("PUT /json HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n") +
                            "Transfer-Encoding: chunked\r\n\r\n" + (trailer ? "2\r\n{}\r\n0\r\nX-T: " : "1;");
  const std::string piece(64 << 10, 'e');
  for (auto _ : state) {
    const double idle = bench::rss_mb();
    bench::RssSampler sampler;
    PingWatch pings(server);
    std::atomic<size_t> got_answer{0};
    std::vector<std::thread> senders;
    for (size_t c = 0; c < connections; ++c)
      senders.emplace_back([&] {
        const int fd = server.connect_from(devices[0]);
        if (fd < 0) return;
        timeval tv{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        const auto until = Clock::now() + std::chrono::milliseconds(ENDLESS_SEND_MS);
        bool sending = bench::send_all(fd, start.data(), start.size());
        while (sending && Clock::now() < until) sending = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) > 0 || errno == EAGAIN;
        if (answered(fd, 1000)) ++got_answer;
        ::close(fd);
      });
    for (auto& t : senders) t.join();
    server.settle();
    const double peak = sampler.finish();
    report(state, std::to_string(connections) + (trailer ? " endless trailer lines" : " endless chunk extensions") + " from one address",
           "MB", idle, peak, CHUNKED_SLACK_MB);
    pings.report(state);
    state.counters["answered"] = static_cast<double>(got_answer.load());
    std::fprintf(stderr, "  connections answered: %zu of %zu\n", got_answer.load(), connections);    after_attack(state, server, idle);
  }
}
BENCHMARK(BM_EndlessChunkFraming)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// 16 connections from one address looping PUTs of 16 MiB of empty arrays for 10 s.
void BM_LoopedEmptyArrayBodies(benchmark::State& state) {
  constexpr int LOOP_MS = 10000;
  constexpr size_t LOOPERS = 16;
  const auto devices = addresses(1);
  LanServer server(devices);
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  std::string body = "{\"x\": [[]";
  while (body.size() + 5 < web::MAX_MEMORY_BODY_BYTES) body += ",[]";
  body += "]}";
  const std::string request = "PUT /json HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  for (auto _ : state) {
    const double idle = bench::rss_mb();
    bench::RssSampler sampler;
    PingWatch pings(server);
    std::atomic<size_t> ok{0}, refused{0};
    std::vector<std::thread> loopers;
    const auto until = Clock::now() + std::chrono::milliseconds(LOOP_MS);
    for (size_t c = 0; c < LOOPERS; ++c)
      loopers.emplace_back([&] {
        while (Clock::now() < until) {
          const int fd = server.connect_from(devices[0]);
          if (fd < 0) continue;
          char head[16] = {0};
          if (bench::send_all(fd, request.data(), request.size()) && ::recv(fd, head, sizeof head - 1, MSG_WAITALL) > 12)
            (std::strncmp(head + 9, "200", 3) == 0 ? ok : refused)++;
          ::close(fd);
        }
      });
    for (auto& t : loopers) t.join();
    server.settle();
    const double budget_mb = static_cast<double>(web::MEMORY_BODIES_PER_ADDRESS_BYTES >> 20);
    report(state, "16 connections looping PUTs of 16 MiB of empty arrays from one address", "MB", idle, sampler.finish(),
           budget_mb + CHUNKED_SLACK_MB);
    pings.report(state);
    state.counters["answered_200"] = static_cast<double>(ok.load());
    state.counters["answered_other"] = static_cast<double>(refused.load());
    std::fprintf(stderr, "  answered 200: %zu, otherwise: %zu\n", ok.load(), refused.load());    after_attack(state, server, idle);
  }
}
BENCHMARK(BM_LoopedEmptyArrayBodies)->Iterations(1)->Unit(benchmark::kMillisecond);

// What a caller's leaving leaves running: 64 connections from one address each send a PUT of an
// object of as many keys as a body may hold (util::JSON_MAX_OBJECT_KEYS, about 1 MiB) and close
// at once, reading nothing; the processor time the process spends from the last close until it is
// idle again (no 0.2 s without work, at most 30 s), against a goal of next to none: a body is read
// and parsed in time that grows with its bytes alone, and nothing waits for the callers.
void BM_CallersThatLeave(benchmark::State& state) {
  constexpr int CALLERS = 64;
  constexpr double IDLE_S = 0.2, WATCH_S = 30;
  const auto devices = addresses(1);
  LanServer server(devices);
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  std::string body = "{";
  for (size_t i = 0; i < util::JSON_MAX_OBJECT_KEYS; ++i) body += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":0";
  body += "}";
  const std::string request = "PUT /json HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  const auto cpu_s = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  for (auto _ : state) {
    std::vector<std::thread> callers;
    for (int c = 0; c < CALLERS; ++c)
      callers.emplace_back([&] {
        const int fd = server.connect_from(devices[0]);
        if (fd >= 0 && bench::send_all(fd, request.data(), request.size())) {
        }
        if (fd >= 0) ::close(fd);
      });
    for (auto& t : callers) t.join();
    const double left = cpu_s();
    const auto t0 = Clock::now();
    double last = left, at_last = 0;
    while (std::chrono::duration<double>(Clock::now() - t0).count() < WATCH_S) {
      std::this_thread::sleep_for(std::chrono::duration<double>(IDLE_S));
      const double now = cpu_s();
      if (now - last < 0.01 * IDLE_S) break;  // idle again
      last = now;
      at_last = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double after = cpu_s() - left;
    state.counters["cpu_s_after_leaving"] = after;
    state.counters["busy_s_after_leaving"] = at_last;
    std::fprintf(stderr, "%d callers of %zu-byte bodies of %zu keys that left at once: %.2f processor-seconds after the last left, busy for %.1f s\n",
                 CALLERS, body.size(), util::JSON_MAX_OBJECT_KEYS, after, at_last);
  }
}
BENCHMARK(BM_CallersThatLeave)->Iterations(1)->Unit(benchmark::kMillisecond);

// One PUT of an object of `state.range(0)` keys: the time its answer takes.
void BM_ObjectOfManyKeys(benchmark::State& state) {
  const auto devices = addresses(1);
  LanServer server(devices);
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  std::string body = "{";
  for (int64_t i = 0; i < state.range(0); ++i) body += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":0";
  body += "}";
  const std::string request = "PUT /json HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const int fd = server.connect_from(devices[0]);
    char head[16] = {0};
    if (fd >= 0 && bench::send_all(fd, request.data(), request.size())) (void)::recv(fd, head, sizeof head - 1, MSG_WAITALL);
    if (fd >= 0) ::close(fd);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["answer_s"] = s;
    std::fprintf(stderr, "an object of %lld keys (%zu bytes) from one address: answered %.12s in %.3f s\n",
                 static_cast<long long>(state.range(0)), body.size(), head, s);
  }
}
BENCHMARK(BM_ObjectOfManyKeys)->Arg(10000)->Arg(60000)->Arg(80000)->Iterations(1)->Unit(benchmark::kMillisecond);

// This PC's pings on PING_CLIENTS kept-alive connections for PING_RUN_MS: answered a second.
void BM_PingThroughput(benchmark::State& state) {
  const auto devices = addresses(1);
  LanServer server(devices);
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  for (auto _ : state) {
    std::atomic<uint64_t> answered{0};
    std::atomic<uint64_t> failed{0};
    const auto until = Clock::now() + std::chrono::milliseconds(PING_RUN_MS);
    std::vector<std::thread> clients;
    for (int c = 0; c < PING_CLIENTS; ++c)
      clients.emplace_back([&] {
        int fd = server.connect_from("127.0.0.1");
        while (Clock::now() < until) {
          if (fd >= 0 && LanServer::ping_on(fd)) {
            ++answered;
            continue;
          }
          if (fd >= 0) ::close(fd);  // ended after its last request, or failed
          fd = server.connect_from("127.0.0.1");
          if (fd < 0) ++failed;
        }
        if (fd >= 0) ::close(fd);
      });
    for (auto& c : clients) c.join();
    const double per_s = static_cast<double>(answered.load()) * 1000.0 / PING_RUN_MS;
    state.counters["pings_per_s"] = per_s;
    std::fprintf(stderr, "pings of this PC on %d kept-alive connections: %.0f answered a second (%llu connections failed)\n",
                 PING_CLIENTS, per_s, static_cast<unsigned long long>(failed.load()));
  }
}
BENCHMARK(BM_PingThroughput)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* arenas = std::getenv("TOLLMARK_BENCH_ARENAS");
  if (!arenas || !*arenas)
    tollmark::platform::bound_malloc_arenas();  // as the program does at its start
  else if (std::string(arenas) != "default")
    tollmark::platform::bound_malloc_arenas(std::max(1, std::atoi(arenas)));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
