#pragma once
// The app-window opener record shared by the delayed opener and the ping route's reclaim poll.
#include <memory>
#include <mutex>
#include <string>

#include "core/worker.hpp"

namespace tollmark::core {
class App;

class WindowState {
 public:
  explicit WindowState(App&) {}
  void set_timer(std::shared_ptr<Worker> t);
  bool opening() const;          // the opener timer exists and its thread is alive
  bool pending() const;
  void set_pending(bool v);
  // A surviving window reconnected: cancel the pending opener. Returns true when it was pending.
  bool reclaimed();
  bool was_reclaimed() const;

 private:
  mutable std::mutex mu_;  // guards the fields below
  std::shared_ptr<Worker> timer_;
  bool pending_ = false;
  bool reclaimed_ = false;
};

// The opener: opens the window unless a surviving window reclaimed it meanwhile.
void open_window_unless_reclaimed(App& app, const std::string& url, bool waited, int found);

}  // namespace tollmark::core
