#pragma once
// The HTTP server's handler threads: a pool of at most `max_threads` threads that run the requests
// whose heads have come in whole (web/server.cpp reads heads without a thread). A job beyond that
// waits in the queue, holding no thread, until one is free; a thread idle for HANDLER_IDLE_MS
// ends, and one beyond HANDLER_SPARE_THREADS after HANDLER_SURPLUS_IDLE_MS, so the pool shrinks
// back to its idle number soon after a burst, and threads are reused in between (which keeps the
// allocator's per-thread state from growing with every connection). When a job ends, the memory
// it freed is given back to the system (platform::return_freed_memory), at most once every
// FREED_MEMORY_RETURN_MS in the process: a job that ends sooner leaves the give-back to one idle
// thread, which makes it once that time is up, so freed memory goes back within that time
// whether requests keep coming or not, and a busy server does not walk its allocator per request.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "util/mutex.hpp"

namespace tollmark::web {

constexpr size_t MAX_HANDLER_THREADS = 512;  // requests handled at once
constexpr size_t HANDLER_SPARE_THREADS = 8;  // idle handler threads kept for HANDLER_IDLE_MS
constexpr int HANDLER_IDLE_MS = 30000;       // an idle handler thread ends after this long
constexpr int HANDLER_SURPLUS_IDLE_MS = 1000;  // one beyond the spare ones, after this long
constexpr int FREED_MEMORY_RETURN_MS = 1000; // freed memory goes back at most this often (process-wide)

class HandlerPool {
 public:
  // Starts a thread running the given function; throws (std::system_error) when it cannot.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;
  // Gives what ended jobs freed back to the system (platform::return_freed_memory unless told).
  using MemoryReturn = std::function<void()>;

  explicit HandlerPool(size_t max_threads = MAX_HANDLER_THREADS, ThreadStarter start = {}, MemoryReturn give_back = {});
  ~HandlerPool();
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // Queues `job` for the next free thread, starting one when none is idle and fewer than
  // max_threads run. Never waits. False, with `job` dropped unrun, when the pool is shut down or no
  // thread runs and none could be started.
  bool submit(std::function<void()> job);
  // Drops the queued jobs unrun, lets the running ones finish and joins every thread.
  void shutdown();

  size_t threads() const;  // threads alive, busy or idle
  size_t busy() const;     // threads running a job
  size_t waiting() const;  // jobs queued for a free thread

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<bool> done;  // guarded by mu_
  };
  void run(const std::shared_ptr<bool>& done) TM_EXCLUDES(mu_);
  void reap_locked() TM_REQUIRES(mu_);

  const size_t max_threads_;
  ThreadStarter start_;
  const MemoryReturn give_back_;
  mutable util::Mutex mu_;
  std::condition_variable work_;
  std::deque<std::function<void()>> queue_ TM_GUARDED_BY(mu_);
  std::list<Entry> threads_ TM_GUARDED_BY(mu_);
  size_t alive_ TM_GUARDED_BY(mu_) = 0;
  size_t idle_ TM_GUARDED_BY(mu_) = 0;
  size_t busy_ TM_GUARDED_BY(mu_) = 0;
  bool stopping_ TM_GUARDED_BY(mu_) = false;
  bool give_back_due_ TM_GUARDED_BY(mu_) = false;     // a job ended since the last give-back
  bool give_back_waiter_ TM_GUARDED_BY(mu_) = false;  // an idle thread waits to make it
};

}  // namespace tollmark::web
