/*
 * Plays a loopback HTTP server whose answer trickles out one byte at a time. One thread accepts,
 * and each connection gets its own thread in serve(), which reads the request head, drips the
 * reply and records how the connection ended. The counters and stop_ are shared under mu_, and the
 * wait functions sleep on cv_ until the counts satisfy them.
 */
#include "support/dribble_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tollmark::test {

DribblePeer::DribblePeer(double every_s, size_t bytes, std::shared_ptr<OpenTally> tally)
    : every_s_(every_s), bytes_(bytes), tally_(std::move(tally)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is bound as 0, so the system picks a free one and getsockname() reads it back.
  if (listen_fd_ >= 0 && ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_fd_, 64) == 0 &&
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
  accept_thread_ = std::thread([this] {
    while (true) {
      {
        std::lock_guard lk(mu_);
        if (stop_) break;
      }
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms limit brings the loop back to stop_ even when nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard lk(mu_);
        ++accepted_;
      }
      if (tally_) {
        std::lock_guard lk(tally_->mu);
        // Peers may share one tally, hence its own mutex. If two connections are open and a third
        // arrives, open and most both become 3.
        tally_->most = std::max(tally_->most, ++tally_->open);
      }
      cv_.notify_all();
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

DribblePeer::~DribblePeer() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Joined first because this thread adds to threads_; afterwards the vector no longer changes
  // under the loop below.
  accept_thread_.join();
  for (auto& t : threads_) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void DribblePeer::serve(int fd) {
  auto stopping = [this] {
    std::lock_guard lk(mu_);
    return stop_;
  };
  // The request head.
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && !stopping()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  // The reply, a byte at a time; a close by the caller shows as readable with nothing to read.
  const std::string line = "HTTP/1.1 200 OK\r\nX-Slow: ";
  bool by_caller = false;
  size_t sent = 0;
  for (; sent < bytes_ && !by_caller && !stopping(); ++sent) {
    const auto next = std::chrono::steady_clock::now() + std::chrono::duration<double>(every_s_);
    // Short polls let a close or a stop cut the gap between bytes short.
    while (!by_caller && !stopping() && std::chrono::steady_clock::now() < next) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) by_caller = true;
      }
    }
    if (by_caller || stopping()) break;
    // After the 25 bytes of line, each 'a' only lengthens the X-Slow value, so the reply's head
    // never completes.
    char c = sent < line.size() ? line[sent] : 'a';
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) by_caller = true;
  }
  ::close(fd);
  if (tally_) {
    std::lock_guard lk(tally_->mu);
    --tally_->open;
  }
  {
    std::lock_guard lk(mu_);
    ++ended_;
    if (by_caller) ++closed_by_caller_;
    if (sent >= bytes_) ++finished_;
  }
  cv_.notify_all();
}

bool DribblePeer::wait_accepted(size_t n, double timeout_s) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::duration<double>(timeout_s), [&] { return accepted_ >= n; });
}

bool DribblePeer::wait_ended(double timeout_s) {
  std::unique_lock lk(mu_);
  // Without accepted_ > 0 the wait would succeed before any connection, as 0 equals 0.
  return cv_.wait_for(lk, std::chrono::duration<double>(timeout_s), [&] { return accepted_ > 0 && ended_ == accepted_; });
}

size_t DribblePeer::accepted() const {
  std::lock_guard lk(mu_);
  return accepted_;
}
size_t DribblePeer::closed_by_caller() const {
  std::lock_guard lk(mu_);
  return closed_by_caller_;
}
size_t DribblePeer::finished() const {
  std::lock_guard lk(mu_);
  return finished_;
}

}  // namespace tollmark::test
