// Disk use and database size.
#include "db/storage.hpp"

#include <cmath>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::db {

// The subtraction is done in double, so a free figure above the total gives a negative percentage
// instead of an unsigned wrap-around. For example, 1000 total with 333 free gives 66.7.
std::optional<double> disk_used_percent(uintmax_t total_bytes, uintmax_t free_bytes) {
  if (total_bytes == 0) return std::nullopt;
  double pct = (static_cast<double>(total_bytes) - static_cast<double>(free_bytes)) /
               static_cast<double>(total_bytes) * 100.0;
  return std::round(pct * 10.0) / 10.0;
}

Json build_storage_summary(core::App& app) {
  Json used = nullptr;
  platform::SpaceInfo space;
  // A false result means success here; on an error the figure stays null in the reply.
  if (!app.files().free_space(app.paths.base_dir, space))
    if (auto pct = disk_used_percent(space.capacity, space.free)) used = *pct;
  return Json{{"disk_used_pct", used},
              {"storage_warn_percent", app.settings.get("storage_warn_percent", STORAGE_WARN_PERCENT_DEFAULT)}};
}

std::pair<int64_t, int64_t> history_size(core::App& app) {
  int64_t jobs = 0;
  {
    // The inner block closes this connection before the file sizes are measured below.
    core::Connection conn = get_db(app);
    try {
      auto v = conn.scalar("SELECT COUNT(*) FROM jobs");
      if (v && v->is_number_integer()) jobs = v->get<int64_t>();
    } catch (const core::DbError& e) {
      if (e.corrupt()) throw;
      jobs = 0;
    }
  }
  int64_t bytes = 0;
  const std::string base = app.db.path().string();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // A file whose size cannot be had, such as an absent -wal, adds nothing to the sum.
    if (const auto size = platform::file_size(app.files(), base + suffix)) bytes += static_cast<int64_t>(*size);
  }
  return {jobs, bytes};
}

}  // namespace tollmark::db
