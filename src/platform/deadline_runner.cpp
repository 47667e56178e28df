#include "platform/deadline_runner.hpp"

#include <vector>

namespace tollmark::platform {

DeadlineRunner::~DeadlineRunner() {
  stop();
  std::list<std::thread> all;
  {
    util::MutexLock lk(mu_);
    all.swap(threads_);
  }
  for (auto& t : all)
    if (t.joinable()) t.join();
}

void DeadlineRunner::stop() {
  {
    util::MutexLock lk(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

bool DeadlineRunner::stopped() const {
  util::MutexLock lk(mu_);
  return stopped_;
}

size_t DeadlineRunner::busy() const {
  util::MutexLock lk(mu_);
  return busy_;
}

void DeadlineRunner::join_finished() {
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
  // The caller's lock object still owns the mutex when this returns, as it is taken again here.
  mu_.unlock();
  for (auto& t : done) t.join();
  mu_.lock();
}

std::optional<DeadlineRunner::Failure> DeadlineRunner::start(util::MutexLock& lk, Body body,
                                                            Clock::time_point until) {
  join_finished();
  const auto has_room = [&]() TM_REQUIRES(mu_) { return stopped_ || busy_ < max_threads_; };
  if (!lk.wait_until(cv_, until, has_room)) return Failure::no_thread;
  if (stopped_) return Failure::stopped;
  ++busy_;
  try {
    threads_.emplace_back([this, body = std::move(body)]() mutable {
      auto finish = body();
      {
        util::MutexLock done(mu_);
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
