#pragma once
// Runs a call that may block for longer than its caller can wait (a name look-up, the status of a
// network share that hangs) on a thread of the runner, and waits for it at most a deadline or
// until a stop. A call that outlives its wait goes on to its end on that thread, owning what it
// touches (captured by value), and its result is dropped. The runner's threads are bounded: a call
// that finds none free within its deadline fails as a late one does. Every thread is the runner's
// own, never detached: a finished one is joined by the next call, and the runner's end joins the
// rest (after a stop, which ends every wait at once). Safe from any thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "util/mutex.hpp"

namespace tollmark::platform {

class DeadlineRunner {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DeadlineRunner(size_t max_threads) : max_threads_(max_threads) {}
  ~DeadlineRunner();  // stops, then joins every thread (a call still running is waited for)
  DeadlineRunner(const DeadlineRunner&) = delete;
  DeadlineRunner& operator=(const DeadlineRunner&) = delete;

  // Ends every wait at once; later calls fail at once. Idempotent.
  void stop();
  bool stopped() const;
  // Threads running a call right now.
  size_t busy() const;

  // Why run() gave no result: the call ran but did not finish in time; a stop came first (the call
  // may or may not have started); no thread ran it (none came free within the deadline, or none
  // could be started).
  enum class Failure { late, stopped, no_thread };

  // The call's result, or nullopt when it did not finish within `seconds` (waiting for a thread
  // included), a stop came first, or no thread ran it (`why` says which). An exception of the call
  // is passed on.
  template <class Fn>
  auto run(Fn fn, double seconds, Failure* why = nullptr) -> std::optional<std::invoke_result_t<Fn&>> {
    using T = std::invoke_result_t<Fn&>;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    struct Outcome {
      bool done = false;  // guarded by the runner's mutex
      std::optional<T> value;
      std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    auto body = [outcome, fn = std::move(fn)]() mutable {
      std::optional<T> v;
      std::exception_ptr err;
      try {
        v.emplace(fn());
      } catch (...) {
        err = std::current_exception();
      }
      // Runs under the runner's mutex once the call returned.
      return [outcome, v = std::move(v), err]() mutable {
        outcome->value = std::move(v);
        outcome->error = err;
        outcome->done = true;
      };
    };
    util::MutexLock lk(mu_);
    if (auto failed = start(lk, std::move(body), until)) {
      if (why) *why = *failed;
      return std::nullopt;
    }
    if (!lk.wait_until(cv_, until, [&]() TM_REQUIRES(mu_) { return outcome->done || stopped_; }) || !outcome->done) {
      if (why) *why = stopped_ ? Failure::stopped : Failure::late;
      return std::nullopt;
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(outcome->value);
  }

 private:
  // The call's body returns what to do under the lock once it finished.
  using Body = std::function<std::function<void()>()>;
  // Starts `body` on a thread of its own once one is free (waiting at most until `until`); the
  // lock is held on entry and on return. nullopt when it started.
  std::optional<Failure> start(util::MutexLock& lk, Body body, Clock::time_point until) TM_REQUIRES(mu_);
  // Joins the threads whose call has returned; lets the lock go while it joins them.
  void join_finished() TM_REQUIRES(mu_);

  const size_t max_threads_;
  mutable util::Mutex mu_;  // also guards every call's outcome
  std::condition_variable cv_;
  bool stopped_ TM_GUARDED_BY(mu_) = false;
  size_t busy_ TM_GUARDED_BY(mu_) = 0;
  std::list<std::thread> threads_ TM_GUARDED_BY(mu_);
  // Threads whose call has returned, to be joined.
  std::list<std::thread::id> finished_ TM_GUARDED_BY(mu_);
};

}  // namespace tollmark::platform
