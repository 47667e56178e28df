#include "jobs/history/job_delete_routes.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/db_failed_write.hpp"
#include "core/http.hpp"
#include "core/write_refusal.hpp"
#include "core/request_body.hpp"
#include "db/isi_ownership.hpp"
#include "db/job_snapshots.hpp"
#include "db/library_gc.hpp"
#include "db/schema.hpp"
#include "jobs/history/job_files.hpp"
#include "jobs/history/route_body.hpp"
#include "net/configured_folders.hpp"
#include "net/net_errors.hpp"
#include "platform/file_names.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "web/request_text.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;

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

// Deletes the files of the deleted rows; returns the files that stay: those outside the program's
// folders, left alone, and those the disk would not remove.
Json finish_files(core::App& app, const std::vector<FileWork>& work, const std::set<std::string>& refs) {
  const db::OwnedFolders guard(app, db::FileAccess::change);
  Json failed = Json::array();
  for (const auto& w : work) {
    for (auto& kept : delete_files_now(app.files(), guard, w.pdfs)) failed.push_back(std::move(kept));
    db::reclaim_legacy_job_snapshots(app, w.id, w.source_path);
  }
  if (!refs.empty()) db::library_gc(app, std::vector<std::string>(refs.begin(), refs.end()));
  return failed;
}

constexpr const char* ROW_COLUMNS = "id, output_path, split_output_paths, source_path, rip_snapshot_paths, adopted";

core::Response delete_job(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  core::Connection conn = db::get_db(app);
  std::set<std::string> refs;
  std::vector<FileWork> work;
  try {
    core::Transaction tx(conn);
    auto row = conn.query_one(std::string("SELECT ") + ROW_COLUMNS + " FROM jobs WHERE id = ?", {job_id});
    if (!row) return error_reply(app, req, 404, "err_job_not_found");
    if (is_adopted(*row))
      return core::Response::json(Json{{"error", "adopted_no_delete"}, {"code", "adopted_no_delete"}}, 400);
    refs = db::job_library_refs(app, *row);
    work.push_back(file_work(app, *row));
    conn.execute("DELETE FROM job_artifacts WHERE job_id = ?", {job_id});
    conn.execute("DELETE FROM jobs WHERE id = ?", {job_id});
    tx.commit();
  } catch (const std::exception& e) {
    log::warning("DB delete failed for job " + job_id + ": " + e.what());
    if (core::is_told_db_error(e)) throw;
    return error_reply(app, req, 500, "err_job_delete_failed");
  }
  conn.close();
  Json failed = finish_files(app, work, refs);
  return core::Response::json(Json{{"ok", true}, {"failed", std::move(failed)}});
}

core::Response bulk_delete_jobs(core::App& app, core::Request& req) {
  const Json body = core::json_body_object(req);
  const Json raw = util::get_or(body, "ids");
  if (!raw.is_array() || raw.empty())
    return error_reply(app, req, 400, "err_no_job_ids_provided", {},
                       Json{{"code", raw.is_array() || raw.is_null() ? "missing" : "invalid"}, {"field", "ids"}});
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& id : raw)
    if (id.is_string() && seen.insert(id.get<std::string>()).second) ids.push_back(id.get<std::string>());

  core::Connection conn = db::get_db(app);
  std::set<std::string> refs;
  std::vector<FileWork> work;
  int64_t read = 0;
  std::set<std::string> found;
  try {
    core::Transaction tx(conn);
    for (const auto& chunk : core::chunked(ids)) {
      std::vector<core::Value> params(chunk.begin(), chunk.end());
      const auto rows = conn.query(std::string("SELECT ") + ROW_COLUMNS + " FROM jobs WHERE id IN (" +
                                       core::placeholders(chunk.size()) + ")",
                                   params);
      read += static_cast<int64_t>(rows.size());
      std::vector<core::Value> doomed;
      for (const auto& row : rows) {
        found.insert(util::get_text(row, "id"));
        if (is_adopted(row)) continue;
        auto mine = db::job_library_refs(app, row);
        refs.insert(mine.begin(), mine.end());
        work.push_back(file_work(app, row));
        doomed.emplace_back(util::get_text(row, "id"));
      }
      if (doomed.empty()) continue;
      const std::string marks = core::placeholders(doomed.size());
      conn.execute("DELETE FROM job_artifacts WHERE job_id IN (" + marks + ")", doomed);
      conn.execute("DELETE FROM jobs WHERE id IN (" + marks + ")", doomed);
    }
    tx.commit();
  } catch (const std::exception& e) {
    log::warning(std::string("DB bulk delete failed: ") + e.what());
    if (core::is_told_db_error(e)) throw;
    return error_reply(app, req, 500, "err_job_delete_failed");
  }
  conn.close();
  // Ids of no job are named; when no id names a job nothing was done, and that is told.
  if (found.empty()) throw core::HttpError(404, "err_job_not_found", "job_not_found", Json{{"ids", ids}});
  Json failed = finish_files(app, work, refs);
  const auto deleted = static_cast<int64_t>(work.size());
  Json not_found = Json::array();
  for (const auto& id : ids)
    if (!found.count(id)) not_found.push_back(id);
  return core::Response::json(Json{{"ok", true},
                                  {"deleted", deleted},
                                  {"skipped_adopted", read - deleted},
                                  {"not_found", std::move(not_found)},
                                  {"failed", std::move(failed)}});
}


// One item of an adopted delete.
Json adopted_item(const Json& id, bool ok, const std::string& code, const std::string& message,
                  const std::string& filename) {
  return Json{{"id", id}, {"ok", ok}, {"code", code}, {"message", message}, {"filename", filename}};
}

// Puts a deleted row back as it was read (every column, and its place in the table's order).
void restore_row(core::Connection& conn, const Json& row) {
  std::string names, marks;
  std::vector<core::Value> params;
  for (const auto& [column, value] : row.items()) {
    names += (names.empty() ? "" : ", ") + core::quote_ident(column);
    marks += marks.empty() ? "?" : ", ?";
    params.emplace_back(value);
  }
  conn.execute("INSERT INTO jobs (" + names + ") VALUES (" + marks + ")", params);
}

// Deletes adopted rows together with their file in a printer folder, item by item. The row goes
// first, in its own short statement, so no write lock is held across file work: a row the
// database does not let go leaves the file where it is, and a file that cannot be removed puts
// the row back.
core::Response api_adopted_delete(core::App& app, core::Request& req) {
  const Json body = lenient_json_object(req);
  const Json ids = util::get_or(body, "ids");
  if (!ids.is_array() || ids.empty())
    return error_reply(app, req, 400, "err_no_ids_provided", {},
                       Json{{"code", ids.is_array() || ids.is_null() ? "missing" : "invalid"}, {"field", "ids"}});
  std::vector<Json> unique;
  for (const auto& id : ids)
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);

  std::vector<std::string> printer_folders;
  for (const auto& f : net::configured_folders(app))
    if (f.role == "printer" && f.id != "scan_codes" && !f.path.empty()) printer_folders.push_back(f.path);

  core::Connection conn = db::get_db(app);
  const std::set<std::string> owned = db::owned_isi_paths(conn);
  Json results = Json::array();
  int deleted = 0, failed = 0;
  for (const auto& id : unique) {
    const std::string key = id.is_string() ? id.get<std::string>() : id.dump();
    auto row = conn.query_one("SELECT rowid, * FROM jobs WHERE id = ?", {key});
    const std::string filename = row ? column_text(*row, "filename") : std::string();
    auto fail = [&](const std::string& code, const std::string& message) {
      results.push_back(adopted_item(id, false, code, message, filename));
      ++failed;
    };
    if (!row) {
      // Deleted meanwhile (on another device): said, not counted as done.
      fail("job_not_found", web::tr(app, &req, "err_job_not_found"));
      continue;
    }
    if (!is_adopted(*row)) {
      fail("not_adopted", "Not an adopted row.");
      continue;
    }
    const std::string adopted_path = column_text(*row, "adopted_path");
    if (adopted_path.empty()) {
      fail("no_path", "No file path recorded for this row.");
      continue;
    }
    const fs::path local = platform::local_path(adopted_path);
    bool inside = false;
    for (const auto& folder : printer_folders)
      if (db::path_inside_folder(app.files(), local.string(), platform::local_path(folder).string())) inside = true;
    if (!inside) {
      fail("outside_folder", "That path is not inside a configured printer folder.");
      continue;
    }
    if (owned.count(db::isi_path_key(adopted_path))) {
      fail("owned_by_job", "That file belongs to a job Quarvel ripped; it is not a legacy file.");
      continue;
    }
    if (platform::file_held_open(local)) {
      fail("delete_in_use", net::net_error_sentence("delete_in_use", filename));
      continue;
    }
    try {
      conn.execute("DELETE FROM jobs WHERE id = ?", {key});
    } catch (const core::DbError& e) {
      const auto refused = core::db_write_refusal(e, "Adopted delete: the row of " + filename);
      if (!refused) throw;
      fail(refused->code, web::tr(app, &req, refused->key));
      continue;
    }
    const std::error_code ec = platform::remove_durably(app.files(), local).code;
    std::string code;
    if (ec && ec != std::errc::not_a_directory) {
      const bool in_use = ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
                          ec == std::errc::device_or_resource_busy || ec == std::errc::text_file_busy;
      code = in_use ? "delete_in_use" : net::net_error_code(net::os_error(ec.value(), local, "delete"));
    }
    if (!code.empty()) {
      restore_row(conn, *row);
      fail(code, net::net_error_sentence(code, filename));
      continue;
    }
    results.push_back(adopted_item(id, true, "", "", filename));
    ++deleted;
  }
  return core::Response::json(Json{{"results", results}, {"deleted", deleted}, {"failed", failed}});
}

}  // namespace

void register_job_delete_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["delete_job"] = [&app](core::Request& req) { return delete_job(app, req); };
  handlers["bulk_delete_jobs"] = [&app](core::Request& req) { return bulk_delete_jobs(app, req); };
  handlers["api_adopted_delete"] = [&app](core::Request& req) { return api_adopted_delete(app, req); };
}

}  // namespace tollmark::jobs
