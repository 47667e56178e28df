#include "web/http_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tollmark::web {
namespace {

constexpr size_t READ_CHUNK_BYTES = 65536;
constexpr int IDLE_POLL_MS = 100;  // how often a waiting connection looks whether the server stops
constexpr size_t LINGER_MAX_BYTES = 64u << 20;  // what close() drops at most while it lingers
constexpr int BODY_PAUSE_MS = 100;  // a body that sends nothing for this long gives back its read buffer while it waits

// Waits for `events` on the socket up to `timeout_ms`; true when they came.
bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

int ms_until(HttpConnection::Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - HttpConnection::Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

std::string address_text(const sockaddr_storage& addr, int& port) {
  char text[INET6_ADDRSTRLEN] = {0};
  port = 0;
  if (addr.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  return text;
}

}  // namespace

HttpConnection::HttpConnection(int fd, PeerAddress peer) : fd_(fd), peer_(std::move(peer)) {}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool HttpConnection::read_more(int timeout_ms, size_t room) {
  room = std::max(room, READ_CHUNK_BYTES);
  if (off_ == len_) {
    off_ = len_ = 0;
  } else if (off_ > 0 && buf_.size() - len_ < room / 2) {
    std::memmove(buf_.data(), buf_.data() + off_, len_ - off_);
    len_ -= off_;
    off_ = 0;
  }
  if (buf_.size() - len_ < room / 2) buf_.resize(std::max(buf_.size() * 2, len_ + room));
  if (!wait_readable(timeout_ms)) return false;
  for (;;) {
    const ssize_t n = ::recv(fd_, buf_.data() + len_, buf_.size() - len_, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    len_ += static_cast<size_t>(n);
    return true;
  }
}

bool HttpConnection::peer_left() const {
  char next;
  const ssize_t n = ::recv(fd_, &next, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return false;
  if (n == 0) return true;
  return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

bool HttpConnection::wait_readable(int timeout_ms) {
  if (!stopping_ || timeout_ms <= 0) return wait_for(fd_, POLLIN, timeout_ms);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!stopping_->load()) {
    const int left = ms_until(deadline);
    if (wait_for(fd_, POLLIN, std::min(IDLE_POLL_MS, left))) return true;
    if (left <= 0) return false;
  }
  return false;
}

void HttpConnection::begin_pace(PaceFloor floor) {
  pace_ = floor;
  paced_ = true;
  body_read_bytes_ = BODY_READ_FIRST_BYTES;
}

void HttpConnection::advance_window() {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(waited_).count() / PACE_SLOT_MS;
  if (now <= window_slot_) return;
  // The slots passed since the last bytes are empty ones now (all of them after a long wait).
  const int64_t passed = std::min<int64_t>(now - window_slot_, static_cast<int64_t>(PACE_SLOTS));
  for (int64_t i = 1; i <= passed; ++i) window_[static_cast<size_t>(window_slot_ + i) % PACE_SLOTS] = 0;
  window_slot_ = now;
}

int64_t HttpConnection::window_slots(int window_ms) {
  return std::clamp<int64_t>(window_ms / PACE_SLOT_MS, 1, static_cast<int64_t>(PACE_SLOTS));
}

uint64_t HttpConnection::window_bytes(int window_ms) {
  advance_window();
  const int64_t slots = window_slots(window_ms);
  uint64_t sum = 0;
  for (int64_t i = 0; i < slots && i <= window_slot_; ++i) sum += window_[static_cast<size_t>(window_slot_ - i) % PACE_SLOTS];
  return sum;
}

void HttpConnection::count_moved(uint64_t n) {
  advance_window();
  window_[static_cast<size_t>(window_slot_) % PACE_SLOTS] += n;
}

uint64_t HttpConnection::count_taken() {
  // What the socket still holds of the bytes sent (not yet acknowledged by the peer). Where the
  // system cannot tell, a byte counts as taken once the socket took it.
  int queued = 0;
  uint64_t taken = sent_;
  if (::ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued >= 0) taken = sent_ - std::min<uint64_t>(sent_, static_cast<uint64_t>(queued));
  if (taken <= taken_) return 0;
  const uint64_t n = taken - taken_;
  taken_ = taken;
  taken_at_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(waited_).count();
  count_moved(n);
  return n;
}

HttpConnection::Read HttpConnection::wait_paced(short events, int gap_ms) {
  auto gap_end = Clock::now() + std::chrono::milliseconds(gap_ms);
  for (;;) {
    if (stop_seen()) return Read::Stopped;
    if (events == POLLOUT && count_taken() > 0) gap_end = Clock::now() + std::chrono::milliseconds(gap_ms);
    if (paced_) {
      // Past the connection's grace, the window must hold the pace's bytes for the time it spans.
      const int64_t waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited_).count();
      const uint64_t moved = window_bytes(pace_.window_ms);
      int64_t spanned_ms = std::min<int64_t>(waited_ms, pace_.window_ms);
      // A reader's system tells of what it read only in rounds: the time since the last one is
      // not held against it (the gap bounds it), only the window's slots up to it.
      if (events == POLLOUT) {
        const int64_t first_slot = window_slot_ - window_slots(pace_.window_ms) + 1;
        const int64_t taken_slot = taken_at_ms_ / PACE_SLOT_MS;
        spanned_ms = std::min(spanned_ms, std::max<int64_t>(0, taken_slot - first_slot + 1) * PACE_SLOT_MS);
      }
      if (waited_ms >= pace_.grace_ms && moved < pace_.min_bytes_per_s * static_cast<uint64_t>(spanned_ms) / 1000)
        return Read::TooSlow;
    }
    const int slice = std::min(IDLE_POLL_MS, ms_until(gap_end));
    if (slice <= 0) return Read::TimedOut;
    const auto t0 = Clock::now();
    const bool ready = wait_for(fd_, events, slice);
    if (paced_) waited_ += Clock::now() - t0;
    if (ready) return Read::Ok;
  }
}

HttpConnection::Read HttpConnection::read_body_bytes(int gap_ms, size_t max_bytes) {
  const size_t want = std::max<size_t>(1, std::min(max_bytes, body_read_bytes_));
  for (;;) {
    char* space = read_space(want);
    const ssize_t n = ::recv(fd_, space, want, MSG_DONTWAIT);
    if (n > 0) {
      len_ += static_cast<size_t>(n);
      count_moved(static_cast<uint64_t>(n));
      if (static_cast<size_t>(n) == want) body_read_bytes_ = std::min(max_bytes, want * 2);
      return Read::Ok;
    }
    if (n == 0) return Read::Closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Read::Closed;
    // A body that pauses waits without its read buffer (grown for a fast body, it may be large).
    const Read r = wait_paced(POLLIN, std::min(gap_ms, BODY_PAUSE_MS));
    if (r == Read::Ok) continue;
    if (r != Read::TimedOut || gap_ms <= BODY_PAUSE_MS) return r;
    release_buffer();
    if (const Read rest = wait_paced(POLLIN, gap_ms - BODY_PAUSE_MS); rest != Read::Ok) return rest;
  }
}

char* HttpConnection::read_space(size_t want) {
  if (off_ == len_) {
    off_ = len_ = 0;
  } else if (off_ > 0 && buf_.size() - len_ < want) {
    std::memmove(buf_.data(), buf_.data() + off_, len_ - off_);
    len_ -= off_;
    off_ = 0;
  }
  // Just the room asked for: a body's reads are large, and a doubled buffer would hold twice them.
  if (buf_.size() - len_ < want) {
    buf_.reserve(len_ + want);
    buf_.resize(len_ + want);
  }
  return buf_.data() + len_;
}

void HttpConnection::release_buffer() {
  // What is unread (the start of a next request) moves to a buffer of its own size.
  std::vector<char> kept(buf_.begin() + static_cast<std::ptrdiff_t>(off_), buf_.begin() + static_cast<std::ptrdiff_t>(len_));
  buf_.swap(kept);
  len_ -= off_;
  off_ = 0;
}

bool HttpConnection::wait_for_request(const std::atomic<bool>& stopping, int idle_ms) {
  if (off_ < len_) return true;  // a pipelined request is already here
  // A buffer grown for a large head or body goes back to its usual size between requests.
  if (buf_.size() > READ_CHUNK_BYTES) std::vector<char>(READ_CHUNK_BYTES).swap(buf_);
  off_ = len_ = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(idle_ms);
  while (!stopping.load()) {
    if (wait_for(fd_, POLLIN, std::min(IDLE_POLL_MS, ms_until(deadline)))) return read_more(0);
    if (Clock::now() >= deadline) return false;
  }
  return false;
}

HttpConnection::Head HttpConnection::find_head(size_t max_bytes, size_t& head_size, size_t& searched) {
  // Empty lines before the request line are skipped (RFC 9112 2.2).
  while (len_ - off_ >= 2 && buf_[off_] == '\r' && buf_[off_ + 1] == '\n') off_ += 2, searched = 0;
  const std::string_view data = unread();
  const size_t from = searched >= 3 ? searched - 3 : 0;
  const size_t end = data.find("\r\n\r\n", from);
  if (end != std::string_view::npos && end + 4 <= max_bytes) {
    head_size = end + 4;
    return Head::Whole;
  }
  if (data.size() >= max_bytes) return Head::TooLarge;
  searched = data.size();
  return Head::Partial;
}

HttpConnection::Head HttpConnection::read_head(size_t max_bytes, Clock::time_point deadline, size_t& head_size) {
  size_t searched = 0;
  for (;;) {
    const Head found = find_head(max_bytes, head_size, searched);
    if (found != Head::Partial) return found;
    const int left = ms_until(deadline);
    if (left <= 0) return Head::TimedOut;
    if (!read_more(left)) return Clock::now() >= deadline ? Head::TimedOut : Head::Closed;
  }
}

bool HttpConnection::send_all(std::string_view data) { return send_all(data, {}); }

bool HttpConnection::send_all(std::string_view a, std::string_view b) {
  iovec iov[2] = {{const_cast<char*>(a.data()), a.size()}, {const_cast<char*>(b.data()), b.size()}};
  int first = 0;
  msghdr msg{};
  while (first < 2 && iov[first].iov_len == 0) ++first;
  while (first < 2) {
    msg.msg_iov = iov + first;
    msg.msg_iovlen = static_cast<size_t>(2 - first);
    const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!may_wait_ || wait_paced(POLLOUT, WRITE_TIMEOUT_MS) != Read::Ok) return false;
      continue;
    }
    if (n <= 0) return false;
    size_t sent = static_cast<size_t>(n);
    sent_ += sent;
    count_taken();
    while (first < 2 && sent >= iov[first].iov_len) {
      sent -= iov[first].iov_len;
      ++first;
    }
    if (first < 2) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + sent;
      iov[first].iov_len -= sent;
    }
    while (first < 2 && iov[first].iov_len == 0) ++first;
  }
  return true;
}

void HttpConnection::close(bool drain) {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  if (drain) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(LINGER_MS);
    size_t dropped = 0;
    char sink[16384];
    while (dropped < LINGER_MAX_BYTES && !stop_seen()) {
      const int left = ms_until(deadline);
      if (left <= 0) break;
      if (!wait_for(fd_, POLLIN, std::min(left, IDLE_POLL_MS))) continue;
      const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      dropped += static_cast<size_t>(n);
    }
  }
  ::close(fd_);
  fd_ = -1;
}

PeerAddress HttpConnection::peer_of(const sockaddr_storage& addr) {
  PeerAddress peer;
  peer.ip = address_text(addr, peer.port);
  return peer;
}

std::string HttpConnection::local_ip_of(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int port = 0;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  return address_text(addr, port);
}

}  // namespace tollmark::web
