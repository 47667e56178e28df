// Indexes for the job lists and the job history.
#include "db/perf_indexes.hpp"

#include "db/connection.hpp"

namespace tollmark::db {

void create_perf_indexes(Connection& conn) {
  conn.exec("CREATE INDEX IF NOT EXISTS idx_perf_jobs_timestamp ON jobs (timestamp)");
}

}  // namespace tollmark::db
