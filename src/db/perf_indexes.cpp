// Indexes for the job lists, the job history and the print summaries.
#include "db/perf_indexes.hpp"

#include <exception>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/schema.hpp"
#include "util/log.hpp"

namespace tollmark::db {

void create_perf_indexes(core::Connection& conn) {
  // Job lists: newest first under the list filters.
  conn.exec("CREATE INDEX IF NOT EXISTS idx_perf_jobs_timestamp ON jobs (timestamp)");
  // Job history: its scan reads five narrow columns of every submitted job newest first; this
  // index holds them all, so the scan never visits the wide rows.
  conn.exec(
      "CREATE INDEX IF NOT EXISTS idx_perf_jobs_adopted ON jobs "
      "(adopted, timestamp, category, filename, printer, removed_at, id)");
  // Pipeline summaries of many jobs at once (the CSV export): the role and status of each job's
  // artifact records, read without visiting the records.
  conn.exec("CREATE INDEX IF NOT EXISTS idx_perf_job_artifacts_status ON job_artifacts (job_id, role, status)");
  // Print summaries: the prints of the listed jobs, and which jobs have prints at all.
  conn.exec("CREATE INDEX IF NOT EXISTS idx_perf_hmi_prints_job ON hmi_prints (job_id)");
}

void ensure_perf_indexes(core::App& app) {
  auto flag = app.service<PerfIndexesDone>();
  if (flag->done.exchange(true)) return;
  try {
    core::Connection conn = get_db(app);
    core::Transaction tx(conn);
    create_perf_indexes(conn);
    tx.commit();
  } catch (const std::exception& e) {
    log::warning(std::string("Job list indexes not created: ") + e.what());
  }
}

}  // namespace tollmark::db
