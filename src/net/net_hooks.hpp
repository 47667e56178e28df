#pragma once
// What the folder features ask of subsystems that sit above this folder (the publish queue, the ISI watcher, the part library). Those subsystems install
// their functions here at start; until they do, each hook gives the least answer that keeps the
// folder pages working. Reach it with app.service<net::NetHooks>(). Safe from any thread.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::net {

using tollmark::Json;

class NetHooks {
 public:
  explicit NetHooks(core::App& app);

  // Short code of a preset record (unset: rip::preset_code over the current settings).
  std::function<std::string(const Json& preset)> preset_code;
  // {waiting, failed, folders{path: {waiting, reachable, code}}, [unavailable]} of the copies not
  // yet in printer folders (default: nothing waiting).
  std::function<Json()> pending_publish_summary;
  // The ISI watcher's state word for the folder routes (default "off").
  std::function<std::string(bool folder_reachable)> isi_watcher_status;
  // Adopts the ripped files of a printer folder; progress(done, total) after each file.
  std::function<Json(const Json& folder, const std::function<void(int, int)>& progress)> index_printer_folder;
  // The RIP's program file and the part library folder (default: their settings when they exist).
  std::function<std::string()> onyx_exe_path;
  std::function<std::string()> parts_root;

  // Copies a hook under the lock (hooks may be installed while requests run).
  template <class F>
  F get(F NetHooks::*member) {
    std::lock_guard lk(mu_);
    return this->*member;
  }
  template <class F>
  void set(F NetHooks::*member, F fn) {
    std::lock_guard lk(mu_);
    this->*member = std::move(fn);
  }

 private:
  std::mutex mu_;  // guards the hook members
};

// The index result of a run that indexed nothing.
Json empty_folder_index_result(const Json& folder, const std::string& code, double elapsed_s = 0.0);

}  // namespace tollmark::net
