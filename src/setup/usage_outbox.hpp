#pragma once
// Usage events collected but not yet forwarded: usage-outbox.json in the program folder, {"events":
// [...]}, oldest first, at most USAGE_OUTBOX_MAX events. One lock guards the file; whoever holds it
// never waits for the settings (the settings lock may be held while the outbox is cleared).
#include <filesystem>
#include <mutex>
#include <vector>

#include "setup/maker_server.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

constexpr size_t USAGE_OUTBOX_MAX = 1000;

class UsageOutbox {
 public:
  explicit UsageOutbox(core::App& app);
  std::filesystem::path path() const;
  void add(const std::vector<Json>& events);     // throws when the write fails
  std::vector<Json> load();
  void remove_ids(const std::vector<std::string>& ids);  // throws when the write fails
  platform::WriteError clear();                  // removes the outbox; the removal's error, or none

  std::mutex& forward_lock() { return forward_mu_; }
  ForwardBackoff backoff;  // changed only under forward_lock

 private:
  Json load_locked() TM_REQUIRES(mu_);
  void save_locked(const Json& events) TM_REQUIRES(mu_);
  core::App& app_;
  util::Mutex mu_;  // the file's lock
  std::mutex forward_mu_;
};

}  // namespace tollmark::setup
