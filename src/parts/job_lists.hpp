#pragma once
// Job lists: rows of `jobs`, newest first, under the list filters, each decorated with what every
// job list shows (artifacts, pipeline, group, family_key, version {rank, identity}).
// Safe from any thread; each call uses its own connections. Throws core::DbError.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/connection.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::parts {

constexpr int64_t JOB_LIST_LIMIT_DEFAULT = 200;
constexpr int64_t JOB_LIST_LIMIT_MAX = 1000;  // most rows a list route hands out at once

// A place in the list's keyset order: the last row handed out.
struct JobListCursor {
  std::string timestamp;
  int64_t rowid = 0;
};

struct JobListQuery {
  int64_t limit = JOB_LIST_LIMIT_DEFAULT;  // negative: no limit
  int64_t offset = 0;                      // negative counts as 0
  std::string search;                      // LIKE text (its % and _ act as wildcards)
  std::string category;                    // exact part; "" keeps all
  bool include_removed = false;
  std::optional<std::string> adopted;      // "only", "all"; anything else: submitted jobs only
  std::optional<std::string> since;        // keep timestamp >= since; empty: no filter
  std::string printer;                     // "", "self", one of ours, or another printer's name
  // Keyset paging, for readers that walk the whole list in pages while jobs come and go: rows are
  // ordered by timestamp, then rowid, newest first, each carries its "rowid", `offset` is not used
  // and, with `after`, only the rows past that place are listed.
  bool keyset = false;
  std::optional<JobListCursor> after;
  // The columns to read instead of every one (names `jobs` lacks are left out); empty: all.
  std::vector<std::string> columns;
  // Only the jobs of these ids (besides the filters); empty: no such limit.
  std::vector<std::string> ids;
};

// The conditions of the removed, adopted, since and printer filters of `query` (not its search,
// part or paging), joined by AND, for a query on `jobs`; never empty.
struct JobFilterSql {
  std::string sql;
  std::vector<core::Value> params;
};
JobFilterSql job_list_filter(core::App& app, const JobListQuery& query);

// The limit a list route passes on: clamped to 1..1000.
int64_t clamp_job_list_limit(int64_t limit);

// The undecorated rows of the list filters (every column of `jobs`, or those of query.columns it
// has, then "rowid" under keyset paging), prepared and bound on the caller's connection.
core::Statement job_page_statement(core::App& app, core::Connection& conn, const JobListQuery& query);

// The decorated job records, newest first, as a JSON array.
Json db_get_jobs(core::App& app, const JobListQuery& query = {});

// The decorated job records of db_get_jobs for a reply written as text: each job's "artifacts"
// member holds only the role, status and error of its records, and artifacts_text[i] the full
// records of jobs[i] as JSON text. Members added to the jobs afterwards are written as they are.
struct RenderedJobList {
  Json jobs = Json::array();
  std::vector<std::string> artifacts_text;
};
RenderedJobList db_get_rendered_jobs(core::App& app, core::Connection& conn, const JobListQuery& query = {});
// Appends the JSON text of the list's jobs (the bytes util::py_dumps gives for the array
// db_get_jobs answers, with the same members added) to `out`.
void append_rendered_jobs(std::string& out, const RenderedJobList& list);
// The same for list.jobs[i] alone.
void append_rendered_job(std::string& out, const RenderedJobList& list, size_t i);
// The ids of the jobs db_get_rendered_jobs lists for `query`, in its order (the same statement,
// the id column alone); nullopt when an id is not text.
std::optional<std::vector<std::string>> db_list_job_ids(core::App& app, core::Connection& conn,
                                                        const JobListQuery& query);

// Adds artifacts, pipeline, group, family_key and version to every record of the array in place
// (artifacts and groups read in one call each).
void decorate_jobs(core::App& app, Json& jobs);
// The same reading artifacts and groups on the caller's connection.
void decorate_jobs(core::App& app, core::Connection& conn, Json& jobs);

}  // namespace tollmark::parts
