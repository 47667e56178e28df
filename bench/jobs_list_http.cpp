// GET /api/jobs?limit=100 over loopback, each figure beside its reference measured in the same run:
//  - BM_JobsListFreshConnection: 100000 jobs in the database, one request on a new connection,
//    against the sqlite3 program running the route's own two SELECTs (the page of jobs, then their
//    artifacts) as a whole process with its output thrown away. The sides alternate; the list is
//    measured after a commit that changed one listed job (the figure and ratio), again unchanged
//    (kept_*), unchanged once more after the server sat idle as long as the sqlite3 program ran
//    before the figure's request (idle_kept_*: what a request pays for coming to an idle server,
//    which the figure pays too), and built whole after a settings change (whole_*).
//  - BM_JobsList32Clients: 200 jobs in the database, 32 clients each on its own kept-alive
//    connection; latency percentiles of the list against the requests per second of
//    GET /api/jobs/stats, the two loads alternating.
// Every figure is printed also as a ratio to the bare ping route of the same server, measured the
// same way in the same rounds (ping_*): a slower host moves both, a slower program only the ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/artifacts.hpp"
#include "db_jobs_seed.hpp"
#include "e2e_bench_app.hpp"
#include "jobs/history/kept_read_folders.hpp"

extern char** environ;

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;

constexpr const char* LIST_PATH = "/api/jobs?limit=100";
constexpr const char* PING_PATH = "/api/ping";  // the reference: the server's answer without any work

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The two SELECTs the list route runs for the newest 100 jobs, as the sqlite3 program takes them:
// the page of jobs, then the artifacts of the ids that page returned.
std::string reference_sql(core::App& app) {
  const std::string jobs_sql =
      "SELECT * FROM jobs WHERE (removed_at IS NULL OR removed_at = '') AND adopted = 0 "
      "ORDER BY timestamp DESC LIMIT 100 OFFSET 0";
  std::string ids;
  auto conn = db::get_db(app);
  auto st = conn.prepare(jobs_sql);
  while (st.step()) {
    if (!ids.empty()) ids += ',';
    ids += "'" + st.get_text(0) + "'";
  }
  return jobs_sql + "; SELECT * FROM job_artifacts WHERE job_id IN (" + ids + ") ORDER BY page_num, role;";
}

// Runs `sqlite3 db sql > /dev/null` as its own process (no shell); seconds from spawn to exit, or
// a negative figure when it failed.
double sqlite3_seconds(const std::string& db, const std::string& sql) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string prog = "sqlite3";
  std::vector<char*> argv{prog.data(), const_cast<char*>(db.c_str()), const_cast<char*>(sql.c_str()), nullptr};
  const auto t0 = Clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "sqlite3", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds_since(t0);
}

// One GET on a new connection; seconds, or a negative figure when the reply is not 200.
double fresh_get_seconds(const bench::BenchServer& server, const std::string& path, size_t* bytes = nullptr) {
  auto client = server.client();
  client->set_keep_alive(false);
  const auto t0 = Clock::now();
  auto r = client->Get(path);
  const double s = seconds_since(t0);
  if (!r || r->status != 200) return -1;
  if (bytes) *bytes = r->body.size();
  return s;
}

// A commit that changes one listed job: the newest job's notes, to one text and back.
void touch_database(core::App& app) {
  db::get_db(app).execute(
      "UPDATE jobs SET notes = CASE WHEN notes = 'touched' THEN '' ELSE 'touched' END "
      "WHERE rowid = (SELECT rowid FROM jobs ORDER BY timestamp DESC, rowid DESC LIMIT 1)");
}

// A settings change: every kept text goes, the next list is built whole from the database.
void change_settings(core::App& app) {
  static int n = 0;
  app.settings.set("bench_settings_change", ++n);
}

// One server for the one seeded App, whose routes are registered once: every benchmark of that
// App, and a repetition of one, asks the same server.
const bench::BenchServer& seeded_server() {
  static bench::BenchServer server(bench::seeded_jobs().app());
  return server;
}

void BM_JobsListFreshConnection(benchmark::State& state) {
  bench::SeededJobs& seeded = bench::seeded_jobs();
  seeded.app().settings.set("onyx_root", "/srv/onyx");
  const std::string db = seeded.app().db.path().string();
  const std::string sql = reference_sql(seeded.app());
  const bench::BenchServer& server = seeded_server();
  size_t bytes = 0;
  if (fresh_get_seconds(server, LIST_PATH, &bytes) < 0 || sqlite3_seconds(db, sql) < 0) {
    state.SkipWithError("the list or the sqlite3 program failed");
    return;
  }
  // Each round: the sqlite3 program, then the list after a commit that changed one of its jobs
  // (the figure), then the same list again with nothing changed in between (its kept texts), then
  // the list built whole after a settings change.
  std::vector<double> cold, warm, idle_warm, ref, whole, ping;
  auto folders = seeded.app().service<jobs::KeptReadFolders>();
  const uint64_t folders_built = folders->counts().built;
  const db::RenderedArtifactsCounts artifacts_before = db::rendered_artifacts_counts();
  for (auto _ : state) {
    const double p = fresh_get_seconds(server, PING_PATH);
    const double r = sqlite3_seconds(db, sql);
    touch_database(seeded.app());
    const double c = fresh_get_seconds(server, LIST_PATH);
    const double w = fresh_get_seconds(server, LIST_PATH);
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(r, 0.0)));
    const double i = fresh_get_seconds(server, LIST_PATH);
    change_settings(seeded.app());
    const double x = fresh_get_seconds(server, LIST_PATH);
    if (p < 0 || r < 0 || c < 0 || w < 0 || i < 0 || x < 0) {
      state.SkipWithError("a request or the sqlite3 program failed");
      break;
    }
    ping.push_back(p);
    ref.push_back(r);
    cold.push_back(c);
    warm.push_back(w);
    idle_warm.push_back(i);
    whole.push_back(x);
    state.SetIterationTime(c);
  }
  const double c50 = percentile(cold, 0.5), w50 = percentile(warm, 0.5), r50 = percentile(ref, 0.5);
  const double x50 = percentile(whole, 0.5), i50 = percentile(idle_warm, 0.5);
  state.counters["http_median_ms"] = c50 * 1e3;
  state.counters["whole_median_ms"] = x50 * 1e3;
  state.counters["whole_ratio"] = r50 > 0 ? x50 / r50 : 0;
  state.counters["kept_median_ms"] = w50 * 1e3;
  state.counters["sqlite3_median_ms"] = r50 * 1e3;
  state.counters["ratio"] = r50 > 0 ? c50 / r50 : 0;
  state.counters["kept_ratio"] = r50 > 0 ? w50 / r50 : 0;
  state.counters["idle_kept_median_ms"] = i50 * 1e3;
  state.counters["idle_kept_ratio"] = r50 > 0 ? i50 / r50 : 0;
  const double p50 = percentile(ping, 0.5);
  state.counters["ping_median_ms"] = p50 * 1e3;
  state.counters["ping_ratio"] = p50 > 0 ? c50 / p50 : 0;
  state.counters["kept_ping_ratio"] = p50 > 0 ? w50 / p50 : 0;
  state.counters["whole_ping_ratio"] = p50 > 0 ? x50 / p50 : 0;
  state.counters["reply_kB"] = static_cast<double>(bytes) / 1000.0;
  // Guards of the readable folders built per round: one for the whole build after the settings
  // change; a second one is the figure's request resolving the folders again.
  // Jobs whose artifact records each round read from the database, and those it took as kept:
  // the figure's commit changes no record, so only the expired ones are read again.
  const db::RenderedArtifactsCounts artifacts_after = db::rendered_artifacts_counts();
  const double rounds = cold.empty() ? 1 : static_cast<double>(cold.size());
  state.counters["artifacts_read_per_round"] = static_cast<double>(artifacts_after.read - artifacts_before.read) / rounds;
  state.counters["artifacts_kept_per_round"] = static_cast<double>(artifacts_after.kept - artifacts_before.kept) / rounds;
  state.counters["folders_built_per_round"] =
      cold.empty() ? 0 : static_cast<double>(folders->counts().built - folders_built) / static_cast<double>(cold.size());
}
BENCHMARK(BM_JobsListFreshConnection)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// The figure's commit alone: on one kept-alive connection, back to back with no idle time and no
// other process in between, the list after a commit that changed one listed job (the figure),
// then the same list unchanged (kept_*); commit_cost_ms is the difference of their medians, what
// the one job's text built again costs.
void BM_JobsListAfterCommitKeptAlive(benchmark::State& state) {
  bench::SeededJobs& seeded = bench::seeded_jobs();
  seeded.app().settings.set("onyx_root", "/srv/onyx");
  auto client = seeded_server().client();
  if (auto r = client->Get(LIST_PATH); !r || r->status != 200) {
    state.SkipWithError("the list failed");
    return;
  }
  const auto timed_get = [&client] {
    const auto t0 = Clock::now();
    auto r = client->Get(LIST_PATH);
    const double s = seconds_since(t0);
    return r && r->status == 200 ? s : -1;
  };
  std::vector<double> after, kept;
  for (auto _ : state) {
    touch_database(seeded.app());
    const double c = timed_get();
    const double w = timed_get();
    if (c < 0 || w < 0) {
      state.SkipWithError("a request failed");
      break;
    }
    after.push_back(c);
    kept.push_back(w);
    state.SetIterationTime(c);
  }
  const double c50 = percentile(after, 0.5), w50 = percentile(kept, 0.5);
  state.counters["after_commit_median_ms"] = c50 * 1e3;
  state.counters["kept_median_ms"] = w50 * 1e3;
  state.counters["commit_cost_ms"] = (c50 - w50) * 1e3;
}
BENCHMARK(BM_JobsListAfterCommitKeptAlive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

constexpr int CLIENTS = 32;

// 32 clients send `per_client` requests each; every request's latency in seconds goes to `lat`
// (when given). Returns the requests per second, or a negative figure when a reply was not 200.
double load(const bench::BenchServer& server, const std::string& path, int per_client, std::vector<double>* lat) {
  std::atomic<bool> ok{true};
  std::vector<std::vector<double>> per(CLIENTS);
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int c = 0; c < CLIENTS; ++c) {
    clients.push_back(server.client());
    if (auto r = clients.back()->Get("/api/ping"); !r || r->status != 200) return -1;  // connect first
  }
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < CLIENTS; ++c)
    threads.emplace_back([&, c] {
      per[c].reserve(static_cast<size_t>(per_client));
      ++ready;
      while (!go) std::this_thread::yield();
      for (int i = 0; i < per_client && ok; ++i) {
        const auto t0 = Clock::now();
        auto r = clients[c]->Get(path);
        per[c].push_back(seconds_since(t0));
        if (!r || r->status != 200) ok = false;
      }
    });
  while (ready < CLIENTS) std::this_thread::yield();
  const auto t0 = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  const double s = seconds_since(t0);
  if (!ok) return -1;
  if (lat)
    for (auto& v : per) lat->insert(lat->end(), v.begin(), v.end());
  return static_cast<double>(CLIENTS) * per_client / s;
}

void BM_JobsList32Clients(benchmark::State& state) {
  bench::SeededJobs seeded(200);
  seeded.app().settings.set("onyx_root", "/srv/onyx");
  bench::BenchServer server(seeded.app());
  size_t bytes = 0;
  if (fresh_get_seconds(server, LIST_PATH, &bytes) < 0 || fresh_get_seconds(server, "/api/jobs/stats") < 0) {
    state.SkipWithError("the list or the stats route failed");
    return;
  }
  const int per_client = static_cast<int>(state.range(0));
  std::vector<double> lat, ping_lat;
  double list_s = 0, list_n = 0, stats_rps_sum = 0, ping_rps_sum = 0;
  int rounds = 0;
  for (auto _ : state) {
    const double ping_rps = load(server, PING_PATH, per_client * 4, &ping_lat);
    const double stats_rps = load(server, "/api/jobs/stats", per_client * 4, nullptr);
    const double rps = load(server, LIST_PATH, per_client, &lat);
    if (ping_rps < 0 || stats_rps < 0 || rps < 0) {
      state.SkipWithError("a request failed");
      break;
    }
    const double n = static_cast<double>(CLIENTS) * per_client;
    state.SetIterationTime(n / rps);
    list_s += n / rps;
    list_n += n;
    stats_rps_sum += stats_rps;
    ping_rps_sum += ping_rps;
    ++rounds;
  }
  if (rounds == 0) return;
  const double p50 = percentile(lat, 0.50), p99 = percentile(lat, 0.99);
  const double ping_p50 = percentile(ping_lat, 0.50), ping_p99 = percentile(ping_lat, 0.99);
  const double ping_rps = ping_rps_sum / rounds;
  state.counters["p50_ms"] = p50 * 1e3;
  state.counters["p99_ms"] = p99 * 1e3;
  state.counters["max_ms"] = percentile(lat, 1.0) * 1e3;
  state.counters["list_rps"] = list_n / list_s;
  state.counters["stats_rps"] = stats_rps_sum / rounds;
  state.counters["ping_rps"] = ping_rps;
  state.counters["ping_p99_ms"] = ping_p99 * 1e3;
  // The list beside ping: its share of ping's requests per second, its latencies as multiples of ping's.
  state.counters["rps_to_ping"] = ping_rps > 0 ? (list_n / list_s) / ping_rps : 0;
  state.counters["p50_to_ping"] = ping_p50 > 0 ? p50 / ping_p50 : 0;
  state.counters["p99_to_ping"] = ping_p99 > 0 ? p99 / ping_p99 : 0;
  state.counters["reply_kB"] = static_cast<double>(bytes) / 1000.0;
}
BENCHMARK(BM_JobsList32Clients)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
