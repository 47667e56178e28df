#pragma once
// What the folder features ask of subsystems that sit above this folder (the publish queue, the ISI watcher, the part library). Those subsystems install
// their functions here at start; until they do, each hook gives the least answer that keeps the
// folder pages working. Reach it with app.service<net::NetHooks>(). Safe from any thread.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::net {

using tollmark::Json;

class NetHooks {
 public:
  explicit NetHooks(core::App& app);

  // Short code of a preset record (unset: isi::preset_code over the current settings).
  std::function<std::string(const Json& preset)> preset_code TM_GUARDED_BY(mu_);
  // {waiting, failed, folders{path: {waiting, reachable, code}}, [unavailable]} of the copies not
  // yet in printer folders (default: nothing waiting).
  std::function<Json()> pending_publish_summary TM_GUARDED_BY(mu_);
  // The ISI watcher's state word for the folder routes (default "off").
  std::function<std::string(bool folder_reachable)> isi_watcher_status TM_GUARDED_BY(mu_);
  // Adopts the ripped files of a printer folder; progress(done, total) after each file.
  std::function<Json(const Json& folder, const std::function<void(int, int)>& progress)> index_printer_folder
      TM_GUARDED_BY(mu_);
  // The RIP's program file and the part library folder (default: their settings when they exist).
  std::function<std::string()> onyx_exe_path TM_GUARDED_BY(mu_);
  std::function<std::string()> parts_root TM_GUARDED_BY(mu_);

  // Copies a hook under the lock (hooks may be installed while requests run).
  template <class F>
  F get(F NetHooks::*member) {
    util::MutexLock lk(mu_);
    return this->*member;
  }
  template <class F>
  void set(F NetHooks::*member, F fn) {
    util::MutexLock lk(mu_);
    this->*member = std::move(fn);
  }

 private:
  util::Mutex mu_;
};

// The index result of a run that indexed nothing.
Json empty_folder_index_result(const Json& folder, const std::string& code, double elapsed_s = 0.0);

}  // namespace tollmark::net
