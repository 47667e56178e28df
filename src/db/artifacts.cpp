// Recording artifact steps and reading job records.
#include "db/artifacts.hpp"

#include <exception>
#include <set>

#include "core/app.hpp"
#include "db/adopted_files.hpp"
#include "db/artifact_reads.hpp"
#include "db/job_rows.hpp"
#include "db/row_reader.hpp"
#include "db/schema.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace tollmark::db {

namespace {

// Lays the given keys over the stored ones, one level deep: stored {"a":1,"b":2} with given
// {"b":3} becomes {"a":1,"b":3}. A given null is stored as null and does not remove the key.
// Stored text that does not parse to an object counts as empty.
Json merged_meta(const Json& stored_text, const Json& given) {
  Json base = Json::object();
  if (stored_text.is_string() && !stored_text.get_ref<const std::string&>().empty()) {
    auto parsed = util::lenient_parse(stored_text.get_ref<const std::string&>());
    if (parsed && parsed->is_object()) base = std::move(*parsed);
  }
  if (given.is_object())
    for (auto it = given.begin(); it != given.end(); ++it) base[it.key()] = it.value();
  return base;
}

// A value that is not text comes back as an empty string, so callers cannot tell it from an empty
// column.
std::string text_column(core::App& app, const char* sql, const std::string& job_id) {
  core::Connection conn = get_db(app);
  auto v = conn.scalar(sql, {job_id});
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

// Every ready status also counts as seen, so a step that jumps straight to "copied" still gets its
// first_seen_at.
bool artifact_status_seen(const std::string& s) {
  return s == "found" || artifact_status_ready(s);
}

bool artifact_status_ready(const std::string& s) {
  return s == "parsed" || s == "copied" || s == "sent" || s == "ready";
}

void ArtifactLandingHook::set(std::function<void(const std::string&)> fn) {
  util::MutexLock lock(mu_);
  fn_ = std::move(fn);
}

void ArtifactLandingHook::fire(const std::string& job_id) {
  // Copied under the lock and called outside it, so a slow hook does not hold up set(), and a hook
  // may call set() itself.
  std::function<void(const std::string&)> fn;
  {
    util::MutexLock lock(mu_);
    fn = fn_;
  }
  if (!fn) return;
  try {
    fn(job_id);
  } catch (const std::exception& e) {
    // The artifact change is already committed when the hook runs from db_update_artifact(), so a
    // failure here is logged and does not reach that caller.
    log::warning("Recipe snapshot for job " + job_id + " failed: " + e.what());
  }
}

// Updates the newest row of this job, role and page, or inserts one if there is none. Fields left
// unset in `u` keep their stored values on an update and get defaults on an insert. The row and
// the retiring of an adopted file share one transaction; the landing hook runs after it.
void db_update_artifact(core::App& app, const std::string& job_id, const std::string& role, int64_t page_num,
                        const ArtifactUpdate& u) {
  const std::string now = now_ts();
  // Judged by this update alone: the path must come with the "copied" status, as a path stored
  // earlier does not count.
  const bool landed = role == "hmi_copy" && u.status && *u.status == "copied" && u.actual_path &&
                      !u.actual_path->empty();
  {
    core::Connection conn = get_db(app);
    core::Transaction tx(conn);
    auto row = conn.query_one(
        "SELECT id, meta_json FROM job_artifacts WHERE job_id = ? AND role = ? AND page_num = ? "
        "ORDER BY created_at DESC LIMIT 1",
        {job_id, role, page_num});
    if (!row) {
      // A missing or empty status starts a new row as "pending", which sets none of the seen,
      // ready or copied times.
      std::string status = u.status && !u.status->empty() ? *u.status : "pending";
      std::string expected = u.expected_name.value_or("");
      // An expected name that is given wins even when empty; the actual path stands in only when
      // none was given.
      std::string base = artifact_expected_base(u.expected_name ? expected : u.actual_path.value_or(""));
      conn.execute(
          "INSERT INTO job_artifacts (id, job_id, role, page_num, expected_name, expected_base, actual_path, "
          "status, created_at, updated_at, first_seen_at, ready_at, copied_at, error, meta_json) "
          "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
          {util::new_hex12(), job_id, role, page_num, expected, base, u.actual_path.value_or(""), status, now, now,
           artifact_status_seen(status) ? now : "", artifact_status_ready(status) ? now : "",
           status == "copied" ? now : "", u.error.value_or(""),
           u.meta ? util::py_dumps(merged_meta(nullptr, *u.meta)) : std::string("{}")});
    } else {
      // The SQL text and params grow side by side, so each added "?" needs its value pushed in the
      // same order, with the row's id last.
      std::string sql = "UPDATE job_artifacts SET updated_at = ?";
      std::vector<core::Value> params{now};
      if (u.status) {
        sql += ", status = ?";
        params.emplace_back(*u.status);
        if (artifact_status_seen(*u.status)) {
          // NULLIF turns an empty time into NULL and COALESCE then fills it, so only the first
          // time is kept. With "found" at T1 and "copied" at T2, first_seen_at stays T1 while
          // ready_at and copied_at become T2.
          sql += ", first_seen_at = COALESCE(NULLIF(first_seen_at, ''), ?)";
          params.emplace_back(now);
        }
        if (artifact_status_ready(*u.status)) {
          sql += ", ready_at = COALESCE(NULLIF(ready_at, ''), ?)";
          params.emplace_back(now);
        }
        if (*u.status == "copied") {
          sql += ", copied_at = COALESCE(NULLIF(copied_at, ''), ?)";
          params.emplace_back(now);
        }
      }
      if (u.actual_path) {
        sql += ", actual_path = ?";
        params.emplace_back(*u.actual_path);
      }
      if (u.expected_name) {
        sql += ", expected_name = ?, expected_base = ?";
        params.emplace_back(*u.expected_name);
        params.emplace_back(artifact_expected_base(*u.expected_name));
      }
      if (u.error) {
        sql += ", error = ?";
        params.emplace_back(*u.error);
      }
      if (u.meta) {
        sql += ", meta_json = ?";
        params.emplace_back(util::py_dumps(merged_meta(util::get_or(*row, "meta_json"), *u.meta)));
      }
      sql += " WHERE id = ?";
      params.emplace_back(util::get_text(*row, "id"));
      conn.execute(sql, params);
    }
    // Passes this connection so that the change to the adopted job commits or rolls back with the
    // artifact row.
    if (landed) db::mark_adopted_file_replaced(app, *u.actual_path, &conn);
    tx.commit();
  }
  // Fired once the block above has committed and let go of its connection, so the hook can read
  // the new row. Page 0 counts as page 1: pages 0 and 1 fire, page 2 does not.
  if (landed && (page_num == 0 ? 1 : page_num) == 1) app.service<ArtifactLandingHook>()->fire(job_id);
}

std::optional<Json> db_get_job(core::App& app, const std::string& job_id) {
  core::Connection conn = get_db(app);
  return conn.query_one("SELECT * FROM jobs WHERE id = ?", {job_id});
}

std::map<std::string, Json> db_get_artifacts_for_jobs(core::App& app, const std::vector<std::string>& job_ids) {
  // Returns before a connection is opened when there is nothing to look up.
  if (job_ids.empty()) return {};
  core::Connection conn = get_db(app);
  return db_get_artifacts_for_jobs(conn, job_ids);
}

std::vector<std::string> distinct_job_ids(const std::vector<std::string>& job_ids) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& id : job_ids)
    if (seen.insert(id).second) ids.push_back(id);
  return ids;
}

core::Statement artifacts_of_jobs_statement(core::Connection& conn, const std::vector<std::string>& chunk,
                                            bool rowid) {
  std::vector<core::Value> params(chunk.begin(), chunk.end());
  auto st = conn.prepare(std::string(rowid ? "SELECT *, rowid" : "SELECT *") + " FROM job_artifacts WHERE job_id IN (" +
                         core::placeholders(chunk.size()) + ") ORDER BY page_num, role");
  st.bind_all(params);
  return st;
}

std::map<std::string, Json> db_get_artifacts_for_jobs(core::Connection& conn, const std::vector<std::string>& job_ids) {
  std::map<std::string, Json> out;
  // Duplicates go first: an id repeated in two chunks would be read twice and have its rows
  // appended twice. As each id sits in one chunk, the statement's order by page and role holds for
  // each job's whole list.
  for (const auto& chunk : core::chunked(distinct_job_ids(job_ids))) {
    auto st = artifacts_of_jobs_statement(conn, chunk);
    // The columns are told after the first step: a kept statement prepared before a change of the
    // table's layout is prepared again by it.
    std::optional<RowReader> reader;
    while (st.step()) {
      if (!reader) reader.emplace(st);
      Json row = reader->row(st);
      std::string id = util::get_text(row, "job_id");
      // The array is made at a job's first row, so a job without artifacts has no entry in the map
      // and callers must allow for a missing key.
      auto [it, fresh] = out.try_emplace(id, Json::array());
      (void)fresh;
      it->second.push_back(std::move(row));
    }
  }
  return out;
}

void db_update_notes(core::App& app, const std::string& job_id, const std::string& notes) {
  try {
    core::Connection conn = get_db(app);
    conn.execute("UPDATE jobs SET notes = ? WHERE id = ?", {notes, job_id});
  } catch (const std::exception& e) {
    log::warning("DB update notes failed for job " + job_id + ": " + e.what());
    // Thrown on after logging, so the caller learns that the notes were not saved. An unknown job
    // id is no error: the UPDATE just matches no row.
    throw;
  }
}

std::string db_get_job_category(core::App& app, const std::string& job_id) {
  return text_column(app, "SELECT category FROM jobs WHERE id = ?", job_id);
}

std::string db_get_job_preset_name(core::App& app, const std::string& job_id) {
  return text_column(app, "SELECT preset_name FROM jobs WHERE id = ?", job_id);
}

}  // namespace tollmark::db
