// Selecting and decorating job lists.
#include "parts/job_lists.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/app.hpp"
#include "db/artifacts.hpp"
#include "db/perf_indexes.hpp"
#include "db/printer_names.hpp"
#include "db/row_reader.hpp"
#include "db/schema.hpp"
#include "parts/artwork_family.hpp"
#include "parts/family_key_memo.hpp"
#include "parts/jobs_columns.hpp"
#include "parts/part_group_membership.hpp"
#include "parts/pipeline_summary.hpp"

namespace tollmark::parts {

int64_t clamp_job_list_limit(int64_t limit) { return std::clamp<int64_t>(limit, 1, JOB_LIST_LIMIT_MAX); }

JobFilterSql job_list_filter(core::App& app, const JobListQuery& q) {
  JobFilterSql f;
  f.sql = q.include_removed ? "1=1" : "(removed_at IS NULL OR removed_at = '')";
  // Keyset pages walk the timestamp index, whose order (timestamp, then rowid) is theirs: the
  // unary plus keeps the planner off the adopted index, from which the rowid order of each
  // timestamp would be sorted in a temporary tree for every row (half the time of a page).
  const char* adopted = q.keyset ? " AND +adopted = " : " AND adopted = ";
  if (q.adopted && *q.adopted == "only")
    f.sql += std::string(adopted) + "1";
  else if (!q.adopted || *q.adopted != "all")
    f.sql += std::string(adopted) + "0";
  if (q.since && !q.since->empty()) {
    f.sql += " AND timestamp >= ?";
    f.params.emplace_back(*q.since);
  }
  db::PrinterFilter pf = db::printer_filter(app, q.printer);
  f.sql += pf.sql;
  for (auto& p : pf.params) f.params.push_back(std::move(p));
  return f;
}

core::Statement job_page_statement(core::App& app, core::Connection& conn, const JobListQuery& q) {
  db::ensure_perf_indexes(app);
  const std::string pattern = "%" + q.search + "%";
  std::string head;
  std::vector<core::Value> params;
  if (!q.search.empty() && !q.category.empty()) {
    head = "category = ? AND (filename LIKE ? OR preset_name LIKE ? OR notes LIKE ?) AND ";
    params = {q.category, pattern, pattern, pattern};
  } else if (!q.search.empty()) {
    head = "(filename LIKE ? OR preset_name LIKE ? OR category LIKE ? OR notes LIKE ?) AND ";
    params = {pattern, pattern, pattern, pattern};
  } else if (!q.category.empty()) {
    head = "category = ? AND ";
    params = {q.category};
  }
  if (!q.ids.empty()) {
    head += "id IN (" + core::placeholders(q.ids.size()) + ") AND ";
    params.insert(params.end(), q.ids.begin(), q.ids.end());
  }
  JobFilterSql filter = job_list_filter(app, q);
  for (auto& p : filter.params) params.push_back(std::move(p));
  std::string selected = "*";
  if (!q.columns.empty()) {
    const auto present = app.service<JobsColumns>()->of(conn);
    selected.clear();
    for (const auto& c : q.columns) {
      if (std::find(present.begin(), present.end(), c) == present.end()) continue;
      selected += (selected.empty() ? "" : ", ") + core::quote_ident(c);
    }
    if (selected.empty()) selected = "NULL AS nothing";
  }
  std::string sql;
  if (q.keyset) {
    std::string past;
    if (q.after) {
      // Written so the timestamp index bounds the scan.
      past = " AND timestamp <= ? AND (timestamp < ? OR rowid < ?)";
      params.emplace_back(q.after->timestamp);
      params.emplace_back(q.after->timestamp);
      params.emplace_back(q.after->rowid);
    }
    params.emplace_back(q.limit);
    sql = "SELECT " + selected + ", rowid AS rowid FROM jobs WHERE " + head + filter.sql + past +
          " ORDER BY timestamp DESC, rowid DESC LIMIT ?";
  } else {
    params.emplace_back(q.limit);
    params.emplace_back(q.offset);
    sql = "SELECT " + selected + " FROM jobs WHERE " + head + filter.sql + " ORDER BY timestamp DESC LIMIT ? OFFSET ?";
  }
  auto st = conn.prepare(sql);
  st.bind_all(params);
  return st;
}

namespace {

// The undecorated job records of the list filters, on the caller's connection.
Json select_jobs(core::App& app, core::Connection& conn, const JobListQuery& q) {
  Json jobs = Json::array();
  auto st = job_page_statement(app, conn, q);
  db::RowReader reader(st);
  // Room for the members the decoration and the list routes add (artifacts, pipeline, group,
  // family_key, version, prints).
  while (st.step()) jobs.push_back(reader.row(st, 6));
  return jobs;
}

std::vector<std::string> job_ids(const Json& jobs) {
  std::vector<std::string> ids;
  ids.reserve(jobs.size());
  for (const auto& j : jobs) ids.push_back(util::get_text(j, "id"));
  return ids;
}

// Adds the members every job list shows; `take_artifacts(id)` hands over the job's artifact list
// (the records the pipeline summary reads).
template <typename TakeArtifacts>
void decorate_with(core::App& app, core::Connection& conn, Json& jobs, const std::vector<std::string>& ids,
                   TakeArtifacts&& take_artifacts) {
  auto groups = parts::db_get_job_groups(conn, ids);
  auto memo = app.service<FamilyKeyMemo>();
  for (auto& job : jobs) {
    std::string id = util::get_text(job, "id");
    job["artifacts"] = take_artifacts(id);
    Json pipeline = summarize_pipeline(app, job, job["artifacts"]);
    job["pipeline"] = std::move(pipeline);
    auto g = groups.find(id);
    job["group"] = parts::effective_group(job, g != groups.end() ? std::optional(g->second) : std::nullopt);
    std::string filename = util::get_text(job, "filename");
    job["family_key"] = memo->key_of(filename);
    job["version"] = Json{{"rank", parts::version_rank(filename)}, {"identity", parts::job_version_identity(app, job)}};
  }
}

}  // namespace

Json db_get_jobs(core::App& app, const JobListQuery& q) {
  core::Connection conn = db::get_db(app);
  Json jobs = select_jobs(app, conn, q);
  decorate_jobs(app, conn, jobs);
  return jobs;
}

RenderedJobList db_get_rendered_jobs(core::App& app, core::Connection& conn, const JobListQuery& q) {
  RenderedJobList out;
  out.jobs = select_jobs(app, conn, q);
  if (out.jobs.empty()) return out;
  const std::vector<std::string> ids = job_ids(out.jobs);
  auto artifacts = db::db_get_rendered_artifacts_for_jobs(conn, ids);
  out.artifacts_text.reserve(ids.size());
  decorate_with(app, conn, out.jobs, ids, [&](const std::string& id) {
    auto a = artifacts.find(id);
    if (a == artifacts.end()) {
      out.artifacts_text.emplace_back("[]");
      return Json::array();
    }
    out.artifacts_text.push_back(std::move(a->second.text));
    return std::move(a->second.brief);
  });
  return out;
}

std::optional<std::vector<std::string>> db_list_job_ids(core::App& app, core::Connection& conn, const JobListQuery& q) {
  // The id alone, which the list's index holds: no row of the table is read.
  JobListQuery ids_only = q;
  if (ids_only.columns.empty()) ids_only.columns = {"id"};
  auto st = job_page_statement(app, conn, ids_only);
  int id_col = -1;
  for (int c = 0; c < st.column_count(); ++c)
    if (st.column_name(c) == "id") id_col = c;
  if (id_col < 0) return std::nullopt;
  std::vector<std::string> ids;
  while (st.step()) {
    if (st.column_type(id_col) != core::ColumnType::Text) return std::nullopt;
    ids.push_back(st.get_text(id_col));
  }
  return ids;
}

void append_rendered_job(std::string& out, const RenderedJobList& list, size_t i) {
  const Json& job = list.jobs[i];
  if (!job.is_object() || i >= list.artifacts_text.size()) {
    util::py_dumps_append(out, job);
    return;
  }
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : job.get_ref<const Json::object_t&>()) {
    if (!first) out += ", ";
    first = false;
    util::py_dumps_append_string(out, key);
    out += ": ";
    if (key == "artifacts")
      out += list.artifacts_text[i];
    else
      util::py_dumps_append(out, value);
  }
  out.push_back('}');
}

void append_rendered_jobs(std::string& out, const RenderedJobList& list) {
  out.push_back('[');
  for (size_t i = 0; i < list.jobs.size(); ++i) {
    if (i > 0) out += ", ";
    append_rendered_job(out, list, i);
  }
  out.push_back(']');
}

void decorate_jobs(core::App& app, Json& jobs) {
  if (jobs.empty()) return;
  core::Connection conn = db::get_db(app);
  decorate_jobs(app, conn, jobs);
}

void decorate_jobs(core::App& app, core::Connection& conn, Json& jobs) {
  if (jobs.empty()) return;
  const std::vector<std::string> ids = job_ids(jobs);
  auto artifacts = db::db_get_artifacts_for_jobs(conn, ids);
  decorate_with(app, conn, jobs, ids, [&](const std::string& id) {
    auto a = artifacts.find(id);
    return a != artifacts.end() ? std::move(a->second) : Json::array();
  });
}

}  // namespace tollmark::parts
