// A soak of uploads beside reads and settings saves: 64 clients on kept-alive loopback connections,
// each cycling through POST /api/process (a one-page PDF, new bytes every time, so every upload is
// stored in the file library and gets its own job row), GET /api/jobs?limit=100, another upload
// and PUT /api/settings, for a given time (60 s unless told). At the end: the p50 and p99 of each
// kind, the answers of 5xx (the program's own writers must never lose to each other: 0) and other
// failures.
//   upload_soak [seconds] [clients]
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_load.hpp"
#include "rip/submit/upload_route.hpp"
#include "support/pdf_builder.cpp"  // NOLINT(bugprone-suspicious-include): the test PDF builder
#include "platform/file_reads.hpp"

using namespace tollmark;

namespace {

enum Kind { UPLOAD, JOB_LIST, SETTINGS, KINDS };
constexpr const char* KIND_NAMES[] = {"POST /api/process", "GET /api/jobs?limit=100", "PUT /api/settings"};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const int clients = argc > 2 ? std::max(1, std::atoi(argv[2])) : 64;

  bench::BenchApp b;
  b.app().service<rip::UploadOptions>()->prepare.split.page_pause_s = 0;
  auto& server = b.serve();
  test::PageDef page;
  page.media = test::Rect{0, 0, 288, 144};
  page.content = test::fill_rect_gray(10, 10, 100, 100, 0.3);
  const auto src = b.dir() / "art.pdf";
  test::one_page_pdf(src, page);
  const std::string pdf = *platform::read_file(*platform::local_file_system(), src);

  std::vector<std::array<bench::Latencies, KINDS>> each(static_cast<size_t>(clients));
  std::atomic<int64_t> server_errors{0}, other_failures{0};
  std::atomic<int64_t> serial{0};
  std::mutex first_mu;
  std::string first_error;
  std::atomic<bool> stop{false};
  const auto t0 = bench::LoadClock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      auto client = server.client();
      client->set_read_timeout(120, 0);
      client->set_write_timeout(120, 0);
      auto& mine = each[static_cast<size_t>(c)];
      for (int64_t i = c; !stop; ++i) {
        const int step = static_cast<int>(i % 4);
        const Kind kind = step == 1 ? JOB_LIST : step == 3 ? SETTINGS : UPLOAD;
        const auto s = bench::LoadClock::now();
        httplib::Result r = [&] {
          if (kind == UPLOAD) {
            // Bytes after the end of the file make new content of the same PDF.
            const std::string bytes = pdf + "%" + std::to_string(serial++) + "\n";
            httplib::MultipartFormDataItems items{{"file", bytes, "art.pdf", "application/pdf"},
                                                  {"preset_id", "bench-mugs", "", ""}};
            return client->Post("/api/process", server.origin(), items);
          }
          if (kind == JOB_LIST) return client->Get("/api/jobs?limit=100");
          return client->Put("/api/settings", server.origin(), "{\"alert_volume\": " + std::to_string(i % 100) + "}",
                             "application/json");
        }();
        const auto e = bench::LoadClock::now();
        mine[kind].us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(e - s).count());
        if (r && r->status == 200) continue;
        ++mine[kind].failures;
        (r && r->status >= 500 ? server_errors : other_failures)++;
        std::lock_guard lk(first_mu);
        if (first_error.empty())
          first_error = std::string(KIND_NAMES[kind]) + ": " + (r ? std::to_string(r->status) + " " + r->body : "no reply");
      }
    });
  std::this_thread::sleep_until(t0 + std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const double total_s = std::chrono::duration<double>(bench::LoadClock::now() - t0).count();

  std::printf("%d clients, %d s (%.1f s with the last requests)\n", clients, seconds, total_s);
  std::printf("%-26s %10s %9s %9s %9s %8s\n", "requests", "count", "p50 ms", "p99 ms", "max ms", "failed");
  for (int k = 0; k < KINDS; ++k) {
    bench::Latencies all;
    for (auto& mine : each) all.add(mine[static_cast<size_t>(k)]);
    const auto n = all.us.size();
    const double max_ms = n ? static_cast<double>(*std::max_element(all.us.begin(), all.us.end())) / 1000.0 : 0;
    std::printf("%-26s %10zu %9.2f %9.2f %9.2f %8lld\n", KIND_NAMES[k], n, all.quantile_ms(0.5), all.quantile_ms(0.99),
                max_ms, static_cast<long long>(all.failures));
  }
  std::printf("answers of 5xx: %lld, other failures: %lld\n", static_cast<long long>(server_errors.load()),
              static_cast<long long>(other_failures.load()));
  if (!first_error.empty()) std::printf("first failure: %s\n", first_error.substr(0, 300).c_str());
  return server_errors == 0 && other_failures == 0 ? 0 : 2;
}
