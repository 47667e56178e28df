#pragma once
// What open uploads hold of the disk. Starting an upload reserves its whole declared length at
// once, so every open upload is a reservation that the caller can leave standing: the table below
// counts them per calling device (the socket address of the caller) and in total, refuses a start
// beyond the caps or beyond what the disk can give, and removes an upload that has received no
// new bytes for UPLOAD_IDLE_EXPIRY together with its reservation.
//
// The caps in total count the uploads of devices on the LAN only: the uploads started on this PC
// are one device of their own, so however many starts the LAN makes, this PC's own start meets
// only its own cap and the disk.
//
// The table is loaded from the upload records on first use (the start of the routes), and every
// open upload idle longer than the expiry is removed then, on each upload start and every
// UPLOAD_SWEEP_INTERVAL_S while the program runs. An upload's activity is the time its last new
// chunk arrived (after a restart: the write time of its record); a chunk sent again renews nothing.
//
// Lock order: an upload's own lock (UploadLocks) before the table's; the table's lock is never
// held while waiting for an upload's lock or doing file work beyond one directory scan.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

inline constexpr size_t UPLOAD_OPEN_PER_DEVICE = 8;                  // open uploads of one calling device
inline constexpr size_t UPLOAD_OPEN_TOTAL = 32;                      // open uploads of all devices
inline constexpr uint64_t UPLOAD_RESERVED_PER_DEVICE = 8589934592;   // declared bytes open per device, 8 GiB
inline constexpr uint64_t UPLOAD_RESERVED_TOTAL = 34359738368;       // declared bytes open in total, 32 GiB
inline constexpr std::chrono::seconds UPLOAD_IDLE_EXPIRY{3600};      // an open upload with no new bytes this long is removed
inline constexpr double UPLOAD_SWEEP_INTERVAL_S = 60;                 // between two sweeps of the running program

// The caps the table applies: the constants above, unless a test set smaller ones.
struct UploadLimits {
  size_t open_per_device = UPLOAD_OPEN_PER_DEVICE;
  size_t open_total = UPLOAD_OPEN_TOTAL;
  uint64_t reserved_per_device = UPLOAD_RESERVED_PER_DEVICE;
  uint64_t reserved_total = UPLOAD_RESERVED_TOTAL;
};

// A start the table refused: the status (429 for a count, 507 for bytes or the disk), the code
// for the reply and the limit it met, as a text for the caller.
struct UploadRefusal {
  int status = 0;
  std::string code;
  std::string limit;
};

class UploadReservations {
 public:
  using Clock = std::chrono::system_clock;
  using FreeBytes = std::function<std::optional<uint64_t>()>;

  explicit UploadReservations(core::App& app) : app_(app) {}
  // Replaces the clock (tests: to let uploads grow idle).
  void set_clock(std::function<Clock::time_point()> now);
  // Replaces the caps (tests: to reach the byte caps without reserving gigabytes).
  void set_limits(const UploadLimits& limits);
  // Replaces the pause between the sweeps of the running program (tests; before the routes start).
  void set_sweep_interval(double seconds);

  // Removes every open upload idle for UPLOAD_IDLE_EXPIRY or longer, except one a request is
  // working on right now; returns how many went.
  size_t sweep();

  // Starts the worker that sweeps every UPLOAD_SWEEP_INTERVAL_S until the program stops; once.
  void start_sweeper();

  // Sweeps, then books a new upload of `bytes` for `device` under `upload_id` when the caps allow
  // it and `free_bytes` (the free space now; nullopt when unknown) still holds twice the new upload
  // and what every open upload has yet to receive, and for a LAN caller the margin beside them.
  // `this_pc`: the caller is on this PC (all such callers are one device, which the caps in total
  // and the margin, kept for this PC, leave alone). The caller then
  // makes the upload and calls `release` when that fails.
  std::optional<UploadRefusal> book(const std::string& upload_id, const std::string& device, bool this_pc, uint64_t bytes,
                                    const FreeBytes& free_bytes);
  // A chunk of `new_bytes` arrived for the upload; 0 (a chunk sent again) changes nothing.
  void received(const std::string& upload_id, uint64_t new_bytes);
  // The upload is finished, deleted or could not be made: it holds no reservation any more.
  void release(const std::string& upload_id);

  // Open uploads and the declared bytes they hold (all devices).
  size_t open_count();
  uint64_t reserved_bytes();

 private:
  struct Entry {
    std::string device;
    bool this_pc = false;
    uint64_t bytes = 0;
    uint64_t received = 0;
    Clock::time_point active_at;
  };
  Clock::time_point now() const TM_REQUIRES(mu_);
  void load() TM_REQUIRES(mu_);
  bool idle(const Entry& e, Clock::time_point at) const { return at - e.active_at >= UPLOAD_IDLE_EXPIRY; }

  core::App& app_;
  util::Mutex mu_;
  bool loaded_ TM_GUARDED_BY(mu_) = false;
  std::function<Clock::time_point()> clock_ TM_GUARDED_BY(mu_);
  UploadLimits limits_ TM_GUARDED_BY(mu_);
  double sweep_interval_s_ TM_GUARDED_BY(mu_) = UPLOAD_SWEEP_INTERVAL_S;
  bool sweeping_ TM_GUARDED_BY(mu_) = false;
  std::map<std::string, Entry, std::less<>> open_ TM_GUARDED_BY(mu_);
};

// At start: every open upload idle for UPLOAD_IDLE_EXPIRY or longer goes, with what it reserved.
// Only when the data folder already holds its uploads: the first lookup of the data folder moves an
// older installation's designer data, which is left to the first designer request (the uploads it
// brings are swept when the table is loaded). Then starts the sweeps of the running program.
void sweep_uploads_at_start(core::App& app);

}  // namespace tollmark::designer
