/*
 * Runs keyed background jobs and hands out per-key locks. submit() records a key and queues its
 * job; a worker in run() takes the job but leaves the key recorded until the job has ended, which
 * is how duplicates are refused. KeyedLocks counts the users of each entry, and the last one to
 * leave takes it out of the table.
 */
#include "core/work_queue.hpp"

#include <exception>

namespace tollmark::core {

KeyedWorkQueue::KeyedWorkQueue(WorkerSet& workers, std::string name, int worker_count) : name_(std::move(name)) {
  // A count of 0 or less still gives one worker.
  for (int i = 0; i < (worker_count < 1 ? 1 : worker_count); ++i) {
    auto w = workers.add(name_ + "-" + std::to_string(i + 1), [this](Worker& self) { run(self); });
    // A stop of the App's workers wakes this queue's idle workers.
    w->set_stop_hook([this] {
      {
        util::MutexLock lk(mu_);
        stopping_ = true;
      }
      cv_.notify_all();
    });
    workers_.push_back(w);
  }
  // Started only after each worker has its stop hook, so a stop cannot leave one asleep on cv_.
  for (auto& w : workers_) w->start();
}

KeyedWorkQueue::~KeyedWorkQueue() {
  stop();
  // The WorkerSet may keep these workers after the queue is gone; this drops the hooks' pointer to
  // it.
  for (auto& w : workers_) w->set_stop_hook(nullptr);
}

bool KeyedWorkQueue::submit(const std::string& key, Job job) {
  {
    util::MutexLock lk(mu_);
    if (stopping_ || keys_.count(key)) return false;
    keys_.insert(key);
    queue_.emplace_back(key, std::move(job));
  }
  cv_.notify_one();
  return true;
}

bool KeyedWorkQueue::busy(const std::string& key) const {
  util::MutexLock lk(mu_);
  return keys_.count(key) > 0;
}

size_t KeyedWorkQueue::queued() const {
  util::MutexLock lk(mu_);
  return queue_.size();
}

bool KeyedWorkQueue::stopping() const {
  util::MutexLock lk(mu_);
  return stopping_;
}

void KeyedWorkQueue::stop() {
  {
    util::MutexLock lk(mu_);
    stopping_ = true;
    // Only dropped jobs give up their keys here; a running job's key goes when run() finishes it.
    for (auto& [key, job] : queue_) keys_.erase(key);
    queue_.clear();
  }
  cv_.notify_all();
  for (auto& w : workers_) w->stop();
}

void KeyedWorkQueue::run(Worker& self) {
  for (;;) {
    std::pair<std::string, Job> item;
    {
      util::MutexLock lk(mu_);
      lk.wait(cv_, [&]() TM_REQUIRES(mu_) { return stopping_ || self.stop_requested() || !queue_.empty(); });
      if (stopping_ || self.stop_requested()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      item.second();
    } catch (const std::exception& e) {
      report_thread_exception(self.name(), e.what());
    } catch (...) {
      report_thread_exception(self.name(), "unknown error");
    }
    // Reached after a throw too, so a failed job does not block its key for good.
    util::MutexLock lk(mu_);
    keys_.erase(item.first);
  }
}

KeyedLocks::Guard::Guard(Guard&& other) noexcept
    : owner_(other.owner_), key_(std::move(other.key_)), entry_(std::move(other.entry_)) {
  other.owner_ = nullptr;
}

KeyedLocks::Guard& KeyedLocks::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = other.owner_;
    key_ = std::move(other.key_);
    entry_ = std::move(other.entry_);
    other.owner_ = nullptr;
  }
  return *this;
}

void KeyedLocks::Guard::release() {
  if (!owner_) return;
  // Unlocked before leave(); entry_ keeps the mutex alive even if the table forgets it.
  entry_->mu.unlock();
  owner_->leave(key_, entry_);
  owner_ = nullptr;
  entry_.reset();
}

std::shared_ptr<KeyedLocks::Entry> KeyedLocks::join(const std::string& key) {
  util::MutexLock lk(mu_);
  auto& slot = table_[key];
  if (!slot) slot = std::make_shared<Entry>();
  // Counted before waiting on the key's lock: with A holding and B waiting users is 2, so A's
  // release leaves 1 and B's entry stays in the table.
  ++slot->users;
  return slot;
}

void KeyedLocks::leave(const std::string& key, const std::shared_ptr<Entry>& entry) {
  util::MutexLock lk(mu_);
  if (--entry->users == 0) {
    auto it = table_.find(key);
    if (it != table_.end() && it->second == entry) table_.erase(it);
  }
}

KeyedLocks::Guard KeyedLocks::lock(const std::string& key) {
  auto entry = join(key);
  entry->mu.lock();
  return Guard(this, key, std::move(entry));
}

std::optional<KeyedLocks::Guard> KeyedLocks::try_lock(const std::string& key) {
  auto entry = join(key);
  if (!entry->mu.try_lock()) {
    // Undoes the count join() added, or the key would never leave the table.
    leave(key, entry);
    return std::nullopt;
  }
  return Guard(this, key, std::move(entry));
}

size_t KeyedLocks::size() const {
  util::MutexLock lk(mu_);
  return table_.size();
}

}  // namespace tollmark::core
