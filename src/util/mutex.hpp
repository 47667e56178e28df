#pragma once
// A mutex and its lock that clang's thread-safety analysis can see (util/thread_annotations.hpp).
// std::mutex and std::unique_lock carry no attributes in GCC's standard library, so `util::Mutex`
// wraps a std::mutex and `util::MutexLock` a std::unique_lock of it, at the same cost
// (`RecursiveMutex` and `RecursiveMutexLock` the same for a std::recursive_mutex, which the thread
// holding it may take again; the analysis treats it as one that may not). A condition
// variable waits through the lock: `lock.wait(cv)` lets the mutex go while waiting and holds it again
// when it returns, as the analysis assumes. A condition is either a loop around the wait
// (`while (!ready_) lock.wait(cv);`) or a predicate declared to run under the mutex (see wait()).
//
// Thread rule: as std::mutex (one owner at a time, not recursive).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "util/thread_annotations.hpp"

namespace tollmark::util {

template <class Native>
class TM_CAPABILITY("mutex") BasicMutex {
 public:
  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void lock() TM_ACQUIRE() { mu_.lock(); }
  void unlock() TM_RELEASE() { mu_.unlock(); }
  bool try_lock() TM_TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // Tells the analysis that this thread holds the mutex, where it cannot follow (a callback that a
  // template runs under the lock). Checks nothing when the program runs.
  void assert_held() const TM_ASSERT_CAPABILITY(this) {}

 private:
  template <class>
  friend class BasicMutexLock;
  Native mu_;
};

using Mutex = BasicMutex<std::mutex>;
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds `mu` from construction to destruction (or to unlock()); lock() takes it again.
template <class M>
class TM_SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(M& mu) TM_ACQUIRE(mu) : lock_(mu.mu_) {}
  ~BasicMutexLock() TM_RELEASE() {}
  BasicMutexLock(const BasicMutexLock&) = delete;
  BasicMutexLock& operator=(const BasicMutexLock&) = delete;

  void lock() TM_ACQUIRE() { lock_.lock(); }
  void unlock() TM_RELEASE() { lock_.unlock(); }

  // Lets the mutex go while waiting for `cv` (or until `deadline`) and holds it again on return.
  // Wakes may be spurious: the caller checks its condition in a loop.
  void wait(std::condition_variable& cv) { cv.wait(lock_); }
  template <class Clock, class Duration>
  std::cv_status wait_until(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv.wait_until(lock_, deadline);
  }
  template <class Rep, class Period>
  std::cv_status wait_for(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& timeout) {
    return cv.wait_for(lock_, timeout);
  }

  // The same until `ready()` holds (false: the time ran out first). The analysis cannot see that
  // the condition variable calls `ready` with the mutex held: declare it so,
  // `[&]() TM_REQUIRES(mu_) { return stopping_; }`.
  template <class Pred>
  void wait(std::condition_variable& cv, Pred ready) TM_NO_THREAD_SAFETY_ANALYSIS {
    cv.wait(lock_, std::move(ready));
  }
  template <class Clock, class Duration, class Pred>
  bool wait_until(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& deadline,
                  Pred ready) TM_NO_THREAD_SAFETY_ANALYSIS {
    return cv.wait_until(lock_, deadline, std::move(ready));
  }
  template <class Rep, class Period, class Pred>
  bool wait_for(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& timeout,
                Pred ready) TM_NO_THREAD_SAFETY_ANALYSIS {
    return cv.wait_for(lock_, timeout, std::move(ready));
  }

 private:
  std::unique_lock<decltype(M::mu_)> lock_;
};

using MutexLock = BasicMutexLock<Mutex>;
using RecursiveMutexLock = BasicMutexLock<RecursiveMutex>;

// A reader-writer mutex (std::shared_mutex): many readers at once (`ReaderMutexLock`, members read
// under it TM_GUARDED_BY too) or one writer (`WriterMutexLock`): two locks, as each one's annotation names its hold.
class TM_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() TM_ACQUIRE() { mu_.lock(); }
  void unlock() TM_RELEASE() { mu_.unlock(); }
  void lock_shared() TM_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() TM_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds `mu` shared from construction to destruction.
class TM_SCOPED_CAPABILITY ReaderMutexLock {
 public:
  explicit ReaderMutexLock(SharedMutex& mu) TM_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderMutexLock() TM_RELEASE_GENERIC() { mu_.unlock_shared(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Holds `mu` alone from construction to destruction.
class TM_SCOPED_CAPABILITY WriterMutexLock {
 public:
  explicit WriterMutexLock(SharedMutex& mu) TM_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterMutexLock() TM_RELEASE() { mu_.unlock(); }
  WriterMutexLock(const WriterMutexLock&) = delete;
  WriterMutexLock& operator=(const WriterMutexLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace tollmark::util
