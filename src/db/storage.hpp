#pragma once
// Storage figures for the settings page: how full the program folder's drive is (with the
// percentage at which to warn), and the job count and on-disk size of the job database.
// Safe from any thread.
#include <cstdint>
#include <optional>
#include <utility>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::db {

constexpr double STORAGE_WARN_PERCENT_DEFAULT = 80;

// (total - free) / total * 100 to one decimal; nullopt for a total of 0.
std::optional<double> disk_used_percent(uintmax_t total_bytes, uintmax_t free_bytes);

// {disk_used_pct: number or null, storage_warn_percent: the setting as stored, else 80}.
Json build_storage_summary(core::App& app);

// (number of job rows, bytes of the database file and its -wal and -shm files). A missing table or
// a lock held past the busy timeout counts 0 jobs; a damaged file or a failure to open throws.
std::pair<int64_t, int64_t> history_size(core::App& app);

}  // namespace tollmark::db
