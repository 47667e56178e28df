#pragma once
// One accepted HTTP connection as the transport reads and writes it. The read buffer lives as long
// as the connection, so requests that a client pipelines (writes back to back before reading the
// answers) stay in it and are served in order. It also counts the bytes of the body being read and
// refuses to read past the body's cap. Used from the connection's own thread only.
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tollmark::web {

class HttpConnection : public httplib::Stream {
 public:
  HttpConnection(int fd, time_t read_timeout_s, time_t write_timeout_s);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return fd_; }

  // Waits up to `idle_s` seconds for the first byte of a next request; false when the peer closed,
  // the time ran out or `listening` was closed (the server stops).
  bool wait_for_request(const std::atomic<int>& listening, time_t idle_s);

  // A request's head has been read: from here on reads belong to its body, at most `cap` bytes.
  void begin_body(uint64_t cap);
  // True once the body went past its cap; reads then fail.
  bool body_over_cap() const { return over_cap_; }

  // The answer to the current request is the last on this connection.
  void close_after_answer() { closing_ = true; }
  bool closing() const { return closing_; }

  // Ends the connection. After a refused request it first stops sending, then reads and drops what
  // the client still sends for a moment, so that the answer given before its body was read is not
  // lost to a reset.
  void close();

 private:
  ssize_t fill();

  int fd_;
  time_t read_timeout_s_;
  time_t write_timeout_s_;
  std::vector<char> buf_;
  size_t buf_off_ = 0;
  size_t buf_len_ = 0;
  bool in_body_ = false;
  uint64_t body_cap_ = 0;
  uint64_t body_read_ = 0;
  bool over_cap_ = false;
  bool closing_ = false;
};

}  // namespace tollmark::web
