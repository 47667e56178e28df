#pragma once
// The print-log import: the HMI's event-log entries are kept in hmi_log, the prints they describe
// in hmi_prints (updated as later entries complete them), and every new print is linked to its
// job. One run at a time (a lock tried without waiting); all writes of a run are one transaction,
// so a failed run leaves tables and bookmark as the previous run left them. Facts kept in db_meta:
// the bookmark (last entry read, in the log's own numbering), the id offset (a cleared Application
// log starts its numbering again), the reparse pointer (first stored entry assembled again next
// run) and the assembly-rules version; plus the prints whose linking failed and is to be retried.
// The App's PrintLog service runs it on the PrintLogIngest thread every 60 s and whenever woken
// (the print-log route wakes it and never waits for a run). A run whose event-log tool fails is
// retried with a growing pause, whether the thread or a wake asks for it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hmi/event_log.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
class Worker;
}  // namespace tollmark::core
namespace tollmark::core {
class Connection;
}

namespace tollmark::hmi {

inline constexpr const char* PRINT_LOG_BOOKMARK = "print_log_bookmark";
inline constexpr const char* PRINT_LOG_OFFSET = "print_log_id_offset";
inline constexpr const char* PRINT_LOG_REPARSE = "print_log_reparse_from";
inline constexpr const char* PRINT_LOG_RULES_KEY = "print_log_rules";
inline constexpr const char* PRINT_LOG_LINK_PENDING = "print_log_link_pending";
// The import run that first read each waiting print's entry, by the print's start record id.
inline constexpr const char* PRINT_LOG_LINK_PENDING_RUNS = "print_log_link_pending_runs";
inline constexpr int64_t PRINT_LOG_RULES = 2;
inline constexpr double PRINT_LOG_INTERVAL_S = 60.0;
// Pause before the first retry of a run whose event-log tool failed; it doubles with each further
// failure, up to PRINT_LOG_RETRY_CAP times the first pause (5 s, 10 s, ... 300 s).
inline constexpr double PRINT_LOG_RETRY_S = 5.0;
inline constexpr double PRINT_LOG_RETRY_CAP = 60.0;

// The pause after `failures` failed tool runs in a row (0 after a good run), from `first`.
double print_log_retry_delay(int failures, double first = PRINT_LOG_RETRY_S);

// The db_meta value under `key`, or nullopt. No commit.
std::optional<std::string> meta(core::Connection& conn, const std::string& key);
int64_t meta_int(core::Connection& conn, const std::string& key, int64_t fallback);
void set_meta(core::Connection& conn, const std::string& key, const std::string& value);

class PrintLog {
 public:
  // `interval_s`: the wait of the PrintLogIngest thread between runs.
  // `retry_s`: the first pause after a failed tool run (doubling up to 60 times that).
  explicit PrintLog(core::App& app, double tool_timeout_s = WEVTUTIL_TIMEOUT_S,
                    double interval_s = PRINT_LOG_INTERVAL_S, double retry_s = PRINT_LOG_RETRY_S);
  ~PrintLog();
  PrintLog(const PrintLog&) = delete;
  PrintLog& operator=(const PrintLog&) = delete;

  // One import run: {available, new, prints} and `busy` true when another run holds the lock.
  // Throws what a failed database phase threw (after releasing the lock).
  Json ingest();

  // Starts the PrintLogIngest thread once, when an event-log source is configured; true when
  // this call started it.
  bool start();

  // Asks the PrintLogIngest thread for a run as soon as the retry pause allows; starts the thread
  // (running on request only) when it is not running and an event-log source is configured.
  // Returns at once.
  void wake();

  std::optional<std::string> last_run() const;
  // Seconds since the last successful run by the steady clock (a jump of the PC's clock does not
  // move it); nullopt before the first.
  std::optional<double> seconds_since_run() const;
  std::optional<std::string> last_error() const;
  void set_last_error(std::optional<std::string> e);

  // Failed tool runs of the thread in a row (reset by a run that read the log).
  int failures() const;

 private:
  using Clock = std::chrono::steady_clock;
  Json run_locked();
  bool launch(bool periodic) TM_REQUIRES(state_mu_);
  void loop(core::Worker& w, bool periodic);
  bool configured() const;

  core::App& app_;
  double tool_timeout_s_;
  double interval_s_;
  double retry_s_;
  std::mutex run_mu_;            // one run at a time; only ever tried
  mutable util::Mutex state_mu_;
  std::condition_variable wake_cv_;
  std::optional<std::string> last_run_ TM_GUARDED_BY(state_mu_);
  std::optional<double> last_run_steady_ TM_GUARDED_BY(state_mu_);
  std::optional<double> last_read_ TM_GUARDED_BY(state_mu_);  // steady time the last storing run began its read
  std::optional<std::string> last_error_ TM_GUARDED_BY(state_mu_);
  std::shared_ptr<core::Worker> thread_ TM_GUARDED_BY(state_mu_);
  bool woken_ TM_GUARDED_BY(state_mu_) = false;
  bool stopping_ TM_GUARDED_BY(state_mu_) = false;
  int failures_ TM_GUARDED_BY(state_mu_) = 0;
};

// app.service<PrintLog>()->ingest().
Json ingest_print_log(core::App& app);

}  // namespace tollmark::hmi
