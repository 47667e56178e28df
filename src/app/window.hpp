#pragma once
// The app-window opener record shared by the delayed opener and the ping route's reclaim poll.
#include <memory>
#include <mutex>
#include <string>

#include "core/worker.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}  // namespace tollmark::core

namespace tollmark::app {

class WindowState {
 public:
  explicit WindowState(core::App&) {}
  void set_timer(std::shared_ptr<core::Worker> t);
  bool opening() const;          // the opener timer exists and its thread is alive
  bool pending() const;
  void set_pending(bool v);
  // A surviving window reconnected: cancel the pending opener. Returns true when it was pending.
  bool reclaimed();
  bool was_reclaimed() const;

 private:
  mutable util::Mutex mu_;
  std::shared_ptr<core::Worker> timer_ TM_GUARDED_BY(mu_);
  bool pending_ TM_GUARDED_BY(mu_) = false;
  bool reclaimed_ TM_GUARDED_BY(mu_) = false;
};

// The opener: opens the window unless a surviving window reclaimed it meanwhile.
void open_window_unless_reclaimed(core::App& app, const std::string& url, bool waited, int found);

}  // namespace tollmark::app
