#include "platform/deadline_runner.hpp"

namespace tollmark::platform {

DeadlineRunner::~DeadlineRunner() {
  stop();
  std::vector<std::thread> done;
  std::list<std::thread> running;
  {
    util::MutexLock lk(s_->mu);
    done = take_finished(*s_);
    running.swap(s_->threads);
  }
  for (auto& t : done) t.join();
  // A call that hangs (a name server that never answers, a share that never replies) ends on its
  // own, holding what it owns and the shared state, or with the process.
  for (auto& t : running)
    if (t.joinable()) t.detach();
}

void DeadlineRunner::stop() {
  {
    util::MutexLock lk(s_->mu);
    s_->stopped = true;
  }
  s_->cv.notify_all();
}

bool DeadlineRunner::stopped() const {
  util::MutexLock lk(s_->mu);
  return s_->stopped;
}

size_t DeadlineRunner::busy() const {
  util::MutexLock lk(s_->mu);
  return s_->busy;
}

std::vector<std::thread> DeadlineRunner::take_finished(Shared& s) {
  std::vector<std::thread> done;
  for (const auto id : s.finished)
    for (auto it = s.threads.begin(); it != s.threads.end(); ++it)
      if (it->get_id() == id) {
        done.push_back(std::move(*it));
        s.threads.erase(it);
        break;
      }
  s.finished.clear();
  return done;
}

std::optional<DeadlineRunner::Failure> DeadlineRunner::start(util::MutexLock& lk, Body body,
                                                            Clock::time_point until) {
  if (auto done = take_finished(*s_); !done.empty()) {
    // Each has only to return from its body: joined without the lock, which it may still need.
    // The caller's lock object still owns the mutex when this returns, as it is taken again here.
    s_->mu.unlock();
    for (auto& t : done) t.join();
    s_->mu.lock();
  }
  const auto has_room = [&]() TM_REQUIRES(s_->mu) { return s_->stopped || s_->busy < max_threads_; };
  if (!lk.wait_until(s_->cv, until, has_room)) return Failure::no_thread;
  if (s_->stopped) return Failure::stopped;
  ++s_->busy;
  try {
    s_->threads.emplace_back([shared = s_, body = std::move(body)]() mutable {
      auto finish = body();
      {
        util::MutexLock done(shared->mu);
        finish();
        --shared->busy;
        shared->finished.push_back(std::this_thread::get_id());
      }
      shared->cv.notify_all();
    });
  } catch (const std::exception&) {
    --s_->busy;
    return Failure::no_thread;
  }
  return std::nullopt;
}

}  // namespace tollmark::platform
