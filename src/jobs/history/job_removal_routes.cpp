/*
 * Removes one job, or clears the files of several, while the job rows stay in the database. Both
 * paths work in the same order: derive files and library references from the row, record the
 * change, move the files, then run the library collection. The order matters because the update
 * blanks the path columns, so later steps rely on the copy of the row read beforehand. The batch
 * path puts its decisions into a CleanPlan, which the dry run measures and the real run carries
 * out. Connections are opened in short blocks, and helpers that need the database open their own.
 */
#include "jobs/history/job_removal_routes.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/db_failed_write.hpp"
#include "core/http.hpp"
#include "db/artifacts.hpp"
#include "db/job_snapshots.hpp"
#include "db/library_gc.hpp"
#include "db/schema.hpp"
#include "jobs/history/job_files.hpp"
#include "jobs/history/route_body.hpp"
#include "parts/artwork_family.hpp"
#include "parts/pipeline_summary.hpp"
#include "parts/printer_folders.hpp"
#include "parts/printer_isi_files.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;

namespace {

// Shared tail of both UPDATE statements. It holds no placeholders, so the parameters stay the time
// first and the job's id second. original_path is not in the list and survives the update.
constexpr const char* CLEAR_FILE_PATHS =
    "isi_path = '', split_isi_paths = '', output_path = '', split_output_paths = '', source_path = '', "
    "rip_snapshot_paths = ''";

// Serves for removed_at and files_deleted_at alike: an empty stamp means the event has not
// happened.
bool not_removed_text(const Json& row, const char* key) { return column_text(row, key).empty(); }

std::vector<std::string> as_vector(const std::set<std::string>& s) { return {s.begin(), s.end()}; }

// The library references of every job that is not removed, except the jobs of `excluded`.
std::set<std::string> other_active_refs(core::App& app, const std::set<std::string>& excluded) {
  std::set<std::string> refs;
  core::Connection conn = db::get_db(app);
  auto st = conn.prepare(
      "SELECT id, source_path, output_path, rip_snapshot_paths, split_output_paths FROM jobs "
      "WHERE removed_at IS NULL OR removed_at = ''");
  while (st.step()) {
    const Json row = st.row_json();
    // Without this skip the job would find its own references among those of the others, and
    // nothing would ever look free.
    if (excluded.count(util::get_text(row, "id"))) continue;
    auto mine = db::job_library_refs(app, row);
    refs.insert(mine.begin(), mine.end());
  }
  return refs;
}

// True when the job has library references and no other active job shares any of them.
bool refs_free_without_job(core::App& app, const std::string& job_id, const std::set<std::string>& refs) {
  // none_of over an empty set is true, so without this line a job with no library references would
  // be reported as losing its PDF.
  if (refs.empty()) return false;
  const auto others = other_active_refs(app, {job_id});
  return std::none_of(refs.begin(), refs.end(), [&](const std::string& r) { return others.count(r) > 0; });
}

// A job without artifact records is summarized with an empty array, so callers need no case of
// their own for it.
Json pipeline_of(core::App& app, const Json& row) {
  const std::string id = util::get_text(row, "id");
  auto artifacts = db::db_get_artifacts_for_jobs(app, {id});
  auto found = artifacts.find(id);
  return parts::summarize_pipeline(app, row, found != artifacts.end() ? found->second : Json::array());
}

// Changes nothing and uses the same refs_free_without_job as remove_job, so both give the same
// answer as long as the jobs do not change in between. An already removed job is a 404 here,
// whereas remove_job answers it with ok and zero counts.
core::Response preview_remove_job(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  std::optional<Json> row;
  {
    core::Connection conn = db::get_db(app);
    row = conn.query_one("SELECT * FROM jobs WHERE id = ? AND (removed_at IS NULL OR removed_at = '')", {job_id});
  }
  if (!row) return error_reply(app, req, 404, "err_job_not_found");
  const auto refs = db::job_library_refs(app, *row);
  return core::Response::json(
      Json{{"isi_count", parts::job_isi_count(*row)}, {"pdf_removed_too", refs_free_without_job(app, job_id, refs)}});
}

// Runs `update` (its parameters: the time, then the job's id) for the job; nullopt when it was
// recorded. A database that did not take the write reaches the router, which tells a full disk as
// such; any other failure is answered here.
std::optional<core::Response> record_or_refuse(core::App& app, const core::Request& req, const std::string& job_id,
                                              const char* what, const std::string& update,
                                              const std::string& stamp = util::now_local()) {
  try {
    core::Connection conn = db::get_db(app);
    conn.execute(update, {stamp, job_id});
    return std::nullopt;
  } catch (const std::exception& e) {
    // The bare throw passes on the original exception, so its type is still there for the router
    // to judge.
    if (core::is_told_db_error(e)) throw;
    log::warning(std::string("DB update failed while ") + what + " " + job_id + ": " + e.what());
  }
  return error_reply(app, req, 500, "err_job_removal_not_recorded");
}

core::Response remove_job(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  // force lifts just the pipeline check below; an unknown or already removed job is answered the
  // same with or without it.
  const bool force = util::truthy(util::get_or(lenient_json_object(req), "force"));
  std::optional<Json> row;
  {
    core::Connection conn = db::get_db(app);
    row = conn.query_one("SELECT * FROM jobs WHERE id = ?", {job_id});
  }
  if (!row) return error_reply(app, req, 404, "err_job_not_found");
  // Repeating a removal succeeds without touching anything, and the first removed_at stamp is
  // kept.
  if (!not_removed_text(*row, "removed_at"))
    return core::Response::json(
        Json{{"ok", true}, {"isi_removed", 0}, {"pdf_removed", false}, {"failed", Json::array()}});

  const Json pipeline = pipeline_of(app, *row);
  if (!force && parts::rip_in_flight(*row, pipeline)) {
    core::Response res = error_reply(app, req, 409, "err_job_still_in_pipeline");
    // The refusal keeps the fields of the usual error reply and gains the pipeline state, so a
    // client can say what the job is still waiting for.
    Json body = Json::parse(res.body);
    body["state"] = util::get_text(pipeline, "state");
    return core::Response::json(body, 409);
  }

  // All of this is collected before the update, while the paths are still at hand;
  // refs_free_without_job leaves this job out by id.
  const auto isi_files = parts::job_isi_files(app, *row);
  const auto pdfs = job_pdfs_outside_library(app, *row);
  const auto refs = db::job_library_refs(app, *row);
  const bool pdf_removed_too = refs_free_without_job(app, job_id, refs);

  // The removal is recorded before a file moves: a record the database does not take leaves the
  // job and its files as they were.
  if (auto refused = record_or_refuse(app, req, job_id, "removing job",
                                      std::string("UPDATE jobs SET removed_at = ?, ") + CLEAR_FILE_PATHS + " WHERE id = ?"))
    return std::move(*refused);
  const db::OwnedFolders guard(app, db::FileAccess::change);
  const RecycleResult isi = to_recycle_bin(app.files(), guard, as_vector(isi_files));
  const RecycleResult pdf = to_recycle_bin(app.files(), guard, pdfs);
  // The path comes from the row read at the start, because the column in the database is empty by
  // now.
  db::reclaim_legacy_job_snapshots(app, job_id, column_text(*row, "source_path"));
  // Runs after the update, when this job's row no longer names the objects and so does not hold
  // them back.
  if (!refs.empty()) db::library_gc(app, as_vector(refs));

  // Files that could not be moved do not undo the removal: the reply is still ok and lists them.
  // isi_removed counts files actually moved, while pdf_removed is the answer worked out before the
  // update.
  Json failed = Json::array();
  for (const auto& p : isi.failed) failed.push_back(p);
  for (const auto& p : pdf.failed) failed.push_back(p);
  return core::Response::json(Json{{"ok", true},
                                  {"isi_removed", isi.removed.size()},
                                  {"pdf_removed", pdf_removed_too},
                                  {"failed", std::move(failed)}});
}

// Resolved, case-folded the way the platform compares paths; nullopt when it cannot be resolved.
std::optional<std::string> resolved_key(core::App& app, const std::string& path) {
  fs::path real;
  // A true result from real_path means failure, in which case `real` is not used.
  if (app.files().real_path(platform::local_path(path), real)) return std::nullopt;
  return platform::path_key(real.string());
}

// A file that is the job's own artwork or lies in a pinned art folder is never touched; one that
// cannot be judged counts as artwork.
bool path_is_art_original(core::App& app, const std::string& path, const Json& row) {
  const auto key = resolved_key(app, path);
  if (!key) return true;
  if (const std::string original = column_text(row, "original_path"); !original.empty()) {
    const auto other = resolved_key(app, original);
    // Both sides are resolved and folded, so two spellings of one file match. An original that
    // cannot be resolved leaves nothing to compare with, and the file is then kept.
    if (!other || *other == *key) return true;
  }
  std::vector<std::string> folders;
  const Json pinned = app.settings.get("art_folders");
  // A setting that is not an array counts as no pinned folders, and entries that are empty or not
  // strings are skipped.
  if (pinned.is_array())
    for (const auto& f : pinned)
      if (f.is_string() && !f.get<std::string>().empty()) folders.push_back(f.get<std::string>());
  return parts::resolved_path_in_folders(app.files(), path, folders);
}

// What a batch clean-up would do, worked out before anything changes. per_job and refs_by_job are
// keyed by job id and have an entry for every live job, even an empty one; the callers rely on
// that when they use at().
struct CleanPlan {
  std::map<std::string, std::vector<std::string>> per_job;
  std::vector<std::string> outside;  // files of the jobs that lie outside the program's folders
  std::map<std::string, std::set<std::string>> refs_by_job;
  std::map<std::string, int64_t> freed_refs;  // object folder -> bytes the collection frees
};

// Moves and records nothing. A file judged to be artwork drops out silently: it lands neither in
// per_job nor in `outside`, so it is not reported as failed either.
CleanPlan files_delete_plan(core::App& app, const std::vector<Json>& live) {
  CleanPlan plan;
  const db::OwnedFolders guard(app, db::FileAccess::change);
  std::set<std::string> ids, all_refs;
  for (const auto& row : live) {
    const std::string id = util::get_text(row, "id");
    ids.insert(id);
    std::set<std::string> files = parts::job_isi_files(app, row);
    for (const auto& pdf : job_pdfs_outside_library(app, row)) {
      // A PDF that is no longer on disk is left out here, so it does not turn up later as a failed
      // move.
      if (platform::is_file(app.files(), platform::local_path(pdf))) files.insert(pdf);
    }
    std::vector<std::string> keep;
    for (const auto& f : files)
      if (!path_is_art_original(app, f, row)) keep.push_back(f);
    std::sort(keep.begin(), keep.end());
    auto split = guard.split(keep);
    plan.per_job[id] = std::move(split.inside);
    for (auto& p : split.outside) plan.outside.push_back(std::move(p));
    plan.refs_by_job[id] = db::job_library_refs(app, row);
    all_refs.insert(plan.refs_by_job[id].begin(), plan.refs_by_job[id].end());
  }
  // Asked once for the whole batch with all its job ids, because an object shared by two of these
  // jobs can become free when both go, though neither would free it alone.
  plan.freed_refs = db::library_collectable(app, all_refs, ids);
  return plan;
}

core::Response delete_job_files(core::App& app, core::Request& req) {
  const Json body = lenient_json_object(req);
  const Json raw = util::get_or(body, "job_ids");
  // An absent or null value and an empty array give the code "missing"; another type, such as the
  // string "a", gives "invalid".
  if (!raw.is_array() || raw.empty())
    return error_reply(app, req, 400, "err_job_not_found", {},
                       Json{{"code", raw.is_array() || raw.is_null() ? "missing" : "invalid"}, {"field", "job_ids"}});
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& id : raw) {
    if (!id.is_string() || id.get<std::string>().empty())
      return error_reply(app, req, 400, "err_job_not_found", {}, Json{{"code", "invalid"}, {"field", "job_ids"}});
    // Drops repeats and keeps the order of first mention: b, a, b becomes b, a. The count check
    // below needs this, since three ids against two rows found would look like a missing job.
    if (seen.insert(id.get<std::string>()).second) ids.push_back(id.get<std::string>());
  }
  const bool dry_run = util::truthy(util::get_or(body, "dry_run"));

  // The rows, in the order asked.
  std::map<std::string, Json> by_id;
  {
    core::Connection conn = db::get_db(app);
    for (const auto& chunk : core::chunked(ids)) {
      std::vector<core::Value> params(chunk.begin(), chunk.end());
      for (auto& row : conn.query("SELECT * FROM jobs WHERE id IN (" + core::placeholders(chunk.size()) + ")", params))
        by_id.emplace(util::get_text(row, "id"), std::move(row));
    }
  }
  if (by_id.size() != ids.size()) {
    Json missing = Json::array();
    for (const auto& id : ids)
      if (!by_id.count(id)) missing.push_back(id);
    // One unknown id refuses the whole request, and this happens before any job is changed.
    throw core::HttpError(404, "err_job_not_found", "job_not_found", Json{{"ids", std::move(missing)}});
  }

  std::vector<Json> live;
  Json skipped = Json::array();
  Json already = Json::array();  // jobs whose files are gone already: nothing to do, and named
  for (const auto& id : ids) {
    const Json& row = by_id[id];
    if (!not_removed_text(row, "files_deleted_at") || !not_removed_text(row, "removed_at")) {
      already.push_back(id);
      continue;
    }
    // There is no force in the batch: a job still in the pipeline is set aside and the others go
    // ahead.
    if (parts::rip_in_flight(row, pipeline_of(app, row))) {
      skipped.push_back(id);
      continue;
    }
    live.push_back(row);
  }
  const CleanPlan plan = files_delete_plan(app, live);

  if (dry_run) {
    // A copy, because entries are erased as they are counted. If jobs A and B share an object of
    // 100 bytes, A is shown with 100 and B with 0, so the total stays 100 and not 200.
    std::map<std::string, int64_t> ref_sizes = plan.freed_refs;
    Json sizes = Json::object();
    int64_t total = 0;
    for (const auto& row : live) {
      const std::string id = util::get_text(row, "id");
      int64_t own = 0;
      for (const auto& f : plan.per_job.at(id)) own += file_size_or_zero(app.files(), f);
      for (const auto& r : plan.refs_by_job.at(id)) {
        if (auto it = ref_sizes.find(r); it != ref_sizes.end()) {
          own += it->second;
          ref_sizes.erase(it);
        }
      }
      sizes[id] = own;
      total += own;
    }
    return core::Response::json(
        Json{{"ok", true}, {"dry_run", true}, {"sizes", std::move(sizes)}, {"freed_bytes", total}, {"skipped", skipped}, {"already_deleted", already}});
  }

  int64_t freed = 0;
  Json failed = Json::array();
  // Files outside the program's folders are not moved; they are reported as failed from the start.
  for (const auto& p : plan.outside) failed.push_back(p);
  Json done = Json::array();
  const db::OwnedFolders guard(app, db::FileAccess::change);
  std::set<std::string> all_refs;
  // Taken once, so all jobs of the batch carry the same time; the default argument would read the
  // clock anew for each call.
  const std::string stamp = util::now_local();
  for (const auto& row : live) {
    const std::string id = util::get_text(row, "id");
    const auto& files = plan.per_job.at(id);
    std::map<std::string, int64_t> before;
    // Sizes are read before the move, as the files are gone from these paths afterwards. They are
    // looked up again by path, so `removed` has to spell each path as it was handed in.
    for (const auto& f : files) before[f] = file_size_or_zero(app.files(), f);
    // Each job is recorded before its own files move. A refusal ends the request at that job:
    // earlier ones stay stamped with their files moved, while the files of this one and of later
    // ones stay in place.
    if (auto refused = record_or_refuse(app, req, id, "deleting files of job",
                                        std::string("UPDATE jobs SET files_deleted_at = ?, ") + CLEAR_FILE_PATHS + " WHERE id = ?",
                                        stamp))
      return std::move(*refused);
    const RecycleResult moved = to_recycle_bin(app.files(), guard, files);
    for (const auto& f : moved.removed) freed += before[f];
    for (const auto& f : moved.failed) failed.push_back(f);
    db::reclaim_legacy_job_snapshots(app, id, column_text(row, "source_path"));
    done.push_back(id);
    all_refs.insert(plan.refs_by_job.at(id).begin(), plan.refs_by_job.at(id).end());
  }
  // Collected once after the loop, when every row of the batch has lost its paths; inside the
  // loop, an object shared with a later job would still be referenced.
  if (!all_refs.empty()) freed += db::library_gc(app, as_vector(all_refs)).second;
  return core::Response::json(Json{{"ok", true},
                                  {"deleted", std::move(done)},
                                  {"freed_bytes", freed},
                                  {"skipped", std::move(skipped)},
                                  {"already_deleted", std::move(already)},
                                  {"failed", std::move(failed)}});
}

}  // namespace

// The keys are handler names, not URLs. The lambdas hold `app` by reference, so it must outlive
// the handler map.
void register_job_removal_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["preview_remove_job"] = [&app](core::Request& req) { return preview_remove_job(app, req); };
  handlers["remove_job"] = [&app](core::Request& req) { return remove_job(app, req); };
  handlers["delete_job_files"] = [&app](core::Request& req) { return delete_job_files(app, req); };
}

}  // namespace tollmark::jobs
