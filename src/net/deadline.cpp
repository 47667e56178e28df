#include "net/deadline.hpp"

namespace tollmark::net {

bool DeadlineSlots::take(double seconds) {
  std::unique_lock lk(mu_);
  if (!freed_.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return used_ < max_; })) return false;
  ++used_;
  return true;
}

void DeadlineSlots::give_back() {
  // Notified under the lock: once a caller sees the slot free, this thread no longer touches us.
  std::lock_guard lk(mu_);
  if (used_ > 0) --used_;
  freed_.notify_one();
}

size_t DeadlineSlots::in_use() const {
  std::lock_guard lk(mu_);
  return used_;
}

DeadlineSlots& deadline_slots() {
  // Never destroyed: a call still running on its thread at exit gives its slot back afterwards.
  static auto* slots = new DeadlineSlots(MAX_DEADLINE_THREADS);
  return *slots;
}

}  // namespace tollmark::net
