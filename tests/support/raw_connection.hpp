#pragma once
// One client connection to a loopback port, written and read byte for byte: for tests of what the
// HTTP transport makes of requests no library client would send.
#include <chrono>
#include <optional>
#include <string>

namespace tollmark::test {

class RawConnection {
 public:
  explicit RawConnection(int port);
  // Connects `unconnected_fd` (a socket bound to an address of the caller's choice, such as one of
  // an IsolatedNetwork) to 127.0.0.1:`port` (or `to_ipv4`), or [::1]:`port` for an IPv6 socket;
  // takes ownership of it.
  RawConnection(int unconnected_fd, int port, const std::string& to_ipv4 = "");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool ok() const { return fd_ >= 0; }

  // Writes everything; false when the server stopped taking it.
  bool send(const std::string& data);
  void end_sending();

  // The next whole answer (head, and a Content-Length or chunked body unless `head_only`), or
  // nullopt when the connection ended or nothing came within the time. A chunked body is
  // returned as it came, chunk framing included.
  std::optional<std::string> reply(double timeout_s = 10.0, bool head_only = false);

  // True when the server closes the connection (after what it still sends) within the time.
  bool closed_by_server(double timeout_s = 5.0);
  // True while the server has neither closed nor reset the connection (looked at without waiting;
  // bytes that came stay for reply()).
  bool open_now();
  // Reads and drops what has come, up to `max_bytes`, without waiting; how many it dropped.
  size_t drop_some(size_t max_bytes);
  // Bytes received that no reply() took yet.
  const std::string& pending() const { return buf_; }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buf_;
  bool eof_ = false;
};

int status_of(const std::string& reply);
// The first value of a header field of a reply, trimmed; empty when it has none.
std::string header_of(const std::string& reply, const std::string& name);
bool has_header(const std::string& reply, const std::string& name);
std::string body_of(const std::string& reply);

}  // namespace tollmark::test
