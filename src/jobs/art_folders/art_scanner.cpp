/*
 * Turns the pinned folders into stored JSON groups through a queue and a pool of workers. A pass
 * submits one Listing per folder, pool workers fill them in, and the pass waits on each in turn
 * until one shared deadline, then record builds the group that groups() hands out. The snapshot,
 * the in-flight map, the queue, the options and each Listing are guarded by separate locks. None
 * of these is held while a folder is being listed, so a slow share does not block readers of the
 * snapshot.
 */
#include "jobs/art_folders/art_scanner.hpp"

#include <chrono>
#include <set>

#include "core/app.hpp"
#include "core/worker.hpp"
#include "rip/submit/art_files.hpp"
#include "net/art_paths.hpp"
#include "net/folder_probe.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::jobs {

namespace {

// Network codes under which a folder that listed nothing counts as out of reach, not gone.
const std::set<std::string> UNREACHABLE_CODES = {"timed_out", "host_not_found", "link_dropped", "sign_in_refused",
                                                 "access_denied"};

std::string folded(const std::string& path) { return util::to_lower(net::normalize_art_path(path)); }

}  // namespace

// One folder listing on the pool: running until `done`, then its result, or nothing, or a failure.
struct ArtScanner::Listing {
  std::string key;
  util::Mutex m;
  std::condition_variable cv;
  bool done TM_GUARDED_BY(m) = false;
  std::optional<Json> result TM_GUARDED_BY(m);
  std::string error TM_GUARDED_BY(m);  // non-empty when the listing raised
};

ArtScanner::ArtScanner(core::App& app) : app_(app) { set_options({}); }

ArtScanner::~ArtScanner() = default;

void ArtScanner::set_options(Options options) {
  if (!options.list_folder)
    options.list_folder = [this](const std::string& folder) { return rip::art_scan_folder(app_, folder); };
  // A new object each time: a reader that took the former pointer goes on with it unchanged, so
  // options() needs the lock just to copy the pointer.
  auto fixed = std::make_shared<const Options>(std::move(options));
  util::MutexLock lk(options_mu_);
  options_ = std::move(fixed);
}

std::shared_ptr<const ArtScanner::Options> ArtScanner::options() const {
  util::MutexLock lk(options_mu_);
  return options_;
}

std::string ArtScanner::folder_key(const std::string& folder) { return net::normalize_art_path(folder); }

std::vector<std::string> ArtScanner::pinned_keys() const {
  std::vector<std::string> keys;
  const Json pins = app_.settings.get("art_folders", Json::array());
  if (pins.is_array())
    for (const auto& p : pins)
      if (p.is_string() && !p.get<std::string>().empty()) keys.push_back(folder_key(p.get<std::string>()));
  return keys;
}

Json ArtScanner::groups(const std::vector<std::string>& keys) const {
  // Only the pointers are gathered under mu_. The JSON is copied after the lock is released, which
  // works because a stored group is replaced, not changed.
  std::vector<std::shared_ptr<const Json>> found;
  {
    util::MutexLock lk(mu_);
    for (const auto& k : keys) {
      auto it = snapshot_.find(k);
      found.push_back(it == snapshot_.end() ? nullptr : it->second);
    }
  }
  Json out = Json::array();
  for (size_t i = 0; i < keys.size(); ++i) out.push_back(found[i] ? *found[i] : rip::art_group(keys[i], "pending"));
  return out;
}

double ArtScanner::scan_at() const {
  util::MutexLock lk(mu_);
  return scan_at_;
}

void ArtScanner::start() {
  if (!options()->scanner_thread) {
    scan_pass();
    return;
  }
  util::MutexLock lk(mu_);
  // The check and the spawn share one hold of mu_, so two first requests at the same moment cannot
  // start two workers. A worker already asked to stop is replaced.
  if (scanner_ && scanner_->running() && !scanner_->stop_requested()) return;
  scanner_ = app_.workers.spawn("art-scanner", [this](core::Worker& w) {
    // The first pass runs at once, not after an interval, and a pass that throws a std::exception
    // is logged without ending the loop.
    do {
      try {
        scan_pass();
      } catch (const std::exception& e) {
        log::error(std::string("Art scan pass failed: ") + e.what());
      }
    } while (w.wait_for(options()->interval_s));
  });
}

void ArtScanner::run_pool_worker(core::Worker& w) {
  while (!w.stop_requested()) {
    std::shared_ptr<Listing> task;
    {
      util::MutexLock lk(queue_mu_);
      // A short wait so a stop request is seen promptly.
      const auto queued = [this]() TM_REQUIRES(queue_mu_) { return !queue_.empty(); };
      if (!lk.wait_for(queue_cv_, std::chrono::milliseconds(200), queued)) continue;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    std::optional<Json> result;
    std::string error;
    try {
      // The temporary pointer from options() lives until the call returns, so set_options cannot
      // destroy the function while it runs.
      result = options()->list_folder(task->key);
    } catch (const std::exception& e) {
      error = e.what();
      // record takes an empty text as no failure, so an exception without a message would go
      // unlogged.
      if (error.empty()) error = "unknown error";
    }
    {
      util::MutexLock lk(task->m);
      task->result = std::move(result);
      task->error = std::move(error);
      task->done = true;
    }
    task->cv.notify_all();
  }
}

// Joins a listing that is still running and replaces one that is done, so an old result is not
// taken for a fresh one. With the default times, a listing of 20 s outlasts the first pass, which
// gives up at 8 s; the next pass begins at about 13 s, gets the same Listing here and sees it end
// some 7 s later, within its own 8 s.
std::shared_ptr<ArtScanner::Listing> ArtScanner::submit(const std::string& key) {
  std::shared_ptr<Listing> task;
  {
    util::MutexLock lk(inflight_mu_);
    auto& slot = inflight_[key];
    if (slot) {
      util::MutexLock tl(slot->m);
      if (!slot->done) return slot;  // still running: wait on it rather than list the folder twice
    }
    slot = std::make_shared<Listing>();
    slot->key = key;
    task = slot;
  }
  {
    util::MutexLock lk(queue_mu_);
    queue_.push_back(task);
  }
  queue_cv_.notify_one();
  return task;
}

void ArtScanner::scan_pass(const std::optional<std::string>& only) {
  std::vector<std::string> keys = pinned_keys();
  if (only) {
    const std::string want = folded(*only);
    std::erase_if(keys, [&](const std::string& k) { return folded(k) != want; });
  }
  const auto jobs = rip::art_job_index(app_);
  {
    util::MutexLock lk(mu_);
    if (!pool_started_) {
      for (int i = 0; i < ART_SCAN_WORKERS; ++i)
        app_.workers.spawn("art-scan-" + std::to_string(i), [this](core::Worker& w) { run_pool_worker(w); });
      pool_started_ = true;
    }
  }
  std::vector<std::shared_ptr<Listing>> tasks;
  for (const auto& k : keys) tasks.push_back(submit(k));
  // One deadline for all folders: if the first takes 7 s of 8, the second has 1 s left. A listing
  // already done still counts as finished after the deadline, since the wait tests done before
  // giving up.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(options()->timeout_s));
  for (size_t i = 0; i < keys.size(); ++i) {
    Listing& t = *tasks[i];
    bool finished;
    {
      util::MutexLock lk(t.m);
      finished = lk.wait_until(t.cv, deadline, [&t]() TM_REQUIRES(t.m) { return t.done; });
    }
    record(keys[i], t, finished, jobs);
  }
  // Only a full pass may prune: with `only`, keys lacks the other pinned folders and their groups
  // would be dropped.
  if (!only) {
    const std::set<std::string> live(keys.begin(), keys.end());
    {
      util::MutexLock lk(mu_);
      std::erase_if(snapshot_, [&](const auto& e) { return !live.count(e.first); });
    }
    util::MutexLock lk(inflight_mu_);
    std::erase_if(inflight_, [&](const auto& e) { return !live.count(e.first); });
  }
  util::MutexLock lk(mu_);
  scan_at_ = util::now_epoch();
}

void ArtScanner::record(const std::string& key, Listing& task, bool finished,
                        const std::map<std::string, Json>& jobs) {
  std::optional<Json> listing;
  if (finished) {
    util::MutexLock lk(task.m);
    if (!task.error.empty()) log::warning("Art scan failed for " + key + ": " + task.error);
    listing = task.result;  // a copy: another pass may read the same listing
  }
  std::string code;
  if (!listing) code = app_.service<net::FolderProbe>()->state(key).code;

  util::MutexLock lk(mu_);
  auto prev_it = snapshot_.find(key);
  const Json* prev = prev_it == snapshot_.end() ? nullptr : prev_it->second.get();
  const Json prev_files = prev ? (*prev)["files"] : Json::array();
  const Json prev_subs = prev ? (*prev)["subfolders"] : Json::array();
  const Json prev_seen = prev ? (*prev)["last_seen"] : Json(nullptr);
  std::shared_ptr<const Json> group;
  // A listing that did not finish is "unreachable" whatever the code. One that ended with nothing,
  // a raised error included, is "unreachable" for a code in the set and keeps the former files;
  // with another code it is "missing" and loses them, but last_seen stays.
  if (!finished || (!listing && UNREACHABLE_CODES.count(code))) {
    group = std::make_shared<const Json>(rip::art_group(key, "unreachable", prev_files, prev_subs, prev_seen, code));
  } else if (!listing) {
    group = std::make_shared<const Json>(rip::art_group(key, "missing", Json::array(), Json::array(), prev_seen));
  } else {
    const double now = util::now_epoch();
    Json files = (*listing)["files"];
    rip::art_annotate(files, prev_files, jobs, now);
    Json subs = Json::array();
    for (const auto& sub : (*listing)["subfolders"]) {
      Json copy = sub;
      Json before = Json::array();
      // Each subfolder is annotated against its own former files, found by path; a new subfolder
      // gets an empty list.
      for (const auto& p : prev_subs)
        if (p.value("path", "") == sub.value("path", "")) before = p["files"];
      rip::art_annotate(copy["files"], before, jobs, now);
      subs.push_back(std::move(copy));
    }
    group = std::make_shared<const Json>(rip::art_group(key, "ok", std::move(files), std::move(subs), now));
  }
  snapshot_[key] = std::move(group);
}

}  // namespace tollmark::jobs
