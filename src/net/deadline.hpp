#pragma once
// Runs a call that may block on a dead share in a thread of its own and waits for it at most a
// deadline. The thread owns everything it touches (captured by value) and is left to end on its
// own when the deadline passes. Such threads are bounded: each holds one of a fixed number of
// slots until its call returns, and a call that gets no slot within its deadline fails as a timed-out
// call would. Safe from any thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tollmark::net {

constexpr double NETWORK_FOLDER_DEADLINE_S = 5.0;  // per network folder in request handlers
constexpr size_t MAX_DEADLINE_THREADS = 16;        // calls on threads of their own at once

// Slots for the threads of run_with_deadline.
class DeadlineSlots {
 public:
  explicit DeadlineSlots(size_t max) : max_(max) {}
  // Takes a slot, waiting up to `seconds` for one; false when none came free.
  bool take(double seconds);
  void give_back();
  size_t in_use() const;

 private:
  const size_t max_;
  mutable std::mutex mu_;  // guards used_
  std::condition_variable freed_;
  size_t used_ = 0;
};

// The process's slots (threads are a process resource), MAX_DEADLINE_THREADS of them.
DeadlineSlots& deadline_slots();

// The call's result, or nullopt when it did not finish within `seconds` (waiting for a slot
// included). An exception of the call is passed on.
template <class Fn>
auto run_with_deadline(Fn fn, double seconds, DeadlineSlots& slots = deadline_slots())
    -> std::optional<decltype(fn())> {
  using T = decltype(fn());
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  if (!slots.take(seconds)) return std::nullopt;
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, &slots, fn = std::move(fn)]() mutable {
      std::optional<T> v;
      std::exception_ptr err;
      try {
        v.emplace(fn());
      } catch (...) {
        err = std::current_exception();
      }
      slots.give_back();
      std::lock_guard lk(shared->m);
      shared->value = std::move(v);
      shared->error = err;
      shared->done = true;
      shared->cv.notify_all();
    }).detach();
  } catch (...) {
    slots.give_back();
    throw;
  }
  std::unique_lock lk(shared->m);
  if (!shared->cv.wait_until(lk, until, [&] { return shared->done; })) return std::nullopt;
  if (shared->error) std::rethrow_exception(shared->error);
  return std::move(shared->value);
}

}  // namespace tollmark::net
