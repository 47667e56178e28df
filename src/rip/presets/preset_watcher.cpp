#include "rip/presets/preset_watcher.hpp"

#include <vector>

#include "core/app.hpp"
#include "core/services.hpp"
#include "net/folder_probe.hpp"
#include "platform/paths.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "util/log.hpp"

namespace tollmark::rip {
namespace fs = std::filesystem;

namespace {

// The slot holding the App's current watcher.
struct PresetWatcherSlot {
  explicit PresetWatcherSlot(core::App&) {}
  util::Mutex mu;
  std::shared_ptr<PresetWatcher> watcher TM_GUARDED_BY(mu);
  // Replaced watchers that did not end in time.
  std::vector<std::shared_ptr<PresetWatcher>> retired TM_GUARDED_BY(mu);
};

}  // namespace

PresetWatcher::PresetWatcher(core::App& app, double interval_s) : app_(app), interval_s_(interval_s) {}

PresetWatcher::~PresetWatcher() {
  std::shared_ptr<core::Worker> w;
  {
    util::MutexLock lk(mu_);
    w = worker_;
  }
  // The thread uses this object: it must have ended before the object goes.
  if (w) w->stop();
}

bool PresetWatcher::start() {
  std::string root = app_.settings.get_text("onyx_root");
  if (root.empty() || !net::folder_ready(app_, root)) return false;
  util::MutexLock lk(mu_);
  try {
    last_folders_ = visible_subfolders(app_.files(), platform::local_path(root));
  } catch (const fs::filesystem_error&) {
    last_folders_.clear();
  }
  if (worker_) worker_->request_stop();
  worker_ = app_.workers.spawn("preset-watcher", [this](core::Worker& w) {
    while (w.wait_for(interval_s_)) {
      try {
        poll_once();
      } catch (const std::exception& e) {
        log::error(std::string("Watchdog: failed to update presets: ") + e.what());
      }
    }
  });
  return true;
}

void PresetWatcher::stop() {
  util::MutexLock lk(mu_);
  if (worker_) worker_->request_stop();
}

bool PresetWatcher::join_for(double seconds) {
  std::shared_ptr<core::Worker> w;
  {
    util::MutexLock lk(mu_);
    w = worker_;
  }
  return !w || w->join_for(seconds);
}

bool PresetWatcher::running() const {
  util::MutexLock lk(mu_);
  return worker_ && worker_->running() && !worker_->stop_requested();
}

bool PresetWatcher::poll_once() {
  std::string root = app_.settings.get_text("onyx_root");
  if (root.empty() || !net::folder_ready(app_, root)) return false;
  std::set<std::string> now;
  try {
    now = visible_subfolders(app_.files(), platform::local_path(root));
  } catch (const fs::filesystem_error&) {
    return false;
  }
  {
    util::MutexLock lk(mu_);
    if (now == last_folders_) return false;
    last_folders_ = now;
  }
  try {
    // The new records and their save in one change: readers see them once they are on the disk
    // (a failed save keeps them in memory, as before).
    size_t count = 0;
    platform::WriteError err;
    app_.settings.update([&](Json&) {
      count = rescan_presets(app_, root);
      err = app_.settings.save();
    });
    if (err) throw std::runtime_error("settings not saved: " + err.describe());
    log::info("Watchdog: preset folder changed, " + std::to_string(count) + " presets");
  } catch (const std::exception& e) {
    log::error(std::string("Watchdog: failed to update presets: ") + e.what());
  }
  return true;
}

void restart_preset_watcher(core::App& app) {
  auto slot = app.service<PresetWatcherSlot>();
  // One restart at a time, held while the old thread ends, so a second restart cannot start its
  // watcher beside the first one's.
  util::MutexLock lk(slot->mu);
  if (auto old = std::move(slot->watcher)) {
    old->stop();
    if (!old->join_for(PRESET_STOP_JOIN_S)) {
      log::warning("Watchdog: the previous preset watcher did not stop within " +
                   std::to_string(static_cast<int>(PRESET_STOP_JOIN_S)) + " s");
      slot->retired.push_back(std::move(old));
    }
  }
  slot->watcher = std::make_shared<PresetWatcher>(app);
  slot->watcher->start();
}

void start_preset_watcher(core::App& app) { restart_preset_watcher(app); }

void stop_preset_watcher(core::App& app) {
  auto slot = app.find_service<PresetWatcherSlot>();
  if (!slot) return;
  util::MutexLock lk(slot->mu);
  if (slot->watcher) slot->watcher->stop();
}

}  // namespace tollmark::rip
