/*
 * Runs the thread that follows the ripped files of the output folder, and creates, replaces and
 * stops it for each App. The thread waits for a usable folder, takes its snapshot, finishes moved
 * files and then polls. Its tables and its state text have separate locks, so a status query does
 * not wait for a long tick. The slot functions change the slot under its lock but wait for an old
 * thread outside it. A replacement goes through start_alone, which holds it back while a retired
 * thread still runs.
 */
#include "rip/ripped/isi_watcher.hpp"

#include <algorithm>
#include <cmath>

#include "core/app.hpp"
#include "core/services.hpp"
#include "core/worker.hpp"
#include "net/folder_probe.hpp"
#include "net/net_hooks.hpp"
#include "net/net_paths.hpp"
#include "parts/part_folder_answer.hpp"
#include "platform/paths.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

namespace {

// The App's one watcher slot, and the timings new watchers get.
struct IsiWatcherSlot {
  explicit IsiWatcherSlot(core::App&) {}
  util::Mutex mu;
  std::shared_ptr<ISIWatcher> current TM_GUARDED_BY(mu);
  // Replaced watchers that did not end in time.
  std::vector<std::shared_ptr<ISIWatcher>> retired TM_GUARDED_BY(mu);
  IsiWatcherTimings timings TM_GUARDED_BY(mu);
};

bool development_mode(core::App& app) { return app.autoprep_dev_mode.load() || app.prepress_standalone_mode.load(); }

// Stops a watcher and waits for it, bounded; one that does not end in time is kept alive.
void retire(IsiWatcherSlot& slot, std::shared_ptr<ISIWatcher> w) {
  if (!w) return;
  double join_s = ISI_STOP_JOIN_S;
  {
    util::MutexLock lk(slot.mu);
    join_s = slot.timings.stop_join_s;
  }
  w->stop();
  // After a timely stop the pointer is simply let go. Otherwise it goes into retired, because
  // dropping the last one would run the destructor, whose join takes no time limit.
  if (!w->join_for(join_s)) {
    log::warning("ISIWatcher: the previous watcher did not stop within " + util::format_fixed(join_s, 0) + " s");
    util::MutexLock lk(slot.mu);
    slot.retired.push_back(std::move(w));
  }
}

// True while a replaced watcher that did not stop in time still runs; the ones that ended are dropped.
bool retired_still_running(IsiWatcherSlot& slot) {
  util::MutexLock lk(slot.mu);
  std::erase_if(slot.retired, [](const auto& w) { return w->join_for(0); });
  return !slot.retired.empty();
}

// Starts `w`, the slot's current watcher, unless a replaced watcher still runs: then a helper
// thread starts it once that one has ended, so that two watchers never share the folder.
void start_alone(core::App& app, const std::shared_ptr<IsiWatcherSlot>& slot, const std::shared_ptr<ISIWatcher>& w) {
  if (!retired_still_running(*slot)) {
    w->start();
    return;
  }
  log::info("ISIWatcher: the new watcher starts once the previous one has ended");
  app.workers.spawn("ISIWatcherHandover", [slot, w](core::Worker& self) {
    while (retired_still_running(*slot))
      if (!self.wait_for(0.05)) return;
    // The check and the start happen under the slot's lock, so a restart cannot take the watcher
    // out of the slot between the two. A restart that comes later finds a started watcher and
    // stops it in the usual way.
    util::MutexLock lk(slot->mu);
    if (slot->current == w && !w->stopping()) w->start();  // not replaced or stopped meanwhile
  });
}

}  // namespace

std::atomic<uint64_t>& isi_folder_changes_counter() {
  static std::atomic<uint64_t> changes{0};
  return changes;
}

uint64_t isi_folder_changes() { return isi_folder_changes_counter().load(); }

fs::path isi_file_path(const std::string& folder, const std::string& fname) {
  return platform::local_path(folder) / fname;
}

// The worker is only created here, not started: its body uses members declared after worker_,
// which are not yet built while this initializer runs.
ISIWatcher::ISIWatcher(core::App& app, IsiWatcherTimings timings)
    : app_(app), timings_(timings), worker_(app.workers.add("ISIWatcher", [this](core::Worker&) { run(); })) {}

// The worker's body holds a bare this, so the object must outlast its thread; stop() comes first
// so that the join has an end.
ISIWatcher::~ISIWatcher() {
  stop();
  if (worker_) worker_->join();
}

void ISIWatcher::start() {
  // The exchange makes a second call do nothing, also when two threads call at once. A stopped
  // watcher therefore cannot be started again; the slot functions make a new one.
  if (started_.exchange(true)) return;
  const Json since = app_.settings.get("unassigned_since");
  // Read before ensure_unassigned_since fills the setting. On a first run the value is missing, so
  // sweep_ becomes false and files already there are not swept; in the other order it would come
  // out true.
  sweep_ = util::truthy(since);
  ensure_unassigned_since(app_);
  stop_ = false;
  set_state("starting");
  worker_->start();
}

void ISIWatcher::wake() {
  {
    // The flag is set under the lock the waiting thread tests it with; otherwise a wake between
    // its test and its sleep could be lost.
    util::MutexLock lk(state_mu_);
    wake_ = true;
  }
  wake_cv_.notify_all();
}

void ISIWatcher::stop() {
  stop_ = true;
  if (worker_) worker_->request_stop();
  wake();
}

// Two sources: stop() on this watcher, and a stop requested of the worker alone, which does not
// set stop_.
bool ISIWatcher::stopping() const { return stop_.load() || (worker_ && worker_->stop_requested()); }

bool ISIWatcher::join_for(double seconds) { return !worker_ || worker_->join_for(seconds); }

bool ISIWatcher::has_seen(const std::string& fname) const {
  util::MutexLock lk(tables_mu_);
  return seen_.count(fname) > 0;
}

std::optional<FileSignature> ISIWatcher::seen_signature(const std::string& fname) const {
  util::MutexLock lk(tables_mu_);
  auto it = seen_.find(fname);
  return it == seen_.end() ? std::nullopt : it->second;
}

size_t ISIWatcher::retry_queue_size() const {
  util::MutexLock lk(tables_mu_);
  return retry_queue_.size();
}

std::string ISIWatcher::state() const {
  util::MutexLock lk(state_mu_);
  return state_;
}

void ISIWatcher::set_state(const char* s) {
  util::MutexLock lk(state_mu_);
  state_ = s;
}

std::pair<std::string, std::string> ISIWatcher::folder_problem() const {
  const Json v = app_.settings.get("isi_output_folder");
  const std::string folder = v.is_string() ? util::trim(v.get<std::string>()) : std::string();
  if (folder.empty()) return {folder, "not_set"};
  if (net::folder_ready(app_, folder)) return {folder, ""};
  // A local folder whose look fails (a disk that errors) is not known to be missing.
  return {folder, net::path_is_remote(folder) || parts::folder_does_not_answer(app_, folder) ? "unreachable" : "missing"};
}

std::optional<std::string> ISIWatcher::wait_for_folder() {
  std::optional<std::pair<std::string, std::string>> logged;
  while (true) {
    if (stopping()) return std::nullopt;
    auto [folder, problem] = folder_problem();
    if (problem.empty()) {
      if (logged) log::info("ISIWatcher: output folder " + folder + " is available now");
      return folder;
    }
    set_state(problem == "not_set" ? "not_set" : "waiting");
    if (!logged || *logged != std::make_pair(problem, folder)) {
      if (problem == "not_set") {
        log::info("ISIWatcher: no ISI output folder is set; waiting for one in Settings");
      } else {
        const char* wording = problem == "unreachable" ? "is not reachable" : "does not exist";
        log::info("ISIWatcher: output folder " + folder + " " + wording + "; checking again every " +
                  util::format_fixed(timings_.folder_retry_s, 0) + " s");
      }
      logged = std::make_pair(problem, folder);
    }
    // Short slices, so that a stop of the worker itself (App shutdown) is seen promptly too.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timings_.folder_retry_s);
    util::MutexLock lk(state_mu_);
    while (!wake_ && !stopping() && std::chrono::steady_clock::now() < until)
      lk.wait_for(wake_cv_, std::chrono::milliseconds(100),
                  [this]() TM_REQUIRES(state_mu_) { return wake_ || stop_.load(); });
    // A wake ends one wait, then the folder is tested again. One that arrives during the test
    // itself is still set when the wait begins, and skips it.
    wake_ = false;
  }
}

void ISIWatcher::run() {
  auto folder = wait_for_folder();
  if (!folder) return;
  std::set<std::string> orphans;
  {
    util::MutexLock tables(tables_mu_);
    try {
      // The returned set serves only the log below. What queues these files is that snapshot()
      // leaves them out of seen_, so the first tick takes them for new.
      orphans = snapshot(*folder);
    } catch (const std::exception& e) {
      log::error(std::string("ISIWatcher: start-up snapshot failed: ") + e.what());
    }
    if (stopping()) return;
    try {
      reparse_moved_isis();
    } catch (const std::exception& e) {
      log::error(std::string("ISIWatcher: start-up re-parse failed: ") + e.what());
    }
  }
  set_state("watching");
  if (orphans.empty()) {
    log::info("ISIWatcher: monitoring " + *folder);
  } else {
    std::vector<std::string> names(orphans.begin(), orphans.end());  // ascending
    std::vector<std::string> first(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(5, names.size())));
    log::info("ISIWatcher: monitoring " + *folder + " (queuing " + std::to_string(names.size()) +
              " recent file(s) for reprocess: " + util::join(first, ", ") + (names.size() > 5 ? " \u2026" : "") + ")");
  }
  poll_loop();
}

std::optional<UnmatchedNote> ISIWatcher::unmatched_note(const std::string& fname) const {
  util::MutexLock lk(unmatched_mu_);
  for (const auto& [name, note] : unmatched_)
    if (name == fname) return note;
  return std::nullopt;
}

bool ISIWatcher::drop_unmatched(const std::string& fname) {
  util::MutexLock lk(unmatched_mu_);
  auto it = std::find_if(unmatched_.begin(), unmatched_.end(), [&](const auto& e) { return e.first == fname; });
  if (it == unmatched_.end()) return false;
  unmatched_.erase(it);
  return true;
}

std::vector<std::pair<std::string, UnmatchedNote>> ISIWatcher::unmatched_notes() const {
  util::MutexLock lk(unmatched_mu_);
  return unmatched_;
}

// With 50 notes kept, a note for another name pushes out the oldest; a second note for a known
// name pushes out nothing.
void ISIWatcher::note_unmatched(const std::string& fname, UnmatchedNote note) {
  util::MutexLock lk(unmatched_mu_);
  auto it = std::find_if(unmatched_.begin(), unmatched_.end(), [&](const auto& e) { return e.first == fname; });
  if (it != unmatched_.end())
    it->second = std::move(note);  // the note keeps its place, as a key re-set in a map does
  else
    unmatched_.emplace_back(fname, std::move(note));
  while (unmatched_.size() > ISI_UNMATCHED_MAX) unmatched_.erase(unmatched_.begin());
}

// A stored number or numeric text loses its fraction: 1700000000.9 becomes 1700000000. Text that
// is no number gives 0 and stays in the settings as it is; only a value that truthy() rejects is
// replaced by the present time.
int64_t ensure_unassigned_since(core::App& app) {
  const Json v = app.settings.get("unassigned_since");
  if (util::truthy(v)) {
    if (v.is_number()) return static_cast<int64_t>(v.get<double>());
    if (v.is_string())
      if (auto n = util::parse_double(util::trim(v.get<std::string>()))) return static_cast<int64_t>(*n);
    return 0;
  }
  const auto now = static_cast<int64_t>(std::floor(util::now_epoch()));
  app.settings.set("unassigned_since", now);
  const platform::WriteError err = app.settings.save();
  if (err) log::warning("Could not save unassigned_since: " + err.describe());
  log::info("Unassigned ripped files: counting arrivals from " + std::to_string(now));
  return now;
}

// --- the slot -------------------------------------------------------------------------------------

void start_isi_watcher(core::App& app) {
  app.service<net::NetHooks>()->set(&net::NetHooks::isi_watcher_status,
                                    std::function<std::string(bool)>([&app](bool reachable) {
                                      return isi_watcher_status(app, reachable);
                                    }));
  if (development_mode(app)) return;
  auto slot = app.service<IsiWatcherSlot>();
  std::shared_ptr<ISIWatcher> w;
  {
    util::MutexLock lk(slot->mu);
    // Test and replacement share one lock, so two callers at once cannot both make a watcher. One
    // already stopping does not count and is replaced.
    if (slot->current && !slot->current->stopping()) return;  // one watcher at a time
    w = std::make_shared<ISIWatcher>(app, slot->timings);
    slot->current = w;
  }
  start_alone(app, slot, w);
}

void stop_isi_watcher(core::App& app) {
  auto slot = app.find_service<IsiWatcherSlot>();
  if (!slot) return;
  std::shared_ptr<ISIWatcher> w;
  {
    util::MutexLock lk(slot->mu);
    // The stopped watcher stays in the slot, where its stopping() makes the status "off" and lets
    // a later start replace it.
    w = slot->current;
  }
  retire(*slot, w);
}

void restart_isi_watcher(core::App& app) {
  if (development_mode(app)) return;
  auto slot = app.service<IsiWatcherSlot>();
  std::shared_ptr<ISIWatcher> old;
  {
    util::MutexLock lk(slot->mu);
    // Taking it out empties the slot, so a start during the wait below can fill it; hence the
    // second test afterwards.
    old = std::move(slot->current);
  }
  // The old thread ends before the new one starts: two watchers never share the folder. One that
  // does not end within the bounded wait hands over later (start_alone).
  retire(*slot, std::move(old));
  std::shared_ptr<ISIWatcher> w;
  {
    util::MutexLock lk(slot->mu);
    if (slot->current) return;  // another restart got there first
    w = std::make_shared<ISIWatcher>(app, slot->timings);
    slot->current = w;
  }
  start_alone(app, slot, w);
}

std::shared_ptr<ISIWatcher> current_isi_watcher(core::App& app) {
  auto slot = app.find_service<IsiWatcherSlot>();
  if (!slot) return nullptr;
  util::MutexLock lk(slot->mu);
  return slot->current;
}

std::string isi_watcher_status(core::App& app, bool folder_reachable) {
  auto w = current_isi_watcher(app);
  if (!w || w->stopping()) return "off";
  const std::string s = w->state();
  // The caller has seen the folder answer, so the wait of up to folder_retry_s is cut short and
  // the status already says "starting", though the thread may not have tested the folder again
  // yet. A state of "not_set" is passed on as it is.
  if ((s == "starting" || s == "waiting") && folder_reachable) {
    w->wake();
    return "starting";
  }
  return s;
}

void set_isi_watcher_timings(core::App& app, const IsiWatcherTimings& timings) {
  auto slot = app.service<IsiWatcherSlot>();
  util::MutexLock lk(slot->mu);
  // A running watcher keeps the copy it was built with. stop_join_s is the exception: retire()
  // reads it from the slot, so the new value holds for the next stop.
  slot->timings = timings;
}

}  // namespace tollmark::rip
