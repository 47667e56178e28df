#pragma once
// Runs a call that may block for longer than its caller can wait (a name look-up, the status of a
// network share that hangs) on a thread of the runner, and waits for it at most a deadline or
// until a stop. A call that outlives its wait goes on to its end on that thread, owning what it
// touches (captured by value), and its result is dropped. The runner's threads are bounded: a call
// that finds none free within its deadline fails as a late one does. A finished thread is joined by
// the next call; the runner's end stops it (which ends every wait at once), joins the threads whose
// call has returned and leaves a call still running to end on its own (or with the process): a
// call that hangs never holds the program's stop. What the threads touch of the runner they share
// with it, so a call that outlives the runner finds it still there. Safe from any thread.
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
#include <vector>

#include "util/mutex.hpp"

namespace tollmark::platform {

class DeadlineRunner {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DeadlineRunner(size_t max_threads) : max_threads_(max_threads), s_(std::make_shared<Shared>()) {}
  ~DeadlineRunner();  // stops; a call still running is not waited for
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
    util::MutexLock lk(s_->mu);
    if (auto failed = start(lk, std::move(body), until)) {
      if (why) *why = *failed;
      return std::nullopt;
    }
    if (!lk.wait_until(s_->cv, until, [&]() TM_REQUIRES(s_->mu) { return outcome->done || s_->stopped; }) || !outcome->done) {
      if (why) *why = s_->stopped ? Failure::stopped : Failure::late;
      return std::nullopt;
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(outcome->value);
  }

 private:
  // The call's body returns what to do under the lock once it finished.
  using Body = std::function<std::function<void()>()>;
  // What the runner and its threads share; a thread holds it until it returns.
  struct Shared {
    util::Mutex mu;  // also guards every call's outcome
    std::condition_variable cv;
    bool stopped TM_GUARDED_BY(mu) = false;
    size_t busy TM_GUARDED_BY(mu) = 0;
    std::list<std::thread> threads TM_GUARDED_BY(mu);
    // Threads whose call has returned, to be joined.
    std::list<std::thread::id> finished TM_GUARDED_BY(mu);
  };
  // Starts `body` on a thread of its own once one is free (waiting at most until `until`); the
  // lock is held on entry and on return. nullopt when it started.
  std::optional<Failure> start(util::MutexLock& lk, Body body, Clock::time_point until) TM_REQUIRES(s_->mu);
  // Takes the threads whose call has returned out of the list (for joining without the lock).
  static std::vector<std::thread> take_finished(Shared& s) TM_REQUIRES(s.mu);

  const size_t max_threads_;
  const std::shared_ptr<Shared> s_;
};

}  // namespace tollmark::platform
