#pragma once
// What each calling device may hold of the HTTP server at once: open connections, handler
// threads and the bytes of request bodies held in memory. Each has a share per device (an address,
// or an IPv6 network: device_of) and a total;
// callers on this PC (loopback, or a socket whose two ends have the same address) have no share of
// their own to keep and find a part of each total that the LAN cannot take, so whatever one device
// opens, the operator's own requests are served. Safe from any thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "util/mutex.hpp"

namespace tollmark::web {

constexpr size_t MAX_CONNECTIONS_PER_ADDRESS = 1024;                   // open connections of one LAN address
constexpr size_t CONNECTIONS_KEPT_FOR_THIS_PC = 512;                   // of the open connections, never the LAN's
constexpr size_t MAX_HANDLER_THREADS_PER_ADDRESS = 64;                 // handler threads one LAN address holds
constexpr size_t HANDLER_THREADS_KEPT_FOR_THIS_PC = 64;                // of the handler threads, never the LAN's
constexpr uint64_t MEMORY_BODIES_BUDGET_BYTES = uint64_t{512} << 20;    // request bodies held in memory, all together
constexpr uint64_t MEMORY_BODIES_PER_ADDRESS_BYTES = uint64_t{128} << 20;  // of them, one LAN address's
constexpr uint64_t MEMORY_BODIES_KEPT_FOR_THIS_PC_BYTES = uint64_t{128} << 20;  // of the budget, never the LAN's
constexpr uint64_t FORM_FILES_PER_ADDRESS_BYTES = uint64_t{2} << 30;  // form files on disk one LAN address holds at once
constexpr uint64_t FORM_FILES_LAN_BYTES = uint64_t{8} << 30;          // form files on disk the LAN holds at once, all together
constexpr uint64_t FORM_FILES_DISK_MARGIN_BYTES = uint64_t{512} << 20;  // free space a LAN form's files must leave on the disk for this PC
constexpr uint64_t FORM_FILES_KEPT_FOR_THIS_PC_BYTES = uint64_t{500} << 20;  // beside the margin, room a LAN form leaves for this PC's forms
constexpr int HANDLER_WAIT_MS = 1000;      // a whole head waits this long for a thread, then 503
constexpr int BODY_BUDGET_WAIT_MS = 1000;  // a body waits this long for room in the budget (memory or disk), then 503
constexpr int BUSY_RETRY_AFTER_S = 2;      // the Retry-After of those 503 answers

constexpr int DEVICE_NETWORK_PREFIX_V6 = 64;  // IPv6 callers of one such network are one device

// The device a LAN caller's share is counted for: its address, an IPv6 address by its network of
// DEVICE_NETWORK_PREFIX_V6 bits ("fd00:1:2:3::/64": one machine may use many addresses of its
// network; a link-local one, which every device of the link shares the network of, by itself), an
// IPv4 address on a socket of both kinds as the IPv4 address.
std::string device_of(const std::string& address);

// True when `bytes` more that a LAN caller writes on a disk with `free_disk` bytes free leave it
// the space this PC keeps for itself: FORM_FILES_DISK_MARGIN_BYTES and
// FORM_FILES_KEPT_FOR_THIS_PC_BYTES beside `pending` (bytes counted that are yet to be written).
// The one margin of everything a LAN caller puts on the disk: form files and stored things alike.
bool leaves_disk_margin(uint64_t free_disk, uint64_t bytes, uint64_t pending = 0);

// Who calls: the plain socket address, and whether it is this PC.
struct Caller {
  std::string address;
  bool this_pc = false;
};

// True for loopback and for a socket whose peer has the address it was reached on (this PC
// calling one of its own addresses).
bool is_this_pc_socket(const std::string& remote, const std::string& local);

// The memory and disk budgets of bodies and forms, their shares, and how long a body waits for
// room: the constants above, or smaller ones where a fuzz target needs the room to run out.
struct CallerShares {
  uint64_t bodies_total = MEMORY_BODIES_BUDGET_BYTES;
  uint64_t bodies_per_address = MEMORY_BODIES_PER_ADDRESS_BYTES;
  uint64_t bodies_kept_for_this_pc = MEMORY_BODIES_KEPT_FOR_THIS_PC_BYTES;  // at most bodies_total
  uint64_t files_per_address = FORM_FILES_PER_ADDRESS_BYTES;
  uint64_t files_lan = FORM_FILES_LAN_BYTES;
  int wait_ms = BODY_BUDGET_WAIT_MS;
};

class CallerLimits {
 public:
  // `connections` and `threads` are the server's totals (the shares kept for this PC are taken
  // from them, at most half of each).
  CallerLimits(size_t connections, size_t threads, CallerShares shares = {});
  const CallerShares& shares() const { return shares_; }

  // What keeps a caller from opening another connection: nothing, its address's share, the LAN's
  // part of the total, or the total.
  enum class Room { Free, Address, Lan, All };
  Room connection_room(const Caller& c) const;
  // Counts an open connection; false (nothing counted) when the caller has no room left.
  bool open_connection(const Caller& c);
  void close_connection(const Caller& c);

  // Counts a handler thread; false when the caller may not take one now.
  bool take_thread(const Caller& c);
  void give_thread(const Caller& c);

  // Counts `bytes` more of a body held in memory, waiting up to `wait_ms` for room (less when
  // `stopping` becomes true); false, with nothing counted, when none came.
  bool reserve_body(const Caller& c, uint64_t bytes, int wait_ms, const std::atomic<bool>* stopping = nullptr);
  void release_body(const Caller& c, uint64_t bytes);
  uint64_t body_bytes() const;  // held now, by everyone

  // The files of multipart forms on disk (in the temp folder until their request ends), counted
  // like the bodies in memory, per LAN address and for the LAN together; this PC's are counted
  // apart, find no share of their own and no margin (they go on until the disk refuses a write).
  // Free: `bytes` more are counted for `c`. Margin (a LAN caller; nothing counted, no wait):
  // `free_disk` (the free space now; nullopt when unknown) would keep less than
  // FORM_FILES_DISK_MARGIN_BYTES and FORM_FILES_KEPT_FOR_THIS_PC_BYTES beside them and what the
  // counted forms have yet to write. Busy: no room came in the caller's share within `wait_ms`.
  enum class DiskRoom { Free, Busy, Margin };
  DiskRoom reserve_disk(const Caller& c, uint64_t bytes, std::optional<uint64_t> free_disk, int wait_ms,
                        const std::atomic<bool>* stopping = nullptr);
  // `bytes` of what `c` counted are now written.
  void disk_written(const Caller& c, uint64_t bytes);
  // Gives back `bytes` counted for `c`, of which `unwritten` were never written.
  void release_disk(const Caller& c, uint64_t bytes, uint64_t unwritten);
  uint64_t disk_bytes() const;  // counted now, by everyone

 private:
  struct Held {
    size_t connections = 0;
    size_t threads = 0;
    uint64_t body_bytes = 0;
    uint64_t disk_bytes = 0;
    uint64_t disk_unwritten = 0;  // of disk_bytes, not yet written
    bool empty() const { return connections == 0 && threads == 0 && body_bytes == 0 && disk_bytes == 0; }
  };
  Room connection_room_locked(const Caller& c) const TM_REQUIRES(mu_);
  bool body_fits_locked(const Caller& c, uint64_t bytes) const TM_REQUIRES(mu_);
  bool disk_fits_locked(const Caller& c, uint64_t bytes) const TM_REQUIRES(mu_);
  // Waits up to `wait_ms` (less when `stopping`) until `bytes` more fit in memory (or on disk);
  // false when they never did.
  bool wait_for_room_locked(util::MutexLock& lk, const Caller& c, uint64_t bytes, bool disk, int wait_ms,
                            const std::atomic<bool>* stopping) TM_REQUIRES(mu_);
  void forget_if_empty_locked(const std::string& address) TM_REQUIRES(mu_);

  const CallerShares shares_;
  const size_t connections_;
  const size_t lan_connections_;
  const size_t threads_;
  const size_t lan_threads_;
  mutable util::Mutex mu_;
  std::condition_variable body_room_;
  std::map<std::string, Held> lan_ TM_GUARDED_BY(mu_);  // LAN callers by device
  Held this_pc_ TM_GUARDED_BY(mu_);
  Held lan_total_ TM_GUARDED_BY(mu_);
};

}  // namespace tollmark::web
