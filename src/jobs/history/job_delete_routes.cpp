#include "jobs/history/job_delete_routes.hpp"

#include <set>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/http.hpp"
#include "db/job_snapshots.hpp"
#include "db/library_gc.hpp"
#include "db/schema.hpp"
#include "jobs/history/job_files.hpp"
#include "jobs/history/route_body.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::jobs {

namespace {

bool is_adopted(const Json& row) {
  const Json v = util::get_or(row, "adopted");
  return !v.is_null() && !(v.is_number() && v.get<double>() == 0.0);
}

// What is left to do on disk once a job's row is gone.
struct FileWork {
  std::string id;
  std::string source_path;
  std::vector<std::string> pdfs;
};

FileWork file_work(core::App& app, const Json& row) {
  return {util::get_text(row, "id"), column_text(row, "source_path"), job_pdfs_outside_library(app, row)};
}

void finish_files(core::App& app, const std::vector<FileWork>& work, const std::set<std::string>& refs) {
  for (const auto& w : work) {
    delete_files_now(w.pdfs);
    db::reclaim_legacy_job_snapshots(app, w.id, w.source_path);
  }
  if (!refs.empty()) db::library_gc(app, std::vector<std::string>(refs.begin(), refs.end()));
}

constexpr const char* ROW_COLUMNS = "id, output_path, split_output_paths, source_path, rip_snapshot_paths, adopted";

web::Response delete_job(core::App& app, web::Request& req) {
  const std::string job_id = req.param("job_id");
  db::Connection conn = db::get_db(app);
  std::set<std::string> refs;
  std::vector<FileWork> work;
  try {
    db::Transaction tx(conn);
    auto row = conn.query_one(std::string("SELECT ") + ROW_COLUMNS + " FROM jobs WHERE id = ?", {job_id});
    if (!row) return error_reply(app, req, 404, "err_job_not_found");
    if (is_adopted(*row)) return web::Response::json(Json{{"error", "adopted_no_delete"}}, 400);
    refs = db::job_library_refs(app, *row);
    work.push_back(file_work(app, *row));
    conn.execute("DELETE FROM job_artifacts WHERE job_id = ?", {job_id});
    conn.execute("DELETE FROM jobs WHERE id = ?", {job_id});
    tx.commit();
  } catch (const std::exception& e) {
    log::warning("DB delete failed for job " + job_id + ": " + e.what());
    return error_reply(app, req, 500, "err_database_write_failed");
  }
  conn.close();
  finish_files(app, work, refs);
  return web::Response::json(Json{{"ok", true}});
}

web::Response bulk_delete_jobs(core::App& app, web::Request& req) {
  const Json body = strict_json_object(req);
  const Json raw = util::get_or(body, "ids");
  if (!raw.is_array() || raw.empty()) return error_reply(app, req, 400, "err_no_job_ids_provided");
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& id : raw)
    if (id.is_string() && seen.insert(id.get<std::string>()).second) ids.push_back(id.get<std::string>());

  db::Connection conn = db::get_db(app);
  std::set<std::string> refs;
  std::vector<FileWork> work;
  int64_t read = 0;
  try {
    db::Transaction tx(conn);
    for (const auto& chunk : db::chunked(ids)) {
      std::vector<db::Value> params(chunk.begin(), chunk.end());
      const auto rows = conn.query(std::string("SELECT ") + ROW_COLUMNS + " FROM jobs WHERE id IN (" +
                                       db::placeholders(chunk.size()) + ")",
                                   params);
      read += static_cast<int64_t>(rows.size());
      std::vector<db::Value> doomed;
      for (const auto& row : rows) {
        if (is_adopted(row)) continue;
        auto mine = db::job_library_refs(app, row);
        refs.insert(mine.begin(), mine.end());
        work.push_back(file_work(app, row));
        doomed.emplace_back(util::get_text(row, "id"));
      }
      if (doomed.empty()) continue;
      const std::string marks = db::placeholders(doomed.size());
      conn.execute("DELETE FROM job_artifacts WHERE job_id IN (" + marks + ")", doomed);
      conn.execute("DELETE FROM jobs WHERE id IN (" + marks + ")", doomed);
    }
    tx.commit();
  } catch (const std::exception& e) {
    log::warning(std::string("DB bulk delete failed: ") + e.what());
    return error_reply(app, req, 500, "err_database_write_failed");
  }
  conn.close();
  finish_files(app, work, refs);
  const auto deleted = static_cast<int64_t>(work.size());
  return web::Response::json(Json{{"ok", true}, {"deleted", deleted}, {"skipped_adopted", read - deleted}});
}

}  // namespace

void register_job_delete_routes(core::App& app, web::HandlerMap& handlers) {
  handlers["delete_job"] = [&app](web::Request& req) { return delete_job(app, req); };
  handlers["bulk_delete_jobs"] = [&app](web::Request& req) { return bulk_delete_jobs(app, req); };
}

}  // namespace tollmark::jobs
