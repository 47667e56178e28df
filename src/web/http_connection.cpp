#include "web/http_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tollmark::web {
namespace {

constexpr size_t READ_CHUNK_BYTES = 16384;
constexpr int IDLE_POLL_MS = 100;            // how often an idle connection looks at the server
// After a refused request, close() reads and drops what the client still sends for up to this
// long or this much: a client that writes its whole body before reading the answer (as many
// programs do) then gets the answer instead of a reset.
constexpr int LINGER_MS = 2000;
constexpr size_t LINGER_MAX_BYTES = 64u << 20;

// Waits for `events` on the socket up to `timeout_ms`; true when they came.
bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

void address_text(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (addr.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  } else {
    port = 0;
  }
  ip = text;
}

}  // namespace

HttpConnection::HttpConnection(int fd, time_t read_timeout_s, time_t write_timeout_s)
    : fd_(fd), read_timeout_s_(read_timeout_s), write_timeout_s_(write_timeout_s), buf_(READ_CHUNK_BYTES) {}

bool HttpConnection::is_readable() const {
  return buf_off_ < buf_len_ || wait_for(fd_, POLLIN, static_cast<int>(read_timeout_s_ * 1000));
}

bool HttpConnection::is_writable() const {
  return wait_for(fd_, POLLOUT, static_cast<int>(write_timeout_s_ * 1000));
}

ssize_t HttpConnection::fill() {
  if (!wait_for(fd_, POLLIN, static_cast<int>(read_timeout_s_ * 1000))) return -1;
  for (;;) {
    ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      buf_off_ = 0;
      buf_len_ = static_cast<size_t>(n);
    }
    return n;
  }
}

ssize_t HttpConnection::read(char* ptr, size_t size) {
  if (over_cap_) return -1;
  if (in_body_) {
    if (body_read_ >= body_cap_) {
      // The body goes on past its cap: refuse it without reading further.
      over_cap_ = true;
      return -1;
    }
    size = static_cast<size_t>(std::min<uint64_t>(size, body_cap_ - body_read_));
  }
  if (buf_off_ >= buf_len_) {
    ssize_t n = fill();
    if (n <= 0) return n;
  }
  const size_t n = std::min(size, buf_len_ - buf_off_);
  std::memcpy(ptr, buf_.data() + buf_off_, n);
  buf_off_ += n;
  if (in_body_) body_read_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t HttpConnection::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  for (;;) {
    ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void HttpConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_text(addr, ip, port);
}

void HttpConnection::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_text(addr, ip, port);
}

bool HttpConnection::wait_for_request(const std::atomic<int>& listening, time_t idle_s) {
  in_body_ = false;
  body_cap_ = body_read_ = 0;
  if (closing_ || over_cap_) return false;
  if (buf_off_ < buf_len_) return true;  // a pipelined request is already here
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(idle_s);
  while (listening.load() != -1) {
    if (wait_for(fd_, POLLIN, IDLE_POLL_MS)) return fill() > 0;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return false;
}

void HttpConnection::begin_body(uint64_t cap) {
  in_body_ = true;
  body_cap_ = cap;
  body_read_ = 0;
}

void HttpConnection::close() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  if (!closing_ && !over_cap_) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LINGER_MS);
  size_t dropped = 0;
  while (dropped < LINGER_MAX_BYTES) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_for(fd_, POLLIN, static_cast<int>(left.count()))) break;
    ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    dropped += static_cast<size_t>(n);
  }
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tollmark::web
