/*
 * Decides whether the delayed opener still opens an app window once one that survived a restart
 * may have come back. One WindowState, shared as a service of the App, holds the answer under its
 * mutex: a reconnect sets a flag that stays set, and the opener reads it just before it opens.
 */
#include "app/window.hpp"

#include "core/app.hpp"
#include "core/services.hpp"
#include "util/log.hpp"

namespace tollmark::app {

void WindowState::set_timer(std::shared_ptr<core::Worker> t) {
  util::MutexLock lk(mu_);
  timer_ = std::move(t);
}

bool WindowState::opening() const {
  util::MutexLock lk(mu_);
  return timer_ && timer_->running();
}

bool WindowState::pending() const {
  util::MutexLock lk(mu_);
  return pending_;
}

void WindowState::set_pending(bool v) {
  util::MutexLock lk(mu_);
  pending_ = v;
}

// True on the first call only, whether or not an opener was pending. The timer is copied out so
// that its stop is requested with mu_ released.
bool WindowState::reclaimed() {
  std::shared_ptr<core::Worker> t;
  {
    util::MutexLock lk(mu_);
    if (reclaimed_) return false;
    reclaimed_ = true;
    pending_ = false;
    t = timer_;
  }
  if (t) t->request_stop();
  log::info("Existing Quarvel window reconnected after the restart; not opening another");
  return true;
}

bool WindowState::was_reclaimed() const {
  util::MutexLock lk(mu_);
  return reclaimed_;
}

void open_window_unless_reclaimed(core::App& app, const std::string& url, bool waited, int found) {
  auto w = app.service<WindowState>();
  w->set_pending(false);
  if (w->was_reclaimed()) return;
  if (waited) {
    std::string phrase = found > 0 ? std::to_string(found) + " Quarvel window(s) found" : "no Quarvel window count available";
    log::info(phrase + " but none reconnected within the grace period; opening one");
  }
  setup::open_app_window(app, url, /*watch=*/true);
}

}  // namespace tollmark::app
