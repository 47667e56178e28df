// Artifact records as the job list writes them, and the short-lived cache in front of them.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "core/row_changes.hpp"
#include "db/artifact_reads.hpp"
#include "db/artifacts.hpp"
#include "db/row_reader.hpp"
#include "db/schema.hpp"
#include "util/mutex.hpp"

namespace tollmark::db {

namespace {

// The records of a job change only through a commit of this process, and the journal of changed
// rows (core/row_changes.hpp) tells which rows of job_artifacts each commit changed: a commit
// drops the kept records of the jobs whose rows it changed (the jobs of the rows before and after
// it, so a deleted or moved record counts for the job it left as well), and the others stay. When
// the journal cannot tell, or the table's layout changed, every kept record goes. (No writer moves
// a record to another job; one moved twice between two readings, into a kept job and out again,
// would leave that middle job's records unseen.) The age limit bounds what a change made by
// another program to the file could leave unseen; the size limits bound the memory.
constexpr const char* ARTIFACTS_TABLE = "job_artifacts";
constexpr size_t RENDERED_CACHE_MAX_JOBS = 4000;
constexpr size_t RENDERED_CACHE_MAX_ROWS = 64000;  // records kept, over all jobs

using Clock = std::chrono::steady_clock;

// The job id of a row as db_get_artifacts_for_jobs keys it (util::get_text of the job_id member).
std::string job_key(const core::Statement& st, int col) {
  if (col < 0) return {};
  if (st.column_type(col) == core::ColumnType::Text) return st.get_text(col);
  Json row = Json::object();
  row["job_id"] = st.get_json(col);
  return util::get_text(row, "job_id");
}

// Where the columns a brief record and its job key come from lie in an artifact statement.
struct BriefColumns {
  int job = -1, role = -1, status = -1, error = -1;
  BriefColumns(const core::Statement& st, int columns) {
    for (int c = 0; c < columns; ++c) {
      const std::string name = st.column_name(c);
      if (name == "job_id") job = c;
      if (name == "role") role = c;
      if (name == "status") status = c;
      if (name == "error") error = c;
    }
  }
  Json brief(const core::Statement& st) const {
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(3);
    for (auto [name, col] : {std::pair{"role", role}, {"status", status}, {"error", error}})
      if (col >= 0) out[name] = st.get_json(col);
    return out;
  }
};

// A job's rendered records and the rowids they were read from.
struct ReadJob {
  RenderedArtifacts records;
  std::vector<int64_t> rows;
};

// Reads the rendered records of `ids` (distinct) from the database.
std::map<std::string, ReadJob> read_rendered(core::Connection& conn, const std::vector<std::string>& ids) {
  std::map<std::string, ReadJob> out;
  for (const auto& chunk : core::chunked(ids)) {
    auto st = artifacts_of_jobs_statement(conn, chunk, true);
    // The columns are told after the first step: a kept statement prepared before a change of the
    // table's layout is prepared again by it.
    std::optional<RowReader> reader;
    std::optional<BriefColumns> cols;
    int rowid = 0;
    while (st.step()) {
      if (!reader) {
        rowid = st.column_count() - 1;  // after the record's own columns
        reader.emplace(st, rowid);
        cols.emplace(st, rowid);
      }
      auto [it, fresh] = out.try_emplace(job_key(st, cols->job));
      RenderedArtifacts& r = it->second.records;
      if (fresh) r.text.clear();
      r.text += fresh ? "[" : ", ";
      reader->append_text(st, r.text);
      r.brief.push_back(cols->brief(st));
      it->second.rows.push_back(st.get_int64(rowid));
    }
  }
  for (auto& [id, r] : out) r.records.text += "]";
  return out;
}

// What a reading is made under: the commits counted and the journal's position, both taken before
// it reads.
struct Stamp {
  uint64_t commits = 0;
  uint64_t position = 0;
  Clock::time_point at;
};

// A job's kept records; nullopt for a job without records.
struct KeptJob {
  std::optional<RenderedArtifacts> records;
  std::vector<int64_t> rows;
  Clock::time_point read_at;
};

// Rendered records per job id of one database file, current as of commit_count() `commits` and
// the journal's position `position`.
struct RenderedCache {
  RenderedCache() { core::watch_row_changes(ARTIFACTS_TABLE); }

  util::Mutex mu;
  std::string path TM_GUARDED_BY(mu);
  std::string file TM_GUARDED_BY(mu);  // as the journal names it
  uint64_t commits TM_GUARDED_BY(mu) = 0;
  uint64_t position TM_GUARDED_BY(mu) = 0;
  int64_t schema TM_GUARDED_BY(mu) = -1;  // PRAGMA schema_version
  std::unordered_map<std::string, KeptJob> jobs TM_GUARDED_BY(mu);
  // The job of each kept rowid (its key in `jobs`, whose nodes stay put until erased).
  std::unordered_map<int64_t, const std::string*> owners TM_GUARDED_BY(mu);
  RenderedArtifactsCounts counts TM_GUARDED_BY(mu);

  // Whether the kept records are those of `path` as of `now`.
  bool current(const std::string& p, const Stamp& now) const TM_REQUIRES(mu) {
    return path == p && commits == now.commits && position == now.position;
  }
  void clear() TM_REQUIRES(mu) {
    if (!jobs.empty()) ++counts.cleared;
    jobs.clear();
    owners.clear();
  }
  void drop(std::unordered_map<std::string, KeptJob>::iterator it) TM_REQUIRES(mu) {
    for (int64_t row : it->second.rows)
      if (auto o = owners.find(row); o != owners.end() && o->second == &it->first) owners.erase(o);
    jobs.erase(it);
  }
  void drop(const std::string& id) TM_REQUIRES(mu) {
    if (auto it = jobs.find(id); it != jobs.end()) {
      drop(it);
      ++counts.dropped;
    }
  }
  void put(const std::string& id, KeptJob kept) TM_REQUIRES(mu) {
    if (auto it = jobs.find(id); it != jobs.end()) drop(it);
    auto [it, fresh] = jobs.emplace(id, std::move(kept));
    (void)fresh;
    for (int64_t row : it->second.rows) owners[row] = &it->first;
  }
  // Room for `jobs_more` jobs of `rows_more` records: the records past their age go first, then all.
  void make_room(size_t jobs_more, size_t rows_more, Clock::time_point now) TM_REQUIRES(mu) {
    const auto fits = [&]() TM_REQUIRES(mu) {
      return jobs.size() + jobs_more <= RENDERED_CACHE_MAX_JOBS && owners.size() + rows_more <= RENDERED_CACHE_MAX_ROWS;
    };
    if (fits()) return;
    for (auto it = jobs.begin(); it != jobs.end();) {
      auto next = std::next(it);
      if (now - it->second.read_at > RENDERED_ARTIFACTS_MAX_AGE) drop(it);
      it = next;
    }
    if (!fits()) clear();
  }
};

RenderedCache& rendered_cache() {
  static RenderedCache cache;
  return cache;
}

int64_t schema_version(core::Connection& conn) {
  const auto v = conn.scalar("PRAGMA schema_version");
  return v && v->is_number_integer() ? v->get<int64_t>() : -1;
}

// What commits journaled after `since`, up to `until`, changed in job_artifacts of `file`: the
// rowids, and the jobs those rows belong to now (a row no longer there has none); nullopt when the
// journal cannot tell.
struct ChangedRecords {
  std::vector<int64_t> rows;
  std::set<std::string> jobs;
};
std::optional<ChangedRecords> changed_records(core::Connection& conn, const std::string& file, uint64_t since,
                                              uint64_t until) {
  const auto changes = core::changes_since(file, since, until);
  if (!changes) return std::nullopt;
  ChangedRecords out;
  const auto* rows = changes->of(ARTIFACTS_TABLE);
  if (!rows) return out;
  out.rows = *rows;
  for (const auto& chunk : core::chunked(*rows)) {
    auto st = conn.prepare("SELECT job_id FROM job_artifacts WHERE rowid IN (" + core::placeholders(chunk.size()) + ")");
    st.bind_all(std::vector<core::Value>(chunk.begin(), chunk.end()));
    while (st.step()) out.jobs.insert(job_key(st, 0));
  }
  return out;
}

// Brings the cache to `now` for the database of `conn`: the records of the jobs that the commits
// since its last stamp changed go (all of them when that cannot be told, or for another file).
void bring_up_to_date(RenderedCache& cache, core::Connection& conn, const std::string& path, const Stamp& now) {
  std::string kept_path;
  uint64_t kept_commits = 0, kept_position = 0;
  int64_t kept_schema = -1;
  bool empty = true;
  {
    util::MutexLock lk(cache.mu);
    if (cache.current(path, now)) return;
    kept_path = cache.path;
    kept_commits = cache.commits;
    kept_position = cache.position;
    kept_schema = cache.schema;
    empty = cache.jobs.empty() || cache.path != path;
  }
  const std::string file = conn.file_name();
  const int64_t schema = schema_version(conn);
  std::optional<ChangedRecords> changed;
  if (!empty && schema == kept_schema && kept_position <= now.position)
    changed = changed_records(conn, file, kept_position, now.position);

  util::MutexLock lk(cache.mu);
  // Another request moved it meanwhile: the stamp it took is as good as this one.
  if (cache.path != kept_path || cache.commits != kept_commits || cache.position != kept_position) return;
  if (!changed) {
    cache.clear();
  } else {
    for (int64_t row : changed->rows)
      if (auto o = cache.owners.find(row); o != cache.owners.end()) changed->jobs.insert(*o->second);
    for (const auto& id : changed->jobs) cache.drop(id);
  }
  cache.path = path;
  cache.file = file;
  cache.commits = now.commits;
  cache.position = now.position;
  cache.schema = schema;
}

}  // namespace

std::map<std::string, RenderedArtifacts> db_get_rendered_artifacts_for_jobs(core::Connection& conn,
                                                                          const std::vector<std::string>& job_ids) {
  const std::vector<std::string> ids = distinct_job_ids(job_ids);
  std::map<std::string, RenderedArtifacts> out;
  // Inside a transaction the connection may see its own changes, which a rollback would undo
  // without a commit: such reads neither use nor fill the cache.
  if (conn.in_transaction()) {
    for (auto& [id, r] : read_rendered(conn, ids)) out.emplace(id, std::move(r.records));
    return out;
  }

  const std::string path = conn.path().string();
  Stamp now;
  now.commits = core::commit_count();
  now.position = core::row_change_position();
  now.at = Clock::now();
  RenderedCache& cache = rendered_cache();
  bring_up_to_date(cache, conn, path, now);
  std::vector<std::string> missing;
  {
    util::MutexLock lk(cache.mu);
    const bool current = cache.current(path, now);
    for (const auto& id : ids) {
      auto it = current ? cache.jobs.find(id) : cache.jobs.end();
      if (it == cache.jobs.end() || now.at - it->second.read_at > RENDERED_ARTIFACTS_MAX_AGE) {
        missing.push_back(id);
        continue;
      }
      if (it->second.records) out.emplace(id, *it->second.records);
    }
    cache.counts.kept += ids.size() - missing.size();
    cache.counts.read += missing.size();
  }
  if (missing.empty()) return out;

  std::map<std::string, ReadJob> read = read_rendered(conn, missing);
  {
    util::MutexLock lk(cache.mu);
    // Kept only when no commit began or ended while reading, and the cache is still this one.
    size_t rows = 0;
    for (const auto& [id, r] : read) rows += r.rows.size();
    if (core::commit_count() == now.commits && cache.current(path, now) && missing.size() <= RENDERED_CACHE_MAX_JOBS &&
        rows <= RENDERED_CACHE_MAX_ROWS) {
      cache.make_room(missing.size(), rows, now.at);
      for (const auto& id : missing) {
        KeptJob kept;
        kept.read_at = now.at;
        if (auto it = read.find(id); it != read.end()) {
          kept.records = it->second.records;
          kept.rows = std::move(it->second.rows);
        }
        cache.put(id, std::move(kept));
      }
    }
  }
  for (auto& [id, r] : read) out.emplace(id, std::move(r.records));
  return out;
}

RenderedArtifactsCounts rendered_artifacts_counts() {
  RenderedCache& cache = rendered_cache();
  util::MutexLock lk(cache.mu);
  return cache.counts;
}

}  // namespace tollmark::db
