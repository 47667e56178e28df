#include "core/worker.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>

#include "util/log.hpp"

namespace tollmark::core {
namespace {

util::Mutex g_hook_mu;
ThreadExceptionHook g_hook TM_GUARDED_BY(g_hook_mu);

}  // namespace

void set_thread_exception_hook(ThreadExceptionHook hook) {
  util::MutexLock lk(g_hook_mu);
  g_hook = std::move(hook);
}

void report_thread_exception(const std::string& thread_name, const std::string& what) {
  ThreadExceptionHook hook;
  {
    util::MutexLock lk(g_hook_mu);
    hook = g_hook;
  }
  if (hook) {
    try {
      hook(thread_name, what);
      return;
    } catch (...) {  // the hook failed: the log has the thread's error below
    }
  }
  log::error("Unhandled exception in thread " + thread_name + "\n" + what);
}

Worker::Worker(std::string name, Body body) : name_(std::move(name)), body_(std::move(body)) {}

Worker::~Worker() {
  request_stop();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }
}

void Worker::start() {
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true)) return;
  running_ = true;
  // A worker may be started on one thread (a queue made on first use) while another stops the set
  // and joins it: the handle is written under the same lock join() reads it under.
  util::MutexLock lk(join_mu_);
  thread_ = std::thread([this] {
    std::string short_name = name_.substr(0, 15);
    pthread_setname_np(pthread_self(), short_name.c_str());
    try {
      body_(*this);
    } catch (const std::exception& e) {
      report_thread_exception(name_, e.what());
    } catch (...) {
      report_thread_exception(name_, "unknown error");
    }
    {
      // Under the lock, so that a join_for() between its look at the flag and its wait cannot
      // miss the wake-up and wait out its whole time.
      util::MutexLock done(mu_);
      running_ = false;
    }
    cv_.notify_all();
  });
}

void Worker::set_stop_hook(std::function<void()> hook) {
  util::MutexLock lk(mu_);
  stop_hook_ = std::move(hook);
}

void Worker::request_stop() {
  std::function<void()> hook;
  {
    util::MutexLock lk(mu_);
    // The hook runs for the first request only: its owner may be gone by a later one (the
    // App's worker set asks every worker again when it goes, after the services).
    if (!stop_) hook = stop_hook_;
    stop_ = true;
  }
  cv_.notify_all();
  if (hook) hook();
}

void Worker::join() {
  util::MutexLock lk(join_mu_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool Worker::join_for(double seconds) {
  {
    util::MutexLock lk(mu_);
    lk.wait_for(cv_, std::chrono::duration<double>(seconds), [this]() TM_REQUIRES(mu_) { return !running_.load(); });
  }
  if (running_) return false;
  join();
  return true;
}

bool Worker::wait_for(double seconds) {
  util::MutexLock lk(mu_);
  lk.wait_for(cv_, std::chrono::duration<double>(seconds), [this]() TM_REQUIRES(mu_) { return stop_.load(); });
  return !stop_.load();
}

std::shared_ptr<Worker> WorkerSet::add(std::string name, Worker::Body body) {
  auto w = std::make_shared<Worker>(std::move(name), std::move(body));
  util::MutexLock lk(mu_);
  // Forget workers whose thread has ended so that the set does not grow with one-shot timers.
  workers_.erase(std::remove_if(workers_.begin(), workers_.end(),
                                [](const auto& x) { return x->started() && !x->running() && x.use_count() == 1; }),
                 workers_.end());
  workers_.push_back(w);
  return w;
}

std::shared_ptr<Worker> WorkerSet::spawn(std::string name, Worker::Body body) {
  auto w = add(std::move(name), std::move(body));
  w->start();
  return w;
}

std::shared_ptr<Worker> WorkerSet::after(std::string name, double delay_s, std::function<void()> fn) {
  return spawn(std::move(name), [delay_s, fn = std::move(fn)](Worker& self) {
    if (self.wait_for(delay_s)) fn();
  });
}

void WorkerSet::stop_all() {
  std::vector<std::shared_ptr<Worker>> ws;
  {
    util::MutexLock lk(mu_);
    ws = workers_;
  }
  for (auto& w : ws) w->request_stop();
  for (auto it = ws.rbegin(); it != ws.rend(); ++it) (*it)->join();
}

std::vector<std::shared_ptr<Worker>> WorkerSet::snapshot() const {
  util::MutexLock lk(mu_);
  return workers_;
}

}  // namespace tollmark::core
