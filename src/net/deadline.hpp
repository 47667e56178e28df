#pragma once
// Runs a call that may block on a dead share in a thread of its own and waits for it at most a
// deadline. The thread owns everything it touches (captured by value) and is left to end on its
// own when the deadline passes. Safe from any thread.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tollmark::net {

constexpr double NETWORK_FOLDER_DEADLINE_S = 5.0;  // per network folder in request handlers

// The call's result, or nullopt when it did not finish within `seconds`. An exception of the call
// is passed on.
template <class Fn>
auto run_with_deadline(Fn fn, double seconds) -> std::optional<decltype(fn())> {
  using T = decltype(fn());
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, fn = std::move(fn)]() mutable {
    std::optional<T> v;
    std::exception_ptr err;
    try {
      v.emplace(fn());
    } catch (...) {
      err = std::current_exception();
    }
    std::lock_guard lk(shared->m);
    shared->value = std::move(v);
    shared->error = err;
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lk(shared->m);
  if (!shared->cv.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return shared->done; })) return std::nullopt;
  if (shared->error) std::rethrow_exception(shared->error);
  return std::move(shared->value);
}

}  // namespace tollmark::net
