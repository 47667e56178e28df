#pragma once
// The ISI watcher: one thread ("ISIWatcher") that follows the RIP's output folder (setting
// `isi_output_folder`). It waits until the folder is set and usable, takes a snapshot of the files
// already there (queuing the ones a job still waits for, and unowned arrivals since
// `unassigned_since`), finishes files moved before the last stop, then polls: a new or rewritten
// ripped file must keep its signature (mtime, size) for a settling time and pass the completeness
// check before it is processed; a file that matches no job is retried every tick and recorded as
// unassigned at its tenth retry; a file that stays incomplete is given up (or, when held open,
// warned about) after a while.
//
// The watcher's tables belong to its thread (other threads read them through the locked
// accessors). stop(), wake(), state() and the unmatched notes are safe from any thread. One watcher per App lives in the slot behind start_isi_watcher /
// stop_isi_watcher / restart_isi_watcher.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rip/ripped/isi_process.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
class Worker;
}  // namespace tollmark::core

namespace tollmark::rip {

namespace fs = std::filesystem;

// Time limits of the watcher (seconds). Tests make them small.
struct IsiWatcherTimings {
  double interval_s = 1.0;               // pause between two ticks of the poll loop
  double stable_s = 2.0;                 // settling time in a local output folder
  double stable_remote_s = 10.0;         // ... in a network output folder
  double folder_retry_s = 10.0;          // pause between two tests of an unusable folder
  double incomplete_give_up_s = 120.0;   // how long an incomplete file is tried before giving up
  double orphan_window_s = 7200.0;       // at start, files this recent may be rescued
  int max_retries = 10;                  // retries of an unmatched file before it is unassigned
  double moved_repair_s = 30.0;          // pause between two looks for moved files whose ink was never written
  double gone_records_s = 30.0;          // pause between two looks for waiting records whose file went (else at each change of the folder)
  double stop_join_s = 5.0;              // how long a restart waits for the replaced watcher
};
inline constexpr size_t ISI_UNMATCHED_MAX = 50;         // notes kept of given-up files
inline constexpr double ISI_STOP_JOIN_S = IsiWatcherTimings{}.stop_join_s;

// (modification time in epoch seconds, size in bytes); nullopt when the attributes cannot be read.
using FileSignature = std::pair<double, uint64_t>;
using Listing = std::vector<std::pair<std::string, std::optional<FileSignature>>>;

struct UnmatchedNote {
  fs::path fpath;
  Json parsed_isi = Json::object();
  std::string gave_up_at;  // local "%Y-%m-%d %H:%M:%S"
};

class ISIWatcher {
 public:
  explicit ISIWatcher(core::App& app, IsiWatcherTimings timings = {});
  ~ISIWatcher();  // stops and joins
  ISIWatcher(const ISIWatcher&) = delete;
  ISIWatcher& operator=(const ISIWatcher&) = delete;

  // Decides the start-up sweep, makes sure `unassigned_since` exists and starts the thread. Once.
  void start();
  // Cuts a folder wait short.
  void wake();
  // Asks the thread to end; it handles no further file. Does not wait.
  void stop();
  // Waits up to `seconds` for the thread to end; true when it has.
  bool join_for(double seconds);
  bool stopping() const;
  // "starting", "not_set", "waiting" or "watching".
  std::string state() const;

  // Notes of given-up unmatched files (request threads read and drop them).
  std::optional<UnmatchedNote> unmatched_note(const std::string& fname) const;
  bool drop_unmatched(const std::string& fname);
  std::vector<std::pair<std::string, UnmatchedNote>> unmatched_notes() const;

  // The ripped files of a folder (names ending ".isi", any case), in listing order. Throws
  // fs::filesystem_error when the folder cannot be listed.
  Listing list_isis(const fs::path& folder);
  // The same, with what each look told kept in `looked` (by name) for the steps after it.
  Listing list_isis(const fs::path& folder, std::map<std::string, platform::FileStatus>& looked);

  // --- the thread's steps (public for tests; call only on a watcher that is not started) ---
  std::set<std::string> snapshot(const std::string& folder);
  std::vector<std::string> sweep_candidates(const std::string& folder,
                                            const std::map<std::string, std::optional<FileSignature>>& seen);
  void reparse_moved_isis();
  void tick();  // one poll tick without the pause
  bool sweep_enabled() const { return sweep_; }

  // What the watcher knows, safe from any thread (it waits for a tick under way to end).
  bool has_seen(const std::string& fname) const;
  std::optional<FileSignature> seen_signature(const std::string& fname) const;  // nullopt: unseen or unreadable
  size_t retry_queue_size() const;

 private:
  struct SettlingEntry {
    FileSignature sig;
    double since = 0;  // steady seconds (util::steady_seconds)
  };
  struct IncompleteEntry {
    FileSignature sig;
    double since = 0;  // steady seconds
    std::string reason;
    bool surfaced = false;
  };

  void run();
  std::optional<std::string> wait_for_folder();
  std::pair<std::string, std::string> folder_problem() const;
  void poll_loop();
  void scan_changes(const std::string& folder, const Listing& current,
                    const std::map<std::string, platform::FileStatus>& looked);
  void retry_pass();
  bool is_bump(const fs::path& fpath, const std::optional<FileSignature>& prev, const FileSignature& sig);
  bool settled(const std::string& fname, const std::string& folder, const FileSignature& sig);
  bool whole(const std::string& fname, const fs::path& fpath, const FileSignature& sig, const platform::FileStatus& looked);
  bool still_short(const std::string& fname, const fs::path& fpath, const FileSignature& sig);
  void give_up_if_stale(const std::string& fname, const fs::path& fpath, const FileSignature& sig,
                        IncompleteEntry& entry);
  void note_unmatched(const std::string& fname, UnmatchedNote note);
  void set_state(const char* s);

  core::App& app_;
  const IsiWatcherTimings timings_;
  const std::shared_ptr<core::Worker> worker_;  // created with the watcher, started by start()
  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};

  mutable util::Mutex state_mu_;
  std::condition_variable wake_cv_;
  std::string state_ TM_GUARDED_BY(state_mu_) = "starting";
  bool wake_ TM_GUARDED_BY(state_mu_) = false;

  // Watcher thread only; the tables below are also read under tables_mu_ by the accessors above.
  mutable util::Mutex tables_mu_;  // held by the thread for a whole tick and the start-up steps
  bool sweep_ = true;
  bool folder_down_ = false;
  std::chrono::steady_clock::time_point next_moved_repair_{};  // the start-up steps made the first repair
  std::chrono::steady_clock::time_point next_gone_records_{};  // the first tick looks
  std::map<std::string, std::optional<FileSignature>> seen_;
  std::vector<std::pair<std::string, IsiRetryEntry>> retry_queue_;  // insertion order
  std::map<std::string, SettlingEntry> settling_;
  std::map<std::string, IncompleteEntry> incomplete_;
  std::string last_folder_;  // the folder and listing of the last tick, to count changes
  Listing last_listing_;
  IsiTickContext tick_;

  mutable util::Mutex unmatched_mu_;
  // Insertion order, at most ISI_UNMATCHED_MAX.
  std::vector<std::pair<std::string, UnmatchedNote>> unmatched_ TM_GUARDED_BY(unmatched_mu_);
};

// How many times a watcher's tick found the output folder's ripped files (names, times, sizes)
// different from its previous tick; read-only caches of the folder compare it.
uint64_t isi_folder_changes();
std::atomic<uint64_t>& isi_folder_changes_counter();

// The output folder's ripped file path for a name.
fs::path isi_file_path(const std::string& folder, const std::string& fname);

// `unassigned_since` (epoch seconds): set to now and saved when missing or 0; returns it.
int64_t ensure_unassigned_since(core::App& app);

// The watcher in the App's slot: "off" when none or stopping, else its state; a watcher that is
// "starting" or "waiting" is woken when the caller knows the folder is reachable.
std::string isi_watcher_status(core::App& app, bool folder_reachable);
// Stops the watcher in the slot (bounded join) and starts a new one, e.g. after the output folder
// changed. Nothing in the development modes.
void restart_isi_watcher(core::App& app);
// The watcher currently in the slot, or null.
std::shared_ptr<ISIWatcher> current_isi_watcher(core::App& app);

// For tests: the timings new watchers of this App get.
void set_isi_watcher_timings(core::App& app, const IsiWatcherTimings& timings);

}  // namespace tollmark::rip
