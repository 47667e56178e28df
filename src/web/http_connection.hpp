#pragma once
// One accepted connection's socket as the transport reads and writes it. The read buffer lives as
// long as the connection, so requests that a client pipelines (writes back to back before reading
// the answers) stay in it and are served in order. A body and a reply keep a pace (PaceFloor):
// once the time the connection spent waiting on the peer passes a grace (once per connection, not
// per request), the bytes the peer moved over the last stretch of that time must keep up a
// minimum rate, so a peer that trickles, however fast it began, holds the connection's thread for
// a bounded time. A reply's bytes count when the peer has taken them (the socket's send queue
// shrank), not when they were handed to the socket: a slow but steady reader keeps its reply
// however long the system's send buffer takes to signal room. Every wait also ends when the
// server stops. Used from the connection's own thread only.
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollmark::web {

// The least pace of a transfer: once the connection has spent `grace_ms` waiting on the peer, at
// least `min_bytes_per_s` over the last `window_ms` of the time waited (a sliding window; time
// spent on our side does not count).
struct PaceFloor {
  int grace_ms;
  uint64_t min_bytes_per_s;
  int window_ms;
};
constexpr int PACE_WINDOW_MAX_MS = 30000;  // the longest window of a pace
constexpr int PACE_SLOT_MS = 250;          // the windows' steps
// A request body (408 below it): its bytes count as they are read.
constexpr PaceFloor BODY_PACE{5000, 1024, 10000};
// A reply the client takes (the connection ends below it). Its bytes count as the reader's system
// acknowledges them, which a reader whose receive buffer is full does only once it has read most
// of it, in rounds: with the system's default receive buffer (128 KiB) 95-128 KiB at a time, every
// 31 s at 4 KiB/s, every 47 s at 2 KiB/s. So a reply is judged at its last round: the window ends
// where the reader last took bytes, and the time since then is bounded by WRITE_TIMEOUT_MS alone.
constexpr PaceFloor REPLY_PACE{5000, 1024, PACE_WINDOW_MAX_MS};
// A send waits this long at most with nothing taken by the peer: a round of a reader with the
// system's default buffers just above the reply's floor, and a reader at half the floor is cut
// before its next round.
constexpr int WRITE_TIMEOUT_MS = 90000;
constexpr size_t BODY_READ_FIRST_BYTES = 4096;  // a body's first read; each read that fills its room doubles the next
// After a refused request, close() reads and drops what the client still sends for up to this
// long: a client that writes its whole body before reading the answer (as many programs do) then
// gets the answer instead of a reset.
constexpr int LINGER_MS = 2000;

// The caller's end of a connection as the accept gave it: the address text (IPv4 or IPv6) and the
// port; an empty address when it is unknown.
struct PeerAddress {
  std::string ip;
  int port = 0;
};

class HttpConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // `peer` is kept for the connection's whole life: once the caller has gone the system no longer
  // tells it.
  HttpConnection(int fd, PeerAddress peer);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Waits up to `idle_ms` for the first byte of a next request; false when the peer closed, the
  // time ran out or `stopping` became true.
  bool wait_for_request(const std::atomic<bool>& stopping, int idle_ms);

  // From here on every wait for bytes (of a head or a body) or for room to send also ends as soon
  // as `*stopping` is true.
  void watch_stop(const std::atomic<bool>* stopping) { stopping_ = stopping; }
  bool stop_seen() const { return stopping_ && stopping_->load(); }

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
  // How a wait for body bytes ended.
  enum class Read { Ok, Closed, TimedOut, TooSlow, Stopped };
  // Reads body bytes behind the unread ones: one read of at most `max_bytes`, starting at
  // BODY_READ_FIRST_BYTES and growing with what arrives, waiting up to `gap_ms` for a byte and
  // no longer than the pace begun with begin_pace() allows (a wait past a short pause gives the
  // buffer back first).
  Read read_body_bytes(int gap_ms, size_t max_bytes);
  // Starts counting a transfer against `floor` (a body before its first byte, a reply before its
  // head). Until then, and after end_pace(), only the gap time-outs apply. The grace and the
  // window go on from the connection's earlier transfers.
  void begin_pace(PaceFloor floor);
  void end_pace() { paced_ = false; }
  // False: sends never wait for room (the head reader's own short answers on a socket it shares).
  void set_may_wait(bool may) { may_wait_ = may; }

  // Reads more bytes behind the unread ones, waiting up to `timeout_ms`; false when the peer
  // closed or nothing came in time. `room` is how much one read may take at most (bodies read in
  // larger pieces than heads; the buffer shrinks back between requests).
  bool read_more(int timeout_ms, size_t room = 0);
  // For a read done outside: room for up to `want` bytes behind the unread ones (the buffer grows
  // as needed), then commit() the bytes that came.
  char* read_space(size_t want);
  void commit(size_t n) { len_ += n; }
  // Keeps only the unread bytes, in a buffer of their size (an idle connection keeps no buffer, a
  // waiting one no more than the start of its next request).
  void release_buffer();

  // Sends everything, each wait for room limited to WRITE_TIMEOUT_MS without the peer taking a
  // byte and to the pace; false when the peer is gone, too slow, or the server stops.
  bool send_all(std::string_view data);
  bool send_all(std::string_view a, std::string_view b);

  // Ends the connection. With `drain`, when the request's body was left unread, it first stops
  // sending, then reads and drops what the client still sends for a moment (LINGER_MS at most,
  // less when the server stops), so that an answer given before its body was read is not lost to
  // a reset.
  void close(bool drain);

  // True when the peer has closed its side or reset the connection, looked at without waiting and
  // without taking a byte; a peer that sent more (its next request) is not taken for gone.
  bool peer_left() const;

  int fd() const { return fd_; }
  const std::string& remote_ip() const { return peer_.ip; }
  int remote_port() const { return peer_.port; }
  // This end's address, asked of the socket once.
  const std::string& local_ip() const {
    if (!local_ip_) local_ip_ = local_ip_of(fd_);
    return *local_ip_;
  }
  // The address an accept (or getpeername) filled in; empty for any kind but IPv4 and IPv6.
  static PeerAddress peer_of(const sockaddr_storage& addr);
  static std::string local_ip_of(int fd);
  // Bytes sent on the connection so far.
  uint64_t bytes_sent() const { return sent_; }
  // What the read buffer holds of memory now.
  size_t buffer_bytes() const { return buf_.capacity(); }
  // What it holds at most once the next read_body_bytes(…, `max_bytes`) is done.
  size_t buffer_bytes_after_body_read(size_t max_bytes) const {
    return std::max(buf_.capacity(), len_ - off_ + std::max<size_t>(1, std::min(max_bytes, body_read_bytes_)));
  }

 private:
  bool wait_readable(int timeout_ms);
  // Waits up to `gap_ms` for `events`, within the pace and the stop. Waiting for room to send, the
  // gap begins again whenever the peer takes bytes, and the pace is judged up to when it last did.
  Read wait_paced(short events, int gap_ms);
  // Counts `n` bytes the peer moved at the present time waited.
  void count_moved(uint64_t n);
  // Counts what the peer took of the bytes sent since the last look; how many that was.
  uint64_t count_taken();
  // Empties the slots that the time waited has passed since the last bytes.
  void advance_window();
  // The slots a window of `window_ms` spans, the present one included.
  static int64_t window_slots(int window_ms);
  // The bytes the peer moved over the last `window_ms` of the time waited.
  uint64_t window_bytes(int window_ms);

  static constexpr size_t PACE_SLOTS = PACE_WINDOW_MAX_MS / PACE_SLOT_MS;
  int fd_;
  const PeerAddress peer_;
  mutable std::optional<std::string> local_ip_;  // asked once
  const std::atomic<bool>* stopping_ = nullptr;
  bool may_wait_ = true;
  bool paced_ = false;
  PaceFloor pace_{0, 1, PACE_SLOT_MS};
  Clock::duration waited_{};  // waiting on the peer, in every paced transfer of the connection
  std::array<uint64_t, PACE_SLOTS> window_{};  // bytes the peer moved, by slot of the time waited
  int64_t window_slot_ = 0;   // the slot of `window_` the present time waited falls in
  uint64_t taken_ = 0;        // bytes sent that the peer has taken
  int64_t taken_at_ms_ = 0;   // the time waited when the peer last took bytes
  uint64_t sent_ = 0;
  size_t body_read_bytes_ = BODY_READ_FIRST_BYTES;
  std::vector<char> buf_;
  size_t off_ = 0;
  size_t len_ = 0;
};

}  // namespace tollmark::web
