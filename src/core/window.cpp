/*
 * Settles whether an app window that reconnects is used again or a new one is opened. reclaimed()
 * uses up the pending flag, and open_window_unless_reclaimed() opens nothing once that has
 * happened. The flags and the timer share one mutex.
 */
#include "core/window.hpp"

#include "core/app.hpp"
#include "core/services.hpp"
#include "util/log.hpp"

namespace tollmark::core {

void WindowState::set_timer(std::shared_ptr<Worker> t) {
  std::lock_guard lk(mu_);
  timer_ = std::move(t);
}

bool WindowState::opening() const {
  std::lock_guard lk(mu_);
  return timer_ && timer_->running();
}

bool WindowState::pending() const {
  std::lock_guard lk(mu_);
  return pending_;
}

void WindowState::set_pending(bool v) {
  std::lock_guard lk(mu_);
  pending_ = v;
}

bool WindowState::reclaimed() {
  std::shared_ptr<Worker> t;
  {
    std::lock_guard lk(mu_);
    if (!pending_) return false;
    pending_ = false;
    reclaimed_ = true;
    t = timer_;
  }
  // Done outside the lock, since request_stop() can run a stop hook on this very thread.
  if (t) t->request_stop();
  log::info("App window reconnected after the update; not opening another");
  return true;
}

bool WindowState::was_reclaimed() const {
  std::lock_guard lk(mu_);
  return reclaimed_;
}

void open_window_unless_reclaimed(App& app, const std::string& url, bool waited, int found) {
  auto w = app.service<WindowState>();
  if (w->was_reclaimed()) return;
  if (waited) {
    // From here reclaimed() returns false, so a late window no longer counts.
    w->set_pending(false);
    log::info("No app window reconnected within 8 s (" + std::to_string(found) + " seen); opening one");
  }
  setup::open_app_window(app, url);
}

}  // namespace tollmark::core
