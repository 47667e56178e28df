#pragma once
// The folder probe: the one source of reachability for folders on other PCs. A background worker
// "FolderProbe" re-probes every configured network folder (10 s after a success, 30 s after a
// failure); a probe is one status call in a thread of its own, abandoned after its deadline, so a
// dead share never holds a caller longer than that. Code that touches a share itself reports what
// it saw with note_success / note_failure, which also resets the folder's next probe time.
// Readers (state, snapshot, folder_ready for a recorded folder) never touch the network.
//
// One per App: app.service<net::FolderProbe>(). Safe from any thread.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
class Worker;
}  // namespace tollmark::core

namespace tollmark::net {

using tollmark::Json;

constexpr double PROBE_TIMEOUT_S = 5.0;               // deadline of one probe
constexpr double PROBE_HEALTHY_INTERVAL_S = 10.0;     // due again after a reachable record
constexpr double PROBE_UNHEALTHY_INTERVAL_S = 30.0;   // due again after an unreachable record
constexpr double PROBE_CYCLE_SLEEP_S = 2.0;           // pause between two cycles
constexpr double PROBE_NOTED_EXPIRY_S = 3600.0;       // a noted folder that is not configured is forgotten

struct ProbeState {
  std::optional<bool> reachable;  // nullopt: never recorded
  double checked_at = 0;
  std::string code;
  std::string error;
  double reachable_at = 0;
  Json to_json() const;
};

// Outcome of one status call: whether the path is a folder, or the error.
struct StatOutcome {
  bool is_dir = false;
  std::exception_ptr error;
};

class FolderProbe {
 public:
  struct Options {
    double timeout_s = PROBE_TIMEOUT_S;
    double healthy_interval_s = PROBE_HEALTHY_INTERVAL_S;
    double unhealthy_interval_s = PROBE_UNHEALTHY_INTERVAL_S;
    double cycle_sleep_s = PROBE_CYCLE_SLEEP_S;
    double noted_expiry_s = PROBE_NOTED_EXPIRY_S;
    // The status call (default: the status of platform::local_path(path) through the App's file
    // system); tests make shares hang here.
    std::function<StatOutcome(const std::string& path)> stat;
  };

  explicit FolderProbe(core::App& app);
  FolderProbe(core::App& app, Options options);
  ~FolderProbe();

  void start();  // starts the "FolderProbe" worker (a new one on each call)
  void stop();   // asks the worker to end; returns at once

  ProbeState state(const std::string& path) const;
  // Probes now (joining a probe of the same folder already running) and returns the record.
  ProbeState probe_now(const std::string& path, std::optional<double> timeout_s = std::nullopt);
  // A caller failed to use `path`: records it (and, for a file path, its folder) as unreachable.
  void note_failure(const std::string& path, const std::exception& error);
  void note_failure(const std::string& path, const std::string& code, const std::string& error_text);
  void note_success(const std::string& path);
  std::map<std::string, ProbeState> snapshot() const;
  bool has_record(const std::string& path) const;

  // Folder key: the normalised path (case kept); every map here is keyed by it.
  static std::string key(const std::string& path);

  // The configured network folders, in probe order, as written in the settings.
  std::vector<std::string> configured_paths() const;
  // One cycle of the loop (also used by tests); `worker` may be null.
  void run_cycle(core::Worker* worker);

  const Options& options() const { return options_; }

 private:
  struct StatSlot;
  struct InFlight;
  void set_state(const std::string& path, bool reachable, const std::string& code, const std::string& error)
      TM_EXCLUDES(mu_);
  void probe_once(const std::string& path, double timeout_s);
  void touch(const std::string& k);

  core::App& app_;
  Options options_;

  mutable util::Mutex mu_;
  std::map<std::string, ProbeState> state_ TM_GUARDED_BY(mu_);
  // When each folder is probed next, and when each was last noted, checked or asked for, in seconds
  // of the steady clock: a jump of the PC's clock moves neither (a clock set back a day would
  // otherwise leave a share taken for down, and every file waiting on it, for that day).
  std::map<std::string, double> next_due_ TM_GUARDED_BY(mu_);
  std::map<std::string, double> checked_ TM_GUARDED_BY(mu_);
  std::map<std::string, std::shared_ptr<InFlight>> in_flight_ TM_GUARDED_BY(mu_);
  // Status calls still running, one per folder.
  std::map<std::string, std::shared_ptr<StatSlot>> stats_ TM_GUARDED_BY(mu_);
  std::map<std::string, double> touched_ TM_GUARDED_BY(mu_);  // last note or on-demand probe per key (steady)

  std::set<std::string> last_configured_;  // loop thread only
  std::shared_ptr<core::Worker> worker_ TM_GUARDED_BY(mu_);
};

// Whether a folder can be used now: a local path by a directory test, a network path from the
// probe's record (one probe on this thread when it has none yet). Empty path: false.
bool folder_ready(core::App& app, const std::string& path);
// The same from the cache alone: a network folder never probed is not reachable.
bool publish_folder_reachable(core::App& app, const std::string& path);
// "ok", "not_a_folder", "needs_sign_in", "not_found" or "unreachable".
std::string classify_probe_result(std::optional<bool> reachable, const std::string& code);

}  // namespace tollmark::net
