#pragma once
// The print-log import: the HMI's event-log entries are kept in hmi_log, the prints they describe
// in hmi_prints (updated as later entries complete them), and every new print is linked to its
// job. One run at a time (a lock tried without waiting); all writes of a run are one transaction,
// so a failed run leaves tables and bookmark as the previous run left them. Facts kept in db_meta:
// the bookmark (last entry read, in the log's own numbering), the id offset (a cleared Application
// log starts its numbering again), the reparse pointer (first stored entry assembled again next
// run) and the assembly-rules version; plus the prints whose linking failed and is to be retried.
// The App's PrintLog service runs it on the PrintLogIngest thread every 60 s and on demand.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hmi/event_log.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
class Worker;
}  // namespace tollmark::core
namespace tollmark::db {
class Connection;
}

namespace tollmark::hmi {

inline constexpr const char* PRINT_LOG_BOOKMARK = "print_log_bookmark";
inline constexpr const char* PRINT_LOG_OFFSET = "print_log_id_offset";
inline constexpr const char* PRINT_LOG_REPARSE = "print_log_reparse_from";
inline constexpr const char* PRINT_LOG_RULES_KEY = "print_log_rules";
inline constexpr const char* PRINT_LOG_LINK_PENDING = "print_log_link_pending";
inline constexpr int64_t PRINT_LOG_RULES = 2;
inline constexpr double PRINT_LOG_INTERVAL_S = 60.0;

// The db_meta value under `key`, or nullopt. No commit.
std::optional<std::string> meta(db::Connection& conn, const std::string& key);
int64_t meta_int(db::Connection& conn, const std::string& key, int64_t fallback);
void set_meta(db::Connection& conn, const std::string& key, const std::string& value);

class PrintLog {
 public:
  // `interval_s`: the wait of the PrintLogIngest thread between runs.
  explicit PrintLog(core::App& app, double tool_timeout_s = WEVTUTIL_TIMEOUT_S,
                    double interval_s = PRINT_LOG_INTERVAL_S);

  // One import run: {available, new, prints} and `busy` true when another run holds the lock.
  // Throws what a failed database phase threw (after releasing the lock).
  Json ingest();

  // Starts the PrintLogIngest thread once, when an event-log source is configured; true when
  // this call started it.
  bool start();

  std::optional<std::string> last_run() const;
  std::optional<std::string> last_error() const;
  void set_last_error(std::optional<std::string> e);

 private:
  Json run_locked();

  core::App& app_;
  double tool_timeout_s_;
  double interval_s_;
  std::mutex run_mu_;            // one run at a time; only ever tried
  mutable std::mutex state_mu_;  // guards last_run_, last_error_, thread_
  std::optional<std::string> last_run_;
  std::optional<std::string> last_error_;
  std::shared_ptr<core::Worker> thread_;
};

// app.service<PrintLog>()->ingest().
Json ingest_print_log(core::App& app);

}  // namespace tollmark::hmi
