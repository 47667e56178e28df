/*
 * Each accepted job waits for a slot, gets its own thread and leaves an entry in threads_ that is
 * joined later, by the next enqueue or by shutdown. running_ counts the busy slots and drops when
 * a job ends, before its thread is joined. All counters change under mu_, and freed_ wakes the
 * waiting callers.
 */
#include "web/connection_threads.hpp"

#include <pthread.h>

namespace tollmark::web {

ConnectionThreads::ConnectionThreads(size_t max_threads, ThreadStarter start)
    : max_threads_(max_threads ? max_threads : 1), start_(std::move(start)) {
  if (!start_) start_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

ConnectionThreads::~ConnectionThreads() { shutdown(); }

bool ConnectionThreads::enqueue(std::function<void()> fn) {
  std::unique_lock lk(mu_);
  ++waiting_;
  freed_.wait(lk, [&] { return stopping_ || running_ < max_threads_; });
  --waiting_;
  // Joining finished threads here keeps the list from growing while the server runs.
  reap_locked();
  ++running_;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    // mu_ stays held while the thread starts, so even a job that ends at once cannot mark itself
    // done before its entry is in threads_.
    thread = start_([this, fn = std::move(fn), done] {
                        pthread_setname_np(pthread_self(), "http-conn");
                        try {
                          fn();
                        } catch (...) {
                        }
                        {
                          std::lock_guard lk2(mu_);
                          --running_;
                          // Set as the last step under the lock, so reap_locked joins only threads
                          // with nothing left but the notify.
                          done->store(true);
                        }
                        freed_.notify_all();
                      });
  } catch (const std::exception&) {
    --running_;
    lk.unlock();
    freed_.notify_all();
    return false;
  }
  threads_.push_back({std::move(thread), done});
  return true;
}

void ConnectionThreads::shutdown() {
  std::list<Entry> all;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    // The joins must run without mu_, because each ending thread needs it to give its slot back.
    all.swap(threads_);
  }
  freed_.notify_all();
  for (auto& e : all)
    if (e.thread.joinable()) e.thread.join();
}

void ConnectionThreads::stop_waiting() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  freed_.notify_all();
}

size_t ConnectionThreads::running() const {
  std::lock_guard lk(mu_);
  return running_;
}

size_t ConnectionThreads::waiting() const {
  std::lock_guard lk(mu_);
  return waiting_;
}

void ConnectionThreads::reap_locked() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tollmark::web
