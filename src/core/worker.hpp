#pragma once
// Background work. A Worker is one named thread whose body polls with wait_for(), which returns at
// once when a stop is requested, so loops end promptly and tests can use small intervals.
// Exceptions escaping the body go to the process's thread exception hook (they never end the
// process). Every Worker lives in the App's WorkerSet so that stopping is orderly.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/mutex.hpp"

namespace tollmark::core {

class Worker {
 public:
  using Body = std::function<void(Worker&)>;
  Worker(std::string name, Body body);
  ~Worker();  // requests stop and joins
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void start();                 // starts the thread once; later calls do nothing
  // Called by the first request_stop (on the requesting thread) after the stop flag is set:
  // lets a body that waits on its own condition wake up. Set before start().
  void set_stop_hook(std::function<void()> hook);
  void request_stop();          // wakes any wait_for at once; safe from any thread, any number of times
  void join();                  // waits for the body to return (never from the worker itself)
  bool join_for(double seconds);  // bounded join; false when the thread is still running
  void stop() { request_stop(); join(); }

  // Sleeps up to `seconds`; returns false when a stop was requested (then the body should return).
  bool wait_for(double seconds);
  bool stop_requested() const { return stop_.load(); }
  bool running() const { return running_.load(); }
  bool started() const { return started_.load(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  Body body_;
  std::function<void()> stop_hook_ TM_GUARDED_BY(mu_);
  std::thread thread_ TM_GUARDED_BY(join_mu_);
  std::atomic<bool> started_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  util::Mutex mu_;  // also the lock of the waits on cv_
  std::condition_variable cv_;
  util::Mutex join_mu_;
};

// The process-wide hook for exceptions that escape a thread's body: (thread name, error text).
// Until one is installed the failure is written to the log at ERROR.
using ThreadExceptionHook = std::function<void(const std::string& thread_name, const std::string& what)>;
void set_thread_exception_hook(ThreadExceptionHook hook);
void report_thread_exception(const std::string& thread_name, const std::string& what);

// Every background thread of one App, stopped in reverse order of registration.
class WorkerSet {
 public:
  ~WorkerSet() { stop_all(); }
  std::shared_ptr<Worker> add(std::string name, Worker::Body body);  // created, not started
  std::shared_ptr<Worker> spawn(std::string name, Worker::Body body); // created and started
  // Runs `fn` once after `delay_s` on a worker of its own, unless stopped first.
  std::shared_ptr<Worker> after(std::string name, double delay_s, std::function<void()> fn);
  void stop_all();
  std::vector<std::shared_ptr<Worker>> snapshot() const;

 private:
  mutable util::Mutex mu_;
  std::vector<std::shared_ptr<Worker>> workers_ TM_GUARDED_BY(mu_);
};

}  // namespace tollmark::core
