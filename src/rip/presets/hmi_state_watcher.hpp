#pragma once
// The printer HMI's connection and error state, read every `interval` seconds from hmi_state.json
// in the program folder. A missing, unreadable or stale file (time stamp more than 10 s old, or
// more than 60 s ahead) gives the default record. get_state is safe from any thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>

#include "rip/presets/rip_contract.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
class Worker;
}  // namespace tollmark::core

namespace tollmark::rip {

// {connected: false, state: "", status: "", error: false, error_message: ""}
Json default_hmi_state();

// The record for a parsed state file at time `now` (seconds since the epoch); nullopt when the
// content is of the wrong kind (not an object, `ts` not a number).
std::optional<Json> hmi_state_from(const Json& parsed, double now);

class HmiStateWatcher {
 public:
  HmiStateWatcher(core::App& app, double interval_s = HMI_WATCH_INTERVAL_S);
  ~HmiStateWatcher();
  void start();
  void stop();  // returns at once
  Json get_state() const;
  // One read of the state file (what the thread does each cycle).
  void read_once();
  const std::filesystem::path& state_file() const { return state_file_; }

 private:
  core::App& app_;
  double interval_s_;
  std::filesystem::path state_file_;
  mutable util::Mutex mu_;
  std::shared_ptr<const Json> state_ TM_GUARDED_BY(mu_);
  std::shared_ptr<core::Worker> worker_ TM_GUARDED_BY(mu_);
};

// The App's running watcher, or nullptr (development modes start none).
std::shared_ptr<HmiStateWatcher> hmi_watcher(core::App& app);

}  // namespace tollmark::rip
