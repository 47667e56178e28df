#pragma once
// The HTTP server's task queue: one thread per connection, at most `max_threads` at once. A
// connection beyond that waits, unread, until one of the threads ends (the listen backlog holds
// the ones not yet accepted). Tracked so that shutdown can wait for them.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tollmark::web {

constexpr size_t MAX_CONNECTIONS = 512;  // connections served at once

class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t max_threads = MAX_CONNECTIONS);
  ~ConnectionThreads() override;

  // Runs `fn` on a thread of its own once fewer than max_threads run (at once while stopping).
  void enqueue(std::function<void()> fn) override;
  // Joins every thread.
  void shutdown() override;
  // The server is stopping: waiting connections are let through (they only close their sockets).
  void stop_waiting();

  size_t running() const;  // threads whose connection is still being served
  size_t waiting() const;  // enqueue calls waiting for a free thread

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_locked();

  const size_t max_threads_;
  mutable std::mutex mu_;  // guards threads_, running_, waiting_, stopping_
  std::condition_variable freed_;
  std::list<Entry> threads_;
  size_t running_ = 0;
  size_t waiting_ = 0;
  bool stopping_ = false;
};

}  // namespace tollmark::web
