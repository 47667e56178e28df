#pragma once
// The slot of the after-request hook that notes page loads of the operator's own pages. The web
// core's hook calls it for every finished request; the app window installs its body when it is
// registered, and until then the hook does nothing. Reach it with app.service<PageLoadHook>().
// Safe from any thread.
#include <functional>
#include <mutex>

#include "core/http.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;

class PageLoadHook {
 public:
  using Body = std::function<void(const web::Request&)>;
  explicit PageLoadHook(App&) {}
  void set(Body body) {
    util::MutexLock lk(mu_);
    body_ = std::move(body);
  }
  void operator()(const web::Request& req) {
    util::MutexLock lk(mu_);
    if (body_) body_(req);
  }

 private:
  util::Mutex mu_;
  Body body_ TM_GUARDED_BY(mu_);
};

}  // namespace tollmark::core
