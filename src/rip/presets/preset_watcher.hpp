#pragma once
// Follows the RIP's preset folders while the program runs: every `interval` seconds it lists the
// preset root (setting `onyx_root`, read afresh each cycle) and, when the set of visible
// sub-folders differs from the last one seen, rescans the presets into the settings, prunes the
// tab order and saves. The snapshot taken at start is the baseline: start never rescans.
// start/stop are safe from any thread; one worker thread per started watcher.
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "rip/presets/rip_contract.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
class Worker;
}  // namespace tollmark::core

namespace tollmark::rip {

class PresetWatcher {
 public:
  explicit PresetWatcher(core::App& app, double interval_s = PRESET_WATCH_INTERVAL_S);
  ~PresetWatcher();
  // Stays idle (no thread) when `onyx_root` is empty or not ready now; returns whether it started.
  bool start();
  // Asks the thread to end; returns at once.
  void stop();
  // Waits up to `seconds` for the thread to end; true when it has (or never ran).
  bool join_for(double seconds);
  bool running() const;
  // One cycle (also what the thread runs): true when it rescanned.
  bool poll_once();

 private:
  core::App& app_;
  double interval_s_;
  mutable util::Mutex mu_;
  std::set<std::string> last_folders_ TM_GUARDED_BY(mu_);
  std::shared_ptr<core::Worker> worker_ TM_GUARDED_BY(mu_);
};

// The App's one preset watcher. start_preset_watcher / stop_preset_watcher are the start-up
// sequence's calls; restart_preset_watcher replaces the watcher after `onyx_root` changed: the old
// thread is stopped and waited for (bounded) before the new one starts, so two watchers never
// rescan the same folders at once.
void restart_preset_watcher(core::App& app);
inline constexpr double PRESET_STOP_JOIN_S = 5.0;  // how long a replaced watcher is waited for

}  // namespace tollmark::rip
