#include "web/handler_pool.hpp"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <string>

#include "util/log.hpp"

namespace tollmark::web {

HandlerPool::HandlerPool(size_t max_threads, ThreadStarter start)
    : max_threads_(max_threads ? max_threads : 1), start_(std::move(start)) {
  if (!start_) start_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

HandlerPool::~HandlerPool() { shutdown(); }

bool HandlerPool::submit(std::function<void()> job) {
  util::MutexLock lk(mu_);
  if (stopping_) return false;  // `job` is dropped when this returns, outside the lock
  queue_.push_back(std::move(job));
  if (idle_ >= queue_.size()) {
    lk.unlock();
    work_.notify_one();
    return true;
  }
  if (alive_ >= max_threads_) return true;  // it waits for the next thread that is free
  reap_locked();
  auto done = std::make_shared<bool>(false);
  try {
    std::thread t = start_([this, done] { run(done); });
    threads_.push_back({std::move(t), done});
    ++alive_;
  } catch (const std::exception&) {
    if (alive_ > 0) return true;  // a running thread takes it
    std::function<void()> dropped = std::move(queue_.back());
    queue_.pop_back();
    lk.unlock();
    return false;
  }
  return true;
}

void HandlerPool::run(const std::shared_ptr<bool>& done) {
  pthread_setname_np(pthread_self(), "http-handler");
  util::MutexLock lk(mu_);
  for (;;) {
    ++idle_;
    const bool woken = lk.wait_for(work_, std::chrono::milliseconds(HANDLER_IDLE_MS),
                                    [&]() TM_REQUIRES(mu_) { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_ || !woken) break;
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lk.unlock();
    // The server's own jobs answer their failures themselves (web/server.cpp); what still gets
    // here is recorded, and the thread goes on to the next job.
    try {
      job();
    } catch (const std::exception& e) {
      log::error(std::string("A request handler job failed: ") + e.what());
    } catch (...) {
      log::error("A request handler job failed: unknown error");
    }
    job = nullptr;  // what the job holds (its connection) goes before the thread takes the next
    lk.lock();
    --busy_;
  }
  --alive_;
  *done = true;
}

void HandlerPool::shutdown() {
  std::deque<std::function<void()>> dropped;
  std::list<Entry> all;
  {
    util::MutexLock lk(mu_);
    stopping_ = true;
    dropped.swap(queue_);
    all.swap(threads_);
  }
  work_.notify_all();
  dropped.clear();
  for (auto& e : all)
    if (e.thread.joinable()) e.thread.join();
}

size_t HandlerPool::threads() const {
  util::MutexLock lk(mu_);
  return alive_;
}

size_t HandlerPool::busy() const {
  util::MutexLock lk(mu_);
  return busy_;
}

size_t HandlerPool::waiting() const {
  util::MutexLock lk(mu_);
  return queue_.size();
}

void HandlerPool::reap_locked() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (*it->done) {
      it->thread.join();  // it only returns from run() now
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tollmark::web
