#pragma once
// The HTTP server's connection threads: one thread per connection, at most `max_threads` at once.
// A connection beyond that waits, unread, until one of the threads ends (the listen backlog holds
// the ones not yet accepted). Tracked so that shutdown can wait for them.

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

class ConnectionThreads {
 public:
  // Starts a thread running the given function; throws (std::system_error) when it cannot.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  explicit ConnectionThreads(size_t max_threads = MAX_CONNECTIONS, ThreadStarter start = {});
  ~ConnectionThreads();

  // Runs `fn` on a thread of its own once fewer than max_threads run (at once while stopping).
  // False when no thread could be started: the slot is free again and `fn` never runs.
  bool enqueue(std::function<void()> fn);
  // Joins every thread.
  void shutdown();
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
  ThreadStarter start_;
  mutable std::mutex mu_;  // guards threads_, running_, waiting_, stopping_
  std::condition_variable freed_;
  std::list<Entry> threads_;
  size_t running_ = 0;
  size_t waiting_ = 0;
  bool stopping_ = false;
};

}  // namespace tollmark::web
