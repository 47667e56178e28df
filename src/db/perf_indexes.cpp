// Indexes for the job lists and the job history.
#include "db/perf_indexes.hpp"

#include "db/connection.hpp"

namespace tollmark::db {

void create_perf_indexes(Connection& conn) {
  // Job lists: newest first under the list filters.
  conn.exec("CREATE INDEX IF NOT EXISTS idx_perf_jobs_timestamp ON jobs (timestamp)");
  // Job history: its scan reads five narrow columns of every submitted job newest first; this
  // index holds them all, so the scan never visits the wide rows.
  conn.exec(
      "CREATE INDEX IF NOT EXISTS idx_perf_jobs_adopted ON jobs "
      "(adopted, timestamp, category, filename, printer, removed_at, id)");
}

}  // namespace tollmark::db
