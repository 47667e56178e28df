/*
 * Keeps a record per normalized path of whether the folder answers, so that callers can ask
 * without waiting on a share that hangs. A worker loop probes the configured network folders, and
 * others noted lately, when they fall due, while note_failure and note_success feed in outcomes
 * met elsewhere. All of them end in set_state, which also fixes the next due time. mu_ guards the
 * maps and is never held during a status call; where a slot's lock is needed too, mu_ is taken
 * first. The functions at the end turn records into answers for the rest of the program.
 */
#include "net/folder_probe.hpp"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/app.hpp"
#include "core/services.hpp"
#include "core/worker.hpp"
#include "net/deadline.hpp"
#include "net/net_errors.hpp"
#include "net/net_paths.hpp"
#include "net/publish.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "platform/win_net.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tollmark::net {
namespace fs = std::filesystem;

// The result of one status call, shared by the call and the probes waiting for it. It is held by
// shared_ptr because the call may finish long after the probe that began it has given up. outcome
// means something only once done is true.
struct FolderProbe::StatSlot {
  util::Mutex m;
  std::condition_variable cv;
  bool done TM_GUARDED_BY(m) = false;
  StatOutcome outcome TM_GUARDED_BY(m);
};

// One whole probe of a folder, from the first caller to the recorded state. Callers that arrive
// meanwhile wait on it instead of probing again. A StatSlot differs in that it can span several
// probes when a call hangs.
struct FolderProbe::InFlight {
  util::Mutex m;
  std::condition_variable cv;
  bool done TM_GUARDED_BY(m) = false;
};

namespace {

StatOutcome stat_local(platform::FileSystem& files, const std::string& path) {
  StatOutcome out;
  fs::path local = platform::local_path(path);
  platform::FileStatus st;
  // The error is stored rather than thrown, so a failed status travels in the same outcome as a
  // success. A path that exists but is no folder is not an error here: it leaves is_dir false.
  if (const std::error_code ec = files.status(local, st)) {
    out.error = std::make_exception_ptr(os_error(ec.value(), local, "stat", true));
    return out;
  }
  out.is_dir = st.kind == platform::FileKind::folder;
  return out;
}

std::string error_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {  // not a standard exception: it has nothing more to tell
    return "unknown error";
  }
}

// The path without its last component, for a last component that has an extension.
std::string parent_of_file_path(const std::string& path) {
  // Both separators count. "\\srv\out\job.ksj" has the last component "job.ksj" and yields
  // "\\srv\out"; "\\srv\out" has no extension at its end and yields "".
  auto cut = path.find_last_of("\\/");
  std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
  if (util::split_extension(last).second.empty()) return "";
  if (cut == std::string::npos) return "";
  return path.substr(0, cut);
}

}  // namespace

// A null reachable means no result yet, which differs from false. reachable_at keeps the last
// success through later failures and is 0 in records that never had one.
Json ProbeState::to_json() const {
  Json j;
  j["reachable"] = reachable ? Json(*reachable) : Json(nullptr);
  j["checked_at"] = checked_at;
  j["code"] = code;
  j["error"] = error;
  j["reachable_at"] = reachable_at;
  return j;
}

FolderProbe::FolderProbe(core::App& app) : FolderProbe(app, Options{}) {}

FolderProbe::FolderProbe(core::App& app, Options options) : app_(app), options_(std::move(options)) {
  // The default holds a reference to the App's file system, and copies of this function run on the
  // runner of network calls, so that file system must outlive those calls.
  if (!options_.stat) options_.stat = [&files = app.files()](const std::string& path) { return stat_local(files, path); };
}

FolderProbe::~FolderProbe() {
  std::shared_ptr<core::Worker> worker;
  {
    // The pointer is copied under the lock and the worker stopped outside it. The loop takes mu_
    // itself, so waiting for it with mu_ held would deadlock.
    util::MutexLock lk(mu_);
    worker = worker_;
  }
  if (worker) worker->stop();  // the loop uses this object: wait for it to end
}

// Every map is indexed by this form, so different spellings that normalize alike share one record.
// An empty key means no folder, and the writing methods ignore it.
std::string FolderProbe::key(const std::string& path) {
  if (path.empty()) return "";
  return normalize_folder_path(path);
}

void FolderProbe::start() {
  util::MutexLock lk(mu_);
  worker_ = app_.workers.spawn("FolderProbe", [this](core::Worker& w) {
    while (!w.stop_requested()) {
      // An exception must not leave the loop, or probing would end for good; the next cycle starts
      // after the usual pause.
      try {
        run_cycle(&w);
      } catch (const std::exception& e) {
        log::error(std::string("FolderProbe: cycle failed: ") + e.what());
      } catch (...) {
        log::error("FolderProbe: cycle failed");
      }
      if (!w.wait_for(options_.cycle_sleep_s)) break;
    }
  });
}

// Only asks the loop to end; the destructor does the waiting.
void FolderProbe::stop() {
  util::MutexLock lk(mu_);
  if (worker_) worker_->request_stop();
}

ProbeState FolderProbe::state(const std::string& path) const {
  std::string k = key(path);
  util::MutexLock lk(mu_);
  auto it = state_.find(k);
  return it == state_.end() ? ProbeState{} : it->second;
}

bool FolderProbe::has_record(const std::string& path) const {
  std::string k = key(path);
  util::MutexLock lk(mu_);
  return state_.count(k) > 0;
}

std::map<std::string, ProbeState> FolderProbe::snapshot() const {
  util::MutexLock lk(mu_);
  return state_;
}

// Marks a folder as used by a caller. The cycle's own probes do not call this, otherwise a noted
// folder would renew itself and never expire.
void FolderProbe::touch(const std::string& k) {
  util::MutexLock lk(mu_);
  touched_[k] = util::steady_seconds();
}

void FolderProbe::set_state(const std::string& path, bool reachable, const std::string& code, const std::string& error) {
  std::string k = key(path);
  if (k.empty()) return;
  // Two clocks on purpose: wall time goes into the record for readers, steady time drives the
  // schedule so that setting the PC's clock cannot delay or hasten probes.
  const double now = util::now_epoch();
  const double steady_now = util::steady_seconds();
  std::optional<bool> previous;
  {
    util::MutexLock lk(mu_);
    auto it = state_.find(k);
    double reachable_at = 0;
    if (it != state_.end()) {
      previous = it->second.reachable;
      reachable_at = it->second.reachable_at;
    }
    ProbeState s;
    s.reachable = reachable;
    s.checked_at = now;
    s.code = code;
    s.error = error;
    s.reachable_at = reachable ? now : reachable_at;
    state_[k] = s;
    checked_[k] = steady_now;
    // Notes from callers move the due time as well. With a healthy interval of 60 s, a success at
    // steady second 100 makes the folder due at 160, and a cycle at 130 skips it.
    next_due_[k] = steady_now + (reachable ? options_.healthy_interval_s : options_.unhealthy_interval_s);
  }
  // Logs changes only, after the lock is released. A folder's first result has no previous value
  // and is not logged.
  if (previous && *previous != reachable) {
    std::string target = unc_host(path);
    if (reachable) log::info("FolderProbe: " + target + " is reachable again");
    else log::warning("FolderProbe: " + net_error_sentence(code, target));
  }
}

void FolderProbe::note_failure(const std::string& path, const std::exception& error) {
  note_failure(path, net_error_code(error), error.what());
}

void FolderProbe::note_failure(const std::string& path, const std::string& code, const std::string& error_text_) {
  std::string k = key(path);
  if (k.empty()) return;
  touch(k);
  set_state(path, false, code, error_text_);
  // A failure on a file also counts against the folder holding it, since that folder is what the
  // configuration names and callers ask about.
  std::string parent = parent_of_file_path(path);
  if (!parent.empty() && parent != path) {
    touch(key(parent));
    set_state(parent, false, code, error_text_);
  }
}

void FolderProbe::note_success(const std::string& path) {
  std::string k = key(path);
  if (k.empty()) return;
  touch(k);
  set_state(path, true, "", "");
}

// Blocks for the probe, or for one already running on the same folder. Touching first keeps an
// unconfigured folder in the cycle until noted_expiry_s has passed.
ProbeState FolderProbe::probe_now(const std::string& path, std::optional<double> timeout_s) {
  std::string k = key(path);
  if (!k.empty()) touch(k);
  probe_once(path, timeout_s.value_or(options_.timeout_s));
  return state(path);
}

void FolderProbe::probe_once(const std::string& path, double timeout_s) {
  std::string k = key(path);
  if (k.empty()) return;
  std::shared_ptr<InFlight> flight;
  bool owner = false;
  {
    util::MutexLock lk(mu_);
    auto it = in_flight_.find(k);
    if (it != in_flight_.end()) {
      flight = it->second;
    } else {
      flight = std::make_shared<InFlight>();
      in_flight_[k] = flight;
      owner = true;
    }
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  // With a timeout of 3 s a joining caller waits at most 6 s. It records nothing itself; the
  // owner's set_state does that before it signals.
  if (!owner) {
    // The owner gives up at its own deadline, which may lie a little after ours (it may have been
    // descheduled before taking it): wait for its result with the same time again as a margin.
    util::MutexLock wl(flight->m);
    wl.wait_until(flight->cv,
                  deadline + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(timeout_s)),
                  [&]() TM_REQUIRES(flight->m) { return flight->done; });
    return;
  }
  try {
    std::shared_ptr<StatSlot> slot;
    bool fresh = false;
    {
      util::MutexLock lk(mu_);
      auto it = stats_.find(k);
      if (it != stats_.end()) {
        util::MutexLock sl(it->second->m);
        // A finished slot is not reused: its answer is old, so a new call replaces it in stats_.
        if (!it->second->done) slot = it->second;  // an earlier status call still hangs: wait for it
      }
      if (!slot) {
        slot = std::make_shared<StatSlot>();
        stats_[k] = slot;
        fresh = true;
      }
    }
    if (fresh) {
      // A status call on a dead share may block for minutes: it runs on the App's runner of network
      // folder calls, holding only the slot, and may outlive this wait. At most one runs per folder
      // (stats_).
      platform::DeadlineRunner::Failure why = platform::DeadlineRunner::Failure::late;
      const bool ran = network_folder_calls(app_).run(
          [slot, stat = options_.stat, path] {
            StatOutcome out;
            try {
              out = stat(path);
            } catch (...) {
              out.error = std::current_exception();
            }
            util::MutexLock sl(slot->m);
            slot->outcome = out;
            slot->done = true;
            slot->cv.notify_all();
            return true;
          },
          std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count(), &why).has_value();
      if (!ran && why != platform::DeadlineRunner::Failure::late) {
        // It never started (or a stop came first): no later probe is to wait for it.
        util::MutexLock lk(mu_);
        // The pointer is compared so that only this probe's own slot is removed. A late call keeps
        // its slot, and the next probe joins it.
        if (auto it = stats_.find(k); it != stats_.end() && it->second == slot) stats_.erase(it);
      }
    }
    bool done;
    StatOutcome outcome;
    {
      util::MutexLock sl(slot->m);
      // Returns at once when the call ended in time. A joined call that still hangs is waited for
      // up to this probe's own deadline.
      done = sl.wait_until(slot->cv, deadline, [&]() TM_REQUIRES(slot->m) { return slot->done; });
      if (done) outcome = slot->outcome;
    }
    if (!done) {
      set_state(path, false, "timed_out", "probe deadline exceeded");
    } else if (outcome.error) {
      set_state(path, false, net_error_code(outcome.error), error_text(outcome.error));
    } else {
      // A path that answers but is no folder is stored as unreachable with an empty code, which
      // classify_probe_result reads as "not_a_folder".
      set_state(path, outcome.is_dir, "", "");
    }
  } catch (const std::exception& e) {
    log::warning("FolderProbe: probe of " + path + " failed: " + e.what());
  }
  {
    util::MutexLock lk(mu_);
    // Removed before the waiters are woken, so a caller arriving from now on starts a new probe;
    // those already waiting hold the flight by shared_ptr.
    in_flight_.erase(k);
  }
  {
    util::MutexLock wl(flight->m);
    flight->done = true;
  }
  flight->cv.notify_all();
}

// Gives the configured network folders in their order, each once by key and in its first spelling.
// Local paths are left out, and settings of another type are skipped.
std::vector<std::string> FolderProbe::configured_paths() const {
  Json cfg = app_.settings.snapshot();
  std::vector<std::string> candidates;
  for (const char* k : {"isi_output_folder", "scan_code_folder", "onyx_root"}) {
    auto it = cfg.find(k);
    if (it != cfg.end() && it->is_string()) candidates.push_back(it->get<std::string>());
  }
  auto media = cfg.find("media_printer_folders");
  if (media != cfg.end() && media->is_object())
    for (const auto& [part, folder] : media->items())
      if (folder.is_string()) candidates.push_back(folder.get<std::string>());
  auto art = cfg.find("art_folders");
  if (art != cfg.end() && art->is_array())
    for (const auto& folder : *art)
      if (folder.is_string()) candidates.push_back(folder.get<std::string>());
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& c : candidates) {
    if (c.empty() || !path_is_remote(c)) continue;
    if (!seen.insert(key(c)).second) continue;
    out.push_back(c);
  }
  return out;
}

void FolderProbe::run_cycle(core::Worker* worker) {
  std::vector<std::string> configured = configured_paths();
  std::set<std::string> configured_keys;
  for (const auto& c : configured) configured_keys.insert(key(c));
  std::vector<std::string> targets = configured;
  {
    util::MutexLock lk(mu_);
    const double now = util::steady_seconds();
    auto forget = [&](const std::string& k) TM_REQUIRES(mu_) {
      state_.erase(k);
      next_due_.erase(k);
      checked_.erase(k);
      touched_.erase(k);
    };
    // A folder taken out of the configuration is dropped at once, even when it was touched lately.
    // Without its record it is not picked up again as a noted folder below.
    for (const auto& k : last_configured_)
      if (!configured_keys.count(k)) forget(k);
    last_configured_ = configured_keys;
    std::vector<std::string> expired;
    for (const auto& [k, s] : state_) {
      if (configured_keys.count(k)) continue;
      auto t = touched_.find(k);
      const auto c = checked_.find(k);
      // Age counts from the last touch, else from the last check; with neither, the age is 0 and
      // the folder stays.
      double last = t != touched_.end() ? t->second : c != checked_.end() ? c->second : now;
      if (now - last > options_.noted_expiry_s) expired.push_back(k);
      else targets.push_back(k);
    }
    // Erased after the loop, because removing entries of state_ while iterating over it would
    // invalidate the iterator.
    for (const auto& k : expired) forget(k);
  }
  const double now = util::steady_seconds();
  for (const auto& target : targets) {
    if (worker && worker->stop_requested()) break;
    // A folder without a due time keeps 0 and is probed at once. The time compared is taken once
    // before the loop, so slow probes do not make further folders due in this cycle.
    double due = 0;
    {
      util::MutexLock lk(mu_);
      auto it = next_due_.find(key(target));
      if (it != next_due_.end()) due = it->second;
    }
    if (now < due) continue;
    try {
      probe_once(target, options_.timeout_s);
    } catch (const std::exception& e) {
      log::warning("FolderProbe: probe of " + target + " failed: " + e.what());
    }
  }
}

// May block for one probe when a network folder has no record yet; with a record, it answers from
// that, however old. Local folders are looked at directly.
bool folder_ready(core::App& app, const std::string& path) {
  if (path.empty()) return false;
  if (!path_is_remote(path)) return platform::is_folder(app.files(), platform::local_path(path));
  auto probe = app.service<FolderProbe>();
  if (probe->has_record(path)) return probe->state(path).reachable.value_or(false);
  return probe->probe_now(path).reachable.value_or(false);
}

// Unlike folder_ready, this never starts a probe: a network folder without a record counts as not
// reachable.
bool publish_folder_reachable(core::App& app, const std::string& path) {
  if (path.empty()) return false;
  if (!path_is_remote(path)) return platform::is_folder(app.files(), platform::local_path(path));
  return app.service<FolderProbe>()->state(path).reachable.value_or(false);
}

std::string classify_probe_result(std::optional<bool> reachable, const std::string& code) {
  if (reachable && *reachable) return "ok";
  // Tested before the named codes, since an empty code with no success comes from a status call
  // that worked on something other than a folder. Codes not listed, such as "timed_out", end as
  // "unreachable".
  if (code.empty()) return "not_a_folder";
  if (code == "sign_in_refused" || code == "access_denied") return "needs_sign_in";
  if (code == "folder_missing" || code == "no_such_share") return "not_found";
  return "unreachable";
}

void start_folder_probe(core::App& app) { app.service<FolderProbe>()->start(); }
void stop_folder_probe(core::App& app) {
  if (auto probe = app.find_service<FolderProbe>()) probe->stop();
}

}  // namespace tollmark::net
