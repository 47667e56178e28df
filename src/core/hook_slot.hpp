#pragma once
// A slot that a higher folder fills with the body of a call a lower one makes: the caller calls
// the slot, the owner installs the body when it is registered, and until then a call does nothing.
// The body runs with the slot's lock held, so that a body being replaced is never running. Safe
// from any thread.
#include <functional>
#include <utility>

#include "util/mutex.hpp"

namespace tollmark::core {

template <class... Args>
class HookSlot {
 public:
  using Body = std::function<void(Args...)>;
  void set(Body body) {
    util::MutexLock lk(mu_);
    body_ = std::move(body);
  }
  void operator()(Args... args) {
    util::MutexLock lk(mu_);
    if (body_) body_(args...);
  }

 private:
  util::Mutex mu_;
  Body body_ TM_GUARDED_BY(mu_);
};

}  // namespace tollmark::core
