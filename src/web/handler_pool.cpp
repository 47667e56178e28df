#include "web/handler_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <string>

#include "platform/system.hpp"
#include "util/log.hpp"

namespace tollmark::web {

namespace {

using Clock = std::chrono::steady_clock;

// When the process may next give freed memory back (steady clock, in ns since its epoch).
std::atomic<int64_t> next_give_back_ns{0};

Clock::time_point next_give_back() { return Clock::time_point(std::chrono::nanoseconds(next_give_back_ns.load())); }

// True when the caller may give freed memory back now; it then holds the turn until
// FREED_MEMORY_RETURN_MS from now.
bool take_give_back_turn() {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  int64_t next = next_give_back_ns.load();
  if (now < next) return false;
  const int64_t after = now + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::milliseconds(FREED_MEMORY_RETURN_MS)).count();
  return next_give_back_ns.compare_exchange_strong(next, after);
}

}  // namespace

HandlerPool::HandlerPool(size_t max_threads, ThreadStarter start, MemoryReturn give_back)
    : max_threads_(max_threads ? max_threads : 1),
      start_(std::move(start)),
      give_back_(give_back ? std::move(give_back) : MemoryReturn(platform::return_freed_memory)) {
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
  auto idle_since = Clock::now();
  for (;;) {
    // A thread beyond the spare ones ends soon after its last job; a spare one waits longer.
    const auto idle_until = idle_since + std::chrono::milliseconds(alive_ > HANDLER_SPARE_THREADS ? HANDLER_SURPLUS_IDLE_MS
                                                                                                 : HANDLER_IDLE_MS);
    // One idle thread makes a give-back that was refused for its time when that time is up.
    const bool waiter = give_back_due_ && !give_back_waiter_;
    if (waiter) give_back_waiter_ = true;
    ++idle_;
    const bool woken = lk.wait_until(work_, waiter ? std::min(idle_until, next_give_back()) : idle_until,
                                     [&]() TM_REQUIRES(mu_) { return stopping_ || !queue_.empty(); });
    --idle_;
    if (waiter) give_back_waiter_ = false;
    if (stopping_) break;
    if (!woken) {
      if (waiter && give_back_due_ && take_give_back_turn()) {
        give_back_due_ = false;
        lk.unlock();
        give_back_();
        lk.lock();
      }
      const auto now = Clock::now();
      if (now >= idle_since + std::chrono::milliseconds(HANDLER_IDLE_MS) ||
          (alive_ > HANDLER_SPARE_THREADS && now >= idle_since + std::chrono::milliseconds(HANDLER_SURPLUS_IDLE_MS)))
        break;
      continue;
    }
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
    // What the job freed goes back now, or by the idle thread once the process's turn comes.
    const bool given_back = take_give_back_turn();
    if (given_back) give_back_();
    lk.lock();
    --busy_;
    if (!given_back) give_back_due_ = true;  // (one made meanwhile may have walked past its frees)
    idle_since = Clock::now();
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
