/*
 * Serves the jobs table's column names from a small mutex-guarded list keyed by database path and
 * schema version, and reads them directly when there is no usable version.
 */
#include "parts/jobs_columns.hpp"

#include <algorithm>

#include "core/connection.hpp"

namespace tollmark::parts {

std::vector<std::string> JobsColumns::of(core::Connection& conn) {
  if (conn.in_transaction()) return conn.table_columns("jobs");
  const auto v = conn.scalar("PRAGMA schema_version");
  if (!v || !v->is_number_integer()) return conn.table_columns("jobs");
  const int64_t schema = v->get<int64_t>();
  const std::string db = conn.path().string();
  {
    util::MutexLock lk(mu_);
    for (const auto& k : kept_)
      if (k.db == db && k.schema == schema) return k.columns;
  }
  // The lock is released during this read, so two threads may read at once; the erase below still
  // leaves one entry per path.
  std::vector<std::string> columns = conn.table_columns("jobs");
  util::MutexLock lk(mu_);
  std::erase_if(kept_, [&db](const Kept& k) { return k.db == db; });
  // A path being refreshed was just removed and returns at the back, so "oldest" means least
  // recently read from the database, not least recently asked for.
  if (kept_.size() >= JOBS_COLUMNS_KEPT_MAX) kept_.erase(kept_.begin());
  kept_.push_back({db, schema, columns});
  return columns;
}

size_t JobsColumns::kept() {
  util::MutexLock lk(mu_);
  return kept_.size();
}

}  // namespace tollmark::parts
