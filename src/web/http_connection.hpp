#pragma once
// One accepted connection's socket as the transport reads and writes it. The read buffer lives as
// long as the connection, so requests that a client pipelines (writes back to back before reading
// the answers) stay in it and are served in order. Used from the connection's own thread only.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tollmark::web {

class HttpConnection {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HttpConnection(int fd);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Waits up to `idle_ms` for the first byte of a next request; false when the peer closed, the
  // time ran out or `stopping` became true.
  bool wait_for_request(const std::atomic<bool>& stopping, int idle_ms);

  // From here on every wait for bytes (of a head or a body) also ends as soon as `*stopping` is true.
  void watch_stop(const std::atomic<bool>* stopping) { stopping_ = stopping; }

  enum class Head { Whole, TooLarge, TimedOut, Closed, Partial };
  // Reads until the buffer holds a whole request head (up to its empty line), at most `max_bytes`
  // of it, before `deadline`. Empty lines before a request line are dropped. On Whole, `head_size`
  // is the head's length at the front of unread().
  Head read_head(size_t max_bytes, Clock::time_point deadline, size_t& head_size);
  // Looks whether the buffer holds a whole head without reading: Whole (with `head_size`),
  // TooLarge, or Partial. `searched` is how much of unread() an earlier look went through (0 at
  // first); it is kept between looks so that a head that comes a byte at a time is searched once.
  Head find_head(size_t max_bytes, size_t& head_size, size_t& searched);

  // Bytes read but not yet taken; consume() takes the first `n` of them.
  std::string_view unread() const { return {buf_.data() + off_, len_ - off_}; }
  void consume(size_t n) { off_ += n; }
  // Reads more bytes behind the unread ones, waiting up to `timeout_ms`; false when the peer
  // closed or nothing came in time. `room` is how much one read may take at most (bodies read in
  // larger pieces than heads; the buffer shrinks back between requests).
  bool read_more(int timeout_ms, size_t room = 0);
  // For a read done outside: room for up to `want` bytes behind the unread ones (the buffer grows
  // as needed), then commit() the bytes that came.
  char* read_space(size_t want);
  void commit(size_t n) { len_ += n; }
  // Frees the buffer when nothing in it is unread (an idle connection keeps no buffer).
  void release_buffer();

  // Sends everything, each wait for room limited to the write time-out; false when the peer is gone.
  bool send_all(std::string_view data);
  bool send_all(std::string_view a, std::string_view b);

  // Ends the connection. With `drain`, when the request's body was left unread, it first stops
  // sending, then reads and drops what the client still sends for a moment, so that an answer
  // given before its body was read is not lost to a reset.
  void close(bool drain);

  int fd() const { return fd_; }
  std::string remote_ip() const;
  int remote_port() const;
  std::string local_ip() const;

 private:
  bool wait_readable(int timeout_ms);

  int fd_;
  const std::atomic<bool>* stopping_ = nullptr;
  std::vector<char> buf_;
  size_t off_ = 0;
  size_t len_ = 0;
};

}  // namespace tollmark::web
