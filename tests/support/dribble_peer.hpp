#pragma once
// A slow peer on a free loopback port: for every connection it reads the request head, then sends
// the bytes of an HTTP reply head one at a time, one every `every_s` seconds, and closes once all
// are sent. Each byte comes well within any read time-out, so only a deadline for the whole
// exchange ends a call to it. It records what happened to each connection, and several peers can
// share one tally of the connections open at once.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tollmark::test {

// Connections open at once across the peers that share it, and the most there were.
struct OpenTally {
  std::mutex mu;
  int open = 0;
  int most = 0;
};

class DribblePeer {
 public:
  DribblePeer(double every_s, size_t bytes, std::shared_ptr<OpenTally> tally = nullptr);
  ~DribblePeer();
  DribblePeer(const DribblePeer&) = delete;
  DribblePeer& operator=(const DribblePeer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Waits until `n` connections were accepted (false after `timeout_s`).
  bool wait_accepted(size_t n, double timeout_s = 20);
  // Waits until every accepted connection has ended (false after `timeout_s`).
  bool wait_ended(double timeout_s = 60);
  size_t accepted() const;
  size_t closed_by_caller() const;  // connections the caller closed before the last byte
  size_t finished() const;          // connections that got every byte

 private:
  void serve(int fd);
  double every_s_;
  size_t bytes_;
  std::shared_ptr<OpenTally> tally_;
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;  // guards the counts and stop_
  std::condition_variable cv_;
  bool stop_ = false;
  size_t accepted_ = 0, ended_ = 0, closed_by_caller_ = 0, finished_ = 0;
  std::thread accept_thread_;
  std::vector<std::thread> threads_;  // touched by the accept thread only, joined after it
};

}  // namespace tollmark::test
