/*
 * Speaks to a server over one plain TCP socket, so a test decides which bytes are sent and sees
 * those that come back. What fill() receives collects in buf_, and reply() cuts one whole answer
 * at a time off its front, leaving the rest for the next call. An ended or failed receive sets
 * eof_, which is how closed_by_server() tells a close from a time-out.
 */
#include "support/raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/text.hpp"

namespace tollmark::test {

using Clock = std::chrono::steady_clock;

RawConnection::RawConnection(int port) : RawConnection(::socket(AF_INET, SOCK_STREAM, 0), port) {}

// The socket's own family picks the form of the target address. When to_ipv4 cannot be parsed or
// the connect fails, the descriptor is closed and fd_ becomes -1, which ok() reports and which
// keeps the destructor from closing it twice.
RawConnection::RawConnection(int unconnected_fd, int port, const std::string& to_ipv4) : fd_(unconnected_fd) {
  if (fd_ < 0) return;
  sockaddr_storage own{};
  socklen_t own_len = sizeof own;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&own), &own_len);
  sockaddr_storage to{};
  socklen_t to_len = 0;
  if (own.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&to);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    a->sin6_addr = in6addr_loopback;
    to_len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&to);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!to_ipv4.empty() && ::inet_pton(AF_INET, to_ipv4.c_str(), &a->sin_addr) != 1) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    to_len = sizeof *a;
  }
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), to_len) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // The kernel may take only part of the data, so off advances by what it took. MSG_NOSIGNAL
    // turns a write to a closed connection into an error return, where SIGPIPE would end the test
    // process.
    ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

void RawConnection::end_sending() { ::shutdown(fd_, SHUT_WR); }

std::optional<std::string> RawConnection::reply(double timeout_s, bool head_only) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(timeout_s * 1000));
  for (;;) {
    // The buffer is examined before any wait, so a second answer that came with the first is
    // returned without a read.
    const size_t head_end = buf_.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const std::string head = buf_.substr(0, head_end + 4);
      size_t total = head.size();
      bool whole = true;
      if (!head_only) {
        if (util::iequals(header_of(head, "Transfer-Encoding"), "chunked")) {
          // Chunks up to the last one and the empty line after it.
          const size_t end = buf_.find("\r\n0\r\n\r\n", head.size() - 2);
          // The search began two bytes before the body so that the CRLF ending the head can open
          // the match when the body is empty: with a 50-byte head the match is at 48 and the total
          // is 48 + 7 = 55.
          whole = end != std::string::npos;
          if (whole) total = end + 7;
        } else if (has_header(head, "Content-Length")) {
          total += std::stoul(header_of(head, "Content-Length"));
          whole = buf_.size() >= total;
        }
      }
      if (whole) {
        std::string out = buf_.substr(0, total);
        buf_.erase(0, total);
        return out;
      }
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

bool RawConnection::closed_by_server(double timeout_s) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(timeout_s * 1000));
  while (fill(deadline)) {
  }
  return eof_;
}

bool RawConnection::open_now() {
  if (eof_ || fd_ < 0) return false;
  char byte = 0;
  const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return true;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  eof_ = true;
  return false;
}

size_t RawConnection::drop_some(size_t max_bytes) {
  char chunk[4096];
  size_t dropped = 0;
  while (!eof_ && fd_ >= 0 && dropped < max_bytes) {
    const ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, max_bytes - dropped), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) eof_ = true;
    if (n <= 0) break;
    dropped += static_cast<size_t>(n);
  }
  return dropped;
}

// A time-out returns false and leaves eof_ as it was; a close or a receive error returns false and
// sets it.
bool RawConnection::fill(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  pollfd p{fd_, POLLIN, 0};
  if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buf_.append(chunk, static_cast<size_t>(n));
  return true;
}

// In "HTTP/1.1 200" the code stands at offsets 9 to 11, hence the 12 characters; an empty reply
// gives 0.
int status_of(const std::string& reply) { return reply.size() >= 12 ? std::stoi(reply.substr(9, 3)) : 0; }

std::string header_of(const std::string& reply, const std::string& name) {
  const std::string lower = util::to_lower(reply.substr(0, reply.find("\r\n\r\n") + 2));
  auto p = lower.find("\r\n" + util::to_lower(name) + ":");
  if (p == std::string::npos) return {};
  // Steps over the CRLF, the name and the colon. The value is then cut from the original text, so
  // it keeps its case.
  p += name.size() + 3;
  auto e = reply.find("\r\n", p);
  return util::trim(reply.substr(p, e - p));
}

bool has_header(const std::string& reply, const std::string& name) {
  const std::string lower = util::to_lower(reply.substr(0, reply.find("\r\n\r\n") + 2));
  return lower.find("\r\n" + util::to_lower(name) + ":") != std::string::npos;
}

std::string body_of(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

}  // namespace tollmark::test
