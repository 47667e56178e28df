#pragma once
// Prints from the HMI's event records: each "Starting print of" message opens a print, which ends
// clean, stopped, by a restart of the HMI (another process id), or unknown (a new cycle or print
// began first); cycle facts (image height, ZD speed) and queue markers are carried onto the
// prints. The same rows always give the same prints. Safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hmi/event_log.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class Connection;
}

namespace tollmark::hmi {

struct CacheFacts {
  int64_t cache_bytes = 0;
  std::string cache_hash;
  std::string print_mode;
  std::string cacher_id;
};

struct PrintRecord {
  int64_t start_record_id = 0;
  int64_t cycle_record_id = 0;
  std::string start_utc;
  std::optional<double> duration_s;
  std::string isi_name;
  int64_t passes = 0;
  std::optional<double> r_speed;
  std::optional<double> image_height;
  std::optional<double> max_zd_speed;
  std::optional<std::string> stop_reason;
  std::string ended = "open";  // open, clean, stopped, restart, unknown
  int64_t queue = 0;
  int64_t pid = 0;
  std::optional<CacheFacts> cache;
};

// The columns the import writes, in order (after start_record_id).
inline constexpr const char* PRINT_COLS[] = {"cycle_record_id", "start_utc",    "duration_s", "isi_name",
                                             "passes",          "r_speed",      "image_height", "max_zd_speed",
                                             "stop_reason",     "ended",        "queue",      "pid",
                                             "cache_bytes",     "cache_hash",   "print_mode", "cacher_id"};

// `rows` in ascending record id order (not sorted here). Prints in the order of their start messages.
std::vector<PrintRecord> assemble_prints(const std::vector<EventRecord>& rows);

// The print's cache facts from the newest fitting caching message of the same process before
// `before_id` (at most 200 looked at), or nullopt. Throws core::DbError.
std::optional<CacheFacts> cache_info(core::Connection& conn, const std::string& isi_name, int64_t pid,
                                     int64_t before_id);

// The values of PRINT_COLS for the print, as a JSON array in that order.
Json print_values(const PrintRecord& p);

// True when `text` begins a print cycle.
bool is_cycle_start(const std::string& text);

}  // namespace tollmark::hmi
