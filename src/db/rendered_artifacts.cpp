// Artifact records as the job list writes them, and the short-lived cache in front of them.
#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "db/artifact_reads.hpp"
#include "db/artifacts.hpp"
#include "db/row_reader.hpp"
#include "db/schema.hpp"
#include "util/mutex.hpp"

namespace tollmark::db {

namespace {

// The records of a job change only through a commit of this process (counted by commit_count),
// so a rendered list stays right while that count stands. The age limit bounds what a change made
// by another program to the file could leave unseen; the size limit bounds the memory.
constexpr auto RENDERED_CACHE_MAX_AGE = std::chrono::seconds(1);
constexpr size_t RENDERED_CACHE_MAX_JOBS = 4000;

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
  explicit BriefColumns(const core::Statement& st) {
    for (int c = 0; c < st.column_count(); ++c) {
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

// Reads the rendered records of `ids` (distinct) from the database.
std::map<std::string, RenderedArtifacts> read_rendered(core::Connection& conn, const std::vector<std::string>& ids) {
  std::map<std::string, RenderedArtifacts> out;
  for (const auto& chunk : core::chunked(ids)) {
    auto st = artifacts_of_jobs_statement(conn, chunk);
    RowReader reader(st);
    const BriefColumns cols(st);
    while (st.step()) {
      auto [it, fresh] = out.try_emplace(job_key(st, cols.job));
      RenderedArtifacts& r = it->second;
      if (fresh) r.text.clear();
      r.text += fresh ? "[" : ", ";
      reader.append_text(st, r.text);
      r.brief.push_back(cols.brief(st));
    }
  }
  for (auto& [id, r] : out) r.text += "]";
  return out;
}

// Rendered records per job id of one database file, all read while commit_count() stood at
// `commits`; nullopt for a job without records.
struct RenderedCache {
  util::Mutex mu;
  std::string path TM_GUARDED_BY(mu);
  uint64_t commits TM_GUARDED_BY(mu) = 0;
  std::chrono::steady_clock::time_point filled TM_GUARDED_BY(mu);
  std::unordered_map<std::string, std::optional<RenderedArtifacts>> jobs TM_GUARDED_BY(mu);
};

RenderedCache& rendered_cache() {
  static RenderedCache cache;
  return cache;
}

}  // namespace

std::map<std::string, RenderedArtifacts> db_get_rendered_artifacts_for_jobs(core::Connection& conn,
                                                                          const std::vector<std::string>& job_ids) {
  const std::vector<std::string> ids = distinct_job_ids(job_ids);
  // Inside a transaction the connection may see its own changes, which a rollback would undo
  // without a commit: such reads neither use nor fill the cache.
  if (conn.in_transaction()) return read_rendered(conn, ids);

  const std::string path = conn.path().string();
  const uint64_t before = core::commit_count();
  const auto now = std::chrono::steady_clock::now();
  RenderedCache& cache = rendered_cache();
  std::map<std::string, RenderedArtifacts> out;
  std::vector<std::string> missing;
  {
    util::MutexLock lk(cache.mu);
    if (cache.path != path || cache.commits != before || now - cache.filled > RENDERED_CACHE_MAX_AGE) {
      cache.jobs.clear();
      cache.path = path;
      cache.commits = before;
      cache.filled = now;
    }
    for (const auto& id : ids) {
      auto it = cache.jobs.find(id);
      if (it == cache.jobs.end())
        missing.push_back(id);
      else if (it->second)
        out.emplace(id, *it->second);
    }
  }
  if (missing.empty()) return out;

  std::map<std::string, RenderedArtifacts> read = read_rendered(conn, missing);
  {
    util::MutexLock lk(cache.mu);
    // Kept only when no commit began or ended while reading, and the cache is still this one.
    if (core::commit_count() == before && cache.commits == before && cache.path == path) {
      if (cache.jobs.size() + missing.size() > RENDERED_CACHE_MAX_JOBS) cache.jobs.clear();
      for (const auto& id : missing) {
        auto it = read.find(id);
        cache.jobs[id] = it == read.end() ? std::nullopt : std::optional<RenderedArtifacts>(it->second);
      }
    }
  }
  for (auto& [id, r] : read) out.emplace(id, std::move(r));
  return out;
}

}  // namespace tollmark::db
