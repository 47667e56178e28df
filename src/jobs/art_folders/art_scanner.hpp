#pragma once
// The art scanner: an in-memory snapshot of every pinned art folder, so that no request lists a
// slow share itself. The "art-scanner" worker runs one pass every 5 s once it is started (by the
// first art-file listing); a pass lists the folders in parallel on eight "art-scan" workers,
// waits at most 8 s in all, and records each folder as "ok", "unreachable" (previous files kept)
// or "missing". A listing that outlasts its pass keeps its worker and is waited on by the next
// pass instead of being started again. An App service: app.service<ArtScanner>().
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
class Worker;
}  // namespace tollmark::core

namespace tollmark::jobs {

inline constexpr double ART_SCAN_INTERVAL_S = 5.0;
inline constexpr double ART_SCAN_TIMEOUT_S = 8.0;
inline constexpr int ART_SCAN_WORKERS = 8;
// Passes run on the "art-scanner" worker; when off, every start runs one full pass on the caller's
// thread instead (for callers that need a fresh snapshot at once and no background work).
inline constexpr bool ART_SCANNER_THREAD = true;

class ArtScanner {
 public:
  struct Options {
    double interval_s = ART_SCAN_INTERVAL_S;
    double timeout_s = ART_SCAN_TIMEOUT_S;
    bool scanner_thread = ART_SCANNER_THREAD;
    // Lists one folder (default: art_scan_folder); tests make shares slow here.
    std::function<std::optional<Json>(const std::string& folder)> list_folder;
  };

  explicit ArtScanner(core::App& app);
  ~ArtScanner();
  // Replaces the options; a listing or pass already running keeps the options it started with.
  void set_options(Options options);

  // Makes sure the scanner worker runs (or, with the scanner thread off, runs one full pass here).
  void start();
  // One pass: every pinned folder, or (with `only`) the pinned folders equal to it ignoring case
  // and separators. Full passes drop the groups of unpinned folders.
  void scan_pass(const std::optional<std::string>& only = std::nullopt);

  // The snapshot key of a pinned folder text (normalised, case kept).
  static std::string folder_key(const std::string& folder);
  // The snapshot keys of the pinned folders, in the setting's order.
  std::vector<std::string> pinned_keys() const;
  // The stored group of each key, or a "pending" group.
  Json groups(const std::vector<std::string>& keys) const;
  // Epoch seconds at which the last pass ended; 0 while none has.
  double scan_at() const;

 private:
  struct Listing;
  std::shared_ptr<Listing> submit(const std::string& key);
  void run_pool_worker(core::Worker& w);
  void record(const std::string& key, Listing& task, bool finished, const std::map<std::string, Json>& jobs);

  std::shared_ptr<const Options> options() const;

  core::App& app_;
  mutable util::Mutex options_mu_;
  // The pointer; the options are never changed.
  std::shared_ptr<const Options> options_ TM_GUARDED_BY(options_mu_);

  mutable util::Mutex mu_;
  // Groups are never changed once stored.
  std::map<std::string, std::shared_ptr<const Json>> snapshot_ TM_GUARDED_BY(mu_);
  double scan_at_ TM_GUARDED_BY(mu_) = 0;
  std::shared_ptr<core::Worker> scanner_ TM_GUARDED_BY(mu_);
  bool pool_started_ TM_GUARDED_BY(mu_) = false;

  util::Mutex inflight_mu_;
  // The last listing submitted per folder.
  std::map<std::string, std::shared_ptr<Listing>> inflight_ TM_GUARDED_BY(inflight_mu_);

  util::Mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<std::shared_ptr<Listing>> queue_ TM_GUARDED_BY(queue_mu_);
};

}  // namespace tollmark::jobs
