#pragma once
// Load helpers for the HTTP drivers: concurrent loopback clients on kept-alive connections that
// record each request's latency, percentiles over those latencies, the process's resident memory
// and a small job table with ripped files that jobs own.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "e2e_bench_app.hpp"
#include "util/time.hpp"

namespace tollmark::bench {

using LoadClock = std::chrono::steady_clock;

// Latencies in microseconds of one client or of a whole run.
struct Latencies {
  std::vector<int64_t> us;
  int64_t failures = 0;

  void add(const Latencies& other) {
    us.insert(us.end(), other.us.begin(), other.us.end());
    failures += other.failures;
  }
  // The q-quantile (0..1) in milliseconds; 0 when nothing was measured.
  double quantile_ms(double q) {
    if (us.empty()) return 0;
    const size_t k = std::min(us.size() - 1, static_cast<size_t>(q * static_cast<double>(us.size())));
    std::nth_element(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(k), us.end());
    return static_cast<double>(us[k]) / 1000.0;
  }
};

// `clients` threads each send `per_client` GETs of `path` on their own kept-alive connection.
// Returns every latency and the wall time in seconds.
inline std::pair<Latencies, double> hammer_path(const BenchServer& server, const std::string& path, int clients,
                                                int per_client) {
  std::vector<Latencies> each(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  LoadClock::time_point t0;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      auto client = server.client();
      auto& mine = each[static_cast<size_t>(c)];
      mine.us.reserve(static_cast<size_t>(per_client));
      ++ready;
      while (!go) std::this_thread::yield();
      for (int i = 0; i < per_client; ++i) {
        const auto s = LoadClock::now();
        auto r = client->Get(path);
        const auto e = LoadClock::now();
        if (!r || r->status != 200) ++mine.failures;
        mine.us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(e - s).count());
      }
    });
  while (ready < clients) std::this_thread::yield();
  t0 = LoadClock::now();
  go = true;
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(LoadClock::now() - t0).count();
  Latencies all;
  for (const auto& l : each) all.add(l);
  return {std::move(all), seconds};
}

// This process's resident memory in kB (VmRSS), 0 when unknown.
inline int64_t resident_kb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return 0;
}

// `count` jobs of part Mugs, each with its ripped file in `output` (which the job owns, so none of
// them is unassigned) and four artifacts. Returns the first job's id.
inline std::string seed_owned_jobs(core::App& app, const std::filesystem::path& output, int count) {
  auto conn = db::get_db(app);
  core::Transaction tx(conn);
  auto job = conn.prepare(
      "INSERT INTO jobs (id, timestamp, filename, preset_name, category, resolution, status, printer, notes, "
      "isi_path, isi_parsed) VALUES (?,?,?,?,?,?,?,?,?,?,1)");
  auto art = conn.prepare(
      "INSERT INTO job_artifacts (id, job_id, role, page_num, expected_name, expected_base, status, created_at, "
      "updated_at) VALUES (?,?,?,1,?,?,?,?,?)");
  static const char* ROLES[] = {"source_pdf", "onyx_pdf", "isi", "hmi_copy"};
  static const char* STATUSES[] = {"ready", "sent", "parsed", "copied"};
  const double start = util::now_epoch() - count * 600.0;
  for (int i = 0; i < count; ++i) {
    const std::string id = "job" + std::to_string(i);
    const std::string ts = util::format_local(start + i * 600.0);
    const std::string base = "Artwork " + std::to_string(i) + " front";
    const auto isi = output / (base + ".isi");
    std::ofstream(isi) << "ripped";
    std::error_code ec;
    std::filesystem::last_write_time(
        isi,
        std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(start + i * 600.0)))),
        ec);
    job.reset();
    job.bind_all({id, ts, base + ".pdf", "Mugs", "Mugs", "998x750", "ok", "Line A", "", isi.string()});
    job.run();
    for (int r = 0; r < 4; ++r) {
      art.reset();
      art.bind_all({id + "-" + std::to_string(r), id, ROLES[r], base + (r == 2 ? ".isi" : ".pdf"), base, STATUSES[r],
                    ts, ts});
      art.run();
    }
  }
  tx.commit();
  return "job0";
}

// The setting both HTTP drivers share: parts Mugs and Caps, each with its printer folder and part
// file, unassigned files counted from an hour ago, and `count` owned jobs of Mugs (see
// seed_owned_jobs). Returns the first job's id.
inline std::string seed_two_parts(BenchApp& b, int count) {
  const auto caps = b.dir() / "printers" / "Caps";
  std::filesystem::create_directories(caps);
  std::ofstream(b.printer() / "Mugs.KSJ") << "KSJ,M1,0,95.25,82.5\r\n";
  std::ofstream(caps / "Caps.KSJ") << "KSJ,C1,0,60,180\r\n";
  b.app().settings.update([&](Json& d) {
    d["media_printer_folders"] = Json{{"Mugs", b.printer().string()}, {"Caps", caps.string()}};
    d["unassigned_since"] = static_cast<int64_t>(util::now_epoch()) - 3600;
  });
  return seed_owned_jobs(b.app(), b.output(), count);
}

}  // namespace tollmark::bench
