#pragma once
// What the daily site pulse keeps between passes: the consent test, the state file
// (pulse-state.json) and the outbox of pulses waiting to be sent (pulse-outbox.json), both in the
// program folder. One lock serialises every read and write of both files and is never held across
// a network call; it is not re-entrant, so nothing here calls another locking member while holding it.
#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>

#include "setup/maker_server.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

constexpr double PULSE_INTERVAL_S = 86400;
constexpr size_t PULSE_OUTBOX_MAX = 60;
constexpr const char* PULSE_STATE_FILE = "pulse-state.json";    // in the program folder
constexpr const char* PULSE_OUTBOX_FILE = "pulse-outbox.json";  // in the program folder

// Consent given (a missing `site_pulse` counts as given) and onboarding completed.
bool pulse_allowed(const Json& cfg);
bool pulse_allowed(const core::App& app);

class PulseStore {
 public:
  explicit PulseStore(core::App& app);

  Json state();                          // {} when missing or unreadable
  void set_state(const Json& changes);   // merges the members; throws when the write fails
  std::vector<Json> outbox();            // objects with a non-empty pulse_id, oldest first
  void add(const Json& pulse);           // appends, keeps the newest PULSE_OUTBOX_MAX; throws on failure
  void remove(const std::string& pulse_id);  // throws on failure
  platform::WriteError clear();          // removes the outbox; the removal's error, or none

  void note_update_check(double when) { last_update_check_.store(when); }
  // The last update check of this process, else the one stored with the last pulse; 0 when none.
  double last_update_check_at();

  std::mutex& forward_lock() { return forward_mu_; }
  ForwardBackoff backoff;  // changed only under forward_lock
  // When the next pulse is due, in steady seconds (util::steady_seconds); NaN until the first tick
  // of this process has worked it out from the stored `last_built_at`. Changed only by the ticks.
  std::atomic<double> next_pulse{std::numeric_limits<double>::quiet_NaN()};

  std::filesystem::path state_path() const;
  std::filesystem::path outbox_path() const;

 private:
  Json read_object(const std::filesystem::path& p);
  void write_object(const std::filesystem::path& p, const Json& value);
  Json load_list();
  void save_list(const Json& list);

  core::App& app_;
  std::mutex mu_;
  std::mutex forward_mu_;
  std::atomic<double> last_update_check_{0.0};
};

}  // namespace tollmark::setup
