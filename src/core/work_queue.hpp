#pragma once
// Background builds keyed by what they build. A KeyedWorkQueue feeds a few Workers (two by
// default) from one queue and runs at most one job per key at a time: a key that is queued or
// running is not queued again. KeyedLocks hands out one lock per key and forgets a key once no one
// holds or waits on its lock, so the table stays as small as the work in flight.
//
// Thread-safe. A job that throws is reported to the thread exception hook; the worker goes on.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/worker.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {

class KeyedWorkQueue {
 public:
  using Job = std::function<void()>;
  // Starts `worker_count` workers named `name` + "-1", "-2", ... in `workers`, so that stopping the
  // App stops them too.
  KeyedWorkQueue(WorkerSet& workers, std::string name, int worker_count = 2);
  ~KeyedWorkQueue();  // stops and joins its workers; queued jobs are dropped
  KeyedWorkQueue(const KeyedWorkQueue&) = delete;
  KeyedWorkQueue& operator=(const KeyedWorkQueue&) = delete;

  // Queues `job` under `key`; false (and nothing queued) when that key is already queued or
  // running, or the queue is stopping.
  bool submit(const std::string& key, Job job);
  // Whether a job of `key` is queued or running.
  bool busy(const std::string& key) const;
  // Jobs queued and not yet started.
  size_t queued() const;
  // Stops taking and starting jobs; waits for running jobs to end. Idempotent.
  void stop();
  bool stopping() const;

 private:
  void run(Worker& self);

  std::string name_;
  mutable util::Mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, Job>> queue_ TM_GUARDED_BY(mu_);
  std::set<std::string> keys_ TM_GUARDED_BY(mu_);  // queued or running
  bool stopping_ TM_GUARDED_BY(mu_) = false;
  std::vector<std::shared_ptr<Worker>> workers_;
};

class KeyedLocks {
 private:
  struct Entry {
    // Taken and let go by a Guard across calls, which the analysis cannot follow: a plain mutex.
    std::mutex mu;
    int users = 0;  // holders and waiters; guarded by the table's lock
  };

 public:
  // Holds the lock of one key until destroyed or released.
  class Guard {
   public:
    Guard() = default;
    ~Guard() { release(); }
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    void release();
    bool owns() const { return owner_ != nullptr; }

   private:
    friend class KeyedLocks;
    Guard(KeyedLocks* owner, std::string key, std::shared_ptr<Entry> entry)
        : owner_(owner), key_(std::move(key)), entry_(std::move(entry)) {}
    KeyedLocks* owner_ = nullptr;
    std::string key_;
    std::shared_ptr<Entry> entry_;
  };

  Guard lock(const std::string& key);                    // waits for the key's lock
  std::optional<Guard> try_lock(const std::string& key);  // nothing when another holds it
  size_t size() const;                                     // keys held or waited on

 private:
  std::shared_ptr<Entry> join(const std::string& key) TM_EXCLUDES(mu_);
  void leave(const std::string& key, const std::shared_ptr<Entry>& entry) TM_EXCLUDES(mu_);

  mutable util::Mutex mu_;  // also guards every Entry::users
  std::map<std::string, std::shared_ptr<Entry>> table_ TM_GUARDED_BY(mu_);
};

}  // namespace tollmark::core
