#include "platform/deadline_runner.hpp"

#include <vector>

namespace tollmark::platform {

DeadlineRunner::~DeadlineRunner() {
  stop();
  std::list<std::thread> all;
  {
    std::lock_guard lk(mu_);
    all.swap(threads_);
  }
  for (auto& t : all)
    if (t.joinable()) t.join();
}

void DeadlineRunner::stop() {
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

bool DeadlineRunner::stopped() const {
  std::lock_guard lk(mu_);
  return stopped_;
}

size_t DeadlineRunner::busy() const {
  std::lock_guard lk(mu_);
  return busy_;
}

void DeadlineRunner::join_finished(std::unique_lock<std::mutex>& lk) {
  std::vector<std::thread> done;
  for (const auto id : finished_)
    for (auto it = threads_.begin(); it != threads_.end(); ++it)
      if (it->get_id() == id) {
        done.push_back(std::move(*it));
        threads_.erase(it);
        break;
      }
  finished_.clear();
  if (done.empty()) return;
  // Each has only to return from its body: joined without the lock, which it may still need.
  lk.unlock();
  for (auto& t : done) t.join();
  lk.lock();
}

std::optional<DeadlineRunner::Failure> DeadlineRunner::start(std::unique_lock<std::mutex>& lk, Body body,
                                                            Clock::time_point until) {
  join_finished(lk);
  if (!cv_.wait_until(lk, until, [&] { return stopped_ || busy_ < max_threads_; })) return Failure::no_thread;
  if (stopped_) return Failure::stopped;
  ++busy_;
  try {
    threads_.emplace_back([this, body = std::move(body)]() mutable {
      auto finish = body();
      {
        std::lock_guard done(mu_);
        finish();
        --busy_;
        finished_.push_back(std::this_thread::get_id());
      }
      cv_.notify_all();
    });
  } catch (const std::exception&) {
    --busy_;
    return Failure::no_thread;
  }
  return std::nullopt;
}

}  // namespace tollmark::platform
