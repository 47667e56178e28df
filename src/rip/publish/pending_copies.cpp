/*
 * Keeps the count of pending copies current without reading the whole table at each call. When
 * watched rows have changed, tallies lets one caller at a time copy the kept state, has catch_up
 * replace the touched jobs' rows or read_rows read them all, then counts and stores the copy. A
 * stored state is not altered afterwards, so readers can hold it without a lock. Where both
 * mutexes are held, update_mu_ is taken before mu_.
 */
#include "rip/publish/pending_copies.hpp"

#include <set>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/row_changes.hpp"
#include "rip/publish/pipeline_constants.hpp"
#include "util/json.hpp"

namespace tollmark::rip {

namespace {

// The tables the pending copies are read from: the copies and the ripped files they wait for, the
// jobs (removed or not, their part), and the queue's start.
constexpr const char* PENDING_TABLES[] = {"jobs", "job_artifacts", "db_meta"};

// jobs is the number of ids the caller binds: 3 adds an IN list of three placeholders, while 0
// adds no condition and selects the copies of all jobs.
std::string pending_sql(size_t jobs) {
  std::string sql =
      "SELECT a.job_id, a.status, j.category AS job_category FROM job_artifacts a JOIN jobs j ON j.id = a.job_id "
      "WHERE a.role = 'hmi_copy' AND a.status NOT IN ('copied', 'source_missing') AND "
      "COALESCE(j.removed_at, '') = '' AND " +
      std::string(PUBLISH_QUEUE_SCOPE_SQL) + " AND " + std::string(PUBLISH_QUEUE_ARRIVED_SQL);
  if (jobs) sql += " AND a.job_id IN (" + core::placeholders(jobs) + ")";
  return sql;
}

}  // namespace

PendingCopies::PendingCopies(core::App& app) : app_(app) {
  for (const char* table : PENDING_TABLES) core::watch_row_changes(table);
}

std::map<std::string, std::vector<PendingCopies::Row>> PendingCopies::read_rows(core::Connection& conn,
                                                                              const std::vector<std::string>* jobs) {
  std::map<std::string, std::vector<Row>> out;
  const auto add = [&](const std::vector<Json>& rows) {
    for (const auto& r : rows)
      out[util::get_text(r, "job_id")].push_back(Row{util::get_text(r, "job_category"), util::get_text(r, "status") == "failed"});
  };
  if (!jobs) {
    add(conn.query(pending_sql(0)));
    return out;
  }
  for (const auto& chunk : core::chunked(*jobs))
    add(conn.query(pending_sql(chunk.size()), std::vector<core::Value>(chunk.begin(), chunk.end())));
  return out;
}

bool PendingCopies::catch_up(core::Connection& conn, Kept& kept, uint64_t position) {
  const auto changes = core::changes_since(kept.file, kept.position, position);
  // The queue's start in db_meta decides which copies count for all jobs, so a change there cannot
  // be narrowed to a few of them.
  if (!changes || changes->of("db_meta")) return false;
  std::set<std::string> ids;
  // The jobs of the changed rows; a row no longer there cannot be told.
  const auto read = [&](const std::vector<int64_t>& rowids, const std::string& select) {
    return core::texts_of_rows(conn, rowids, select, ids);
  };
  if (const auto* rows = changes->of("jobs"); rows && !read(*rows, "SELECT id FROM jobs WHERE rowid")) return false;
  if (const auto* rows = changes->of("job_artifacts");
      rows && !read(*rows, "SELECT job_id FROM job_artifacts WHERE rowid"))
    return false;
  if (ids.empty()) return true;
  const std::vector<std::string> jobs(ids.begin(), ids.end());
  auto fresh = read_rows(conn, &jobs);
  // A job with no pending copies left has no entry in fresh, so its old rows must go first or they
  // would still be counted.
  for (const auto& id : jobs) kept.by_job.erase(id);
  for (auto& [id, rows] : fresh) kept.by_job[id] = std::move(rows);
  return true;
}

std::shared_ptr<const PendingCopies::Tallies> PendingCopies::count(const Kept& kept) {
  auto out = std::make_shared<Tallies>();
  for (const auto& [job, rows] : kept.by_job)
    for (const auto& row : rows) (row.failed ? (*out)[row.category].failed : (*out)[row.category].waiting)++;
  return out;
}

std::shared_ptr<const PendingCopies::Tallies> PendingCopies::tallies() {
  core::Connection conn = app_.db.connect();
  const std::string file = conn.file_name();
  std::shared_ptr<const Kept> kept;
  // Captures kept by reference, so the check after the second load sees the state loaded there.
  const auto is_current = [&](uint64_t position) {
    return kept && kept->file == file && kept->position == position;
  };
  {
    util::MutexLock lk(mu_);
    kept = kept_;
  }
  const auto now = std::chrono::steady_clock::now();
  if (is_current(core::row_change_position())) {
    if (now - kept->read_at <= PENDING_COPIES_MAX_AGE) return kept->tallies;
    // Only its age ran out: another caller reading the table again gives these meanwhile.
    if (!update_mu_.try_lock()) return kept->tallies;
    // The lock was only a probe for a caller at work. It is taken again below, where the state is
    // checked anew because another caller may get there first.
    update_mu_.unlock();
  }
  // A caller that saw changed rows waits here instead of taking the outdated tallies.
  util::MutexLock turn(update_mu_);
  {
    util::MutexLock lk(mu_);
    kept = kept_;
  }
  // Taken before the rows are read: a commit journaled later is read at the next call.
  const uint64_t position = core::row_change_position();
  // now dates from before the wait, so a state read meanwhile can have a negative age, which
  // passes.
  if (is_current(position) && now - kept->read_at <= PENDING_COPIES_MAX_AGE) return kept->tallies;
  auto next = std::make_shared<Kept>();
  bool whole = !kept || kept->file != file || now - kept->read_at > PENDING_COPIES_MAX_AGE;
  if (!whole) {
    *next = *kept;
    whole = !catch_up(conn, *next, position);
  }
  if (whole) {
    next->by_job = read_rows(conn, nullptr);
    // Catching up keeps the older read_at and so does not put off the next whole reading: read at
    // 0 s and caught up at 1.5 s, the rows are all read again by a call at 2.1 s.
    next->read_at = now;
  }
  next->file = file;
  next->position = position;
  next->tallies = count(*next);
  // A throw before this point leaves the earlier state in place.
  util::MutexLock lk(mu_);
  kept_ = next;
  return next->tallies;
}

}  // namespace tollmark::rip
