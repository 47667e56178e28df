#include "rip/publish/isi_routes.hpp"

#include <system_error>

#include "core/app.hpp"
#include "core/db_failed_write.hpp"
#include "core/i18n.hpp"
#include "core/report_request.hpp"
#include "db/artifacts.hpp"
#include "db/isi_results.hpp"
#include "isi/isi_header.hpp"
#include "db/owned_paths.hpp"
#include "isi/isi_naming.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "rip/publish/unassigned_ripped_routes.hpp"
#include "rip/ripped/surely_gone.hpp"
#include "isi/rip_tokens.hpp"
#include "platform/paths.hpp"
#include "preview/ripped/unreadable_reply.hpp"
#include "rip/presets/route_support.hpp"
#include "rip/publish/job_diagnosis.hpp"
#include "rip/publish/unassigned_routes.hpp"
#include "rip/ripped/isi_process.hpp"
#include "rip/ripped/isi_watcher.hpp"
#include "rip/ripped/page_claims.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::rip {

using util::get_or;
using util::get_text;

namespace {

// The upload's copy is only read; one left behind is swept at the next start.
void remove_copy(core::App& app, const fs::path& copy) {
  if (const auto err = platform::remove_file(app.files(), copy)) log::warning("ISI parse: could not remove " + err.describe());
}

core::Response error_reply(core::App& app, const core::Request& req, const std::string& key, int status = 400) {
  Json body{{"error", translate(app, key, &req)}};
  body["code"] = core::error_code_for(key, status);
  return core::Response::json(body, status);
}

// A ripped file whose header could not be taken: one the disk or share does not let be read (it
// errors, or refuses this PC) is told as such, 503 "isi_unreadable"; one read that holds no header
// is the caller's, 400.
core::Response unparsed_reply(core::App& app, const core::Request& req, const std::string& path) {
  if (!platform::first_read_error(app.files(), path)) return error_reply(app, req, "err_could_not_parse_isi_header");
  return preview::isi_unreadable_reply(app, req);
}

// The request's `path` as a file on this PC, or "" when it names no regular file (or nothing). A
// path outside the program's folders (links followed) is refused before anything is looked at:
// any device of the shop may call, and it is trusted with the ripped files, not with the PC.
std::string existing_file(core::App& app, const Json& body) {
  const Json raw = get_or(body, "path", "");
  const std::string text = util::trim(raw.is_string() ? raw.get<std::string>() : std::string());
  if (text.empty()) return "";
  const std::string path = platform::local_path(text).string();
  const db::OwnedFolders owned(app, db::FileAccess::read);
  if (!owned.admits(path)) {
    if (owned.in_unanswered_folder(path)) throw core::HttpError(503, "err_folder_unanswered");
    throw core::HttpError(403, "err_file_outside_program_folders");
  }
  // Only a name that is surely no file is not found: a disk that fails the look is told by the read.
  return surely_no_file(app.files(), path) ? "" : path;
}

core::Response parse_isi(core::App& app, core::Request& req) {
  for (const auto& f : req.files) {
    if (f.field != "file") continue;
    std::string name = isi::safe_file_name(fs::path(f.filename).filename().string());
    if (f.filename.size() > ISI_UPLOAD_NAME_MAX_BYTES || name.size() > ISI_UPLOAD_NAME_MAX_BYTES)
      throw core::HttpError(400, "err_field_too_long", "", Json{{"field", "file"}, {"max", ISI_UPLOAD_NAME_MAX_BYTES}});
    if (name.empty()) name = "upload.isi";
    const fs::path temp_dir = app.paths.base_dir / "_temp";
    platform::throw_if_failed(platform::make_folders(app.files(), temp_dir));
    const fs::path copy = temp_dir / (util::uuid4_hex().substr(0, 8) + "_" + name);
    std::optional<isi::IsiHeader> header;
    try {
      platform::throw_if_failed(platform::copy_file_atomic(app.files(), f.temp_path, copy));
      header = isi::parse_isi_header(app.files(), copy, app.settings);
    } catch (...) {
      remove_copy(app, copy);
      throw;
    }
    remove_copy(app, copy);
    if (!header) return error_reply(app, req, "err_could_not_parse_isi_header");
    return core::Response::json(header->to_json());
  }
  const Json body = optional_json_object(req);
  const std::string path = existing_file(app, body);
  if (path.empty()) return error_reply(app, req, "err_isi_file_not_found");
  const auto header = isi::parse_isi_header(app.files(), path, app.settings);
  if (!header) return unparsed_reply(app, req, path);
  return core::Response::json(header->to_json());
}

core::Response parse_isi_to_job(core::App& app, core::Request& req) {
  const Json body = optional_json_object(req);
  const Json raw_id = get_or(body, "job_id", "");
  const std::string job_id = raw_id.is_string() ? raw_id.get<std::string>() : std::string();
  if (job_id.empty()) return error_reply(app, req, "err_job_id_required");
  const std::string path = existing_file(app, body);
  if (path.empty()) return error_reply(app, req, "err_isi_file_not_found");
  const auto parsed = isi::parse_isi_header(app.files(), path, app.settings);
  if (!parsed) return unparsed_reply(app, req, path);
  const Json header = parsed->to_json();
  // An unknown job gets nothing recorded and the file stays on the Unassigned card.
  if (!db::db_get_job(app, job_id)) return error_reply(app, req, "err_job_not_found", 404);
  const auto db_failed = [&](const std::string& what) {
    return core::Response::json(
        Json{{"error", core::fill(translate(app, "err_db_update_failed", &req), Json{{"e", what}})},
             {"code", "db_update_failed"}},
        500);
  };
  try {
    db::db_update_isi(app, job_id, header, path);
  } catch (const std::exception& e) {
    if (core::is_told_db_error(e)) throw;
    return db_failed(e.what());
  }
  // The recording step logs its own failures; only a job that now names this file counts as linked.
  const auto job = db::db_get_job(app, job_id);
  if (!job || get_text(*job, "isi_path") != path) return db_failed("the ripped file was not recorded on the job");

  const std::string fname = fs::path(path).filename().string();
  if (auto watcher = current_isi_watcher(app)) {
    try {
      const int64_t page = isi::page_num_from_base(isi::strip_isi_suffix(fname));
      // One publisher per page: the watcher or the publish queue may be placing this page too.
      auto claim = app.service<PageClaims>()->claim(job_id, page);
      db::ArtifactUpdate isi_update;
      isi_update.status = "parsed";
      isi_update.actual_path = path;
      db::db_update_artifact(app, job_id, "isi", page, isi_update);
      const auto outcome = publish_to_printer(app, fname, path, job_id, header, false);
      if (outcome.published) {
        db::ArtifactUpdate copy_update;
        copy_update.status = "copied";
        copy_update.actual_path = outcome.published->string();
        db::db_update_artifact(app, job_id, "hmi_copy", page, copy_update);
      } else {
        record_hmi_copy_failure(app, job_id, page, outcome.error);
      }
      const Json spc = get_or(*job, "split_page_count", 1);
      const int64_t pages = spc.is_number_integer() && spc.get<int64_t>() > 0 ? spc.get<int64_t>() : 1;
      generate_scan_code(app, job_id, path, pages);
      watcher->drop_unmatched(fname);
      core::request_report_export(app, "isi-manual-link");
    } catch (const std::exception& e) {
      log::warning("Manual ISI link post-steps failed for " + fname + ": " + e.what());
    }
  }
  try {
    drop_unassigned_path(app, path);
    if (path != get_text(body, "path")) drop_unassigned_path(app, util::trim(get_text(body, "path")));
  } catch (const std::exception& e) {
    log::warning("Manual ISI link: could not drop the unassigned row for " + fname + ": " + e.what());
  }
  return core::Response::json(Json{{"ok", true}, {"isi", header}});
}

}  // namespace

void register_isi_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["parse_isi"] = [&app](core::Request& req) { return parse_isi(app, req); };
  handlers["parse_isi_to_job"] = [&app](core::Request& req) { return parse_isi_to_job(app, req); };
  handlers["api_job_diagnose"] = [&app](core::Request& req) {
    auto out = diagnose_job(app, req.param("job_id"), reader_language(app, &req));
    if (!out) return error_reply(app, req, "err_job_not_found", 404);
    return core::Response::json(*out);
  };
}

void register_publish_routes(core::App& app, core::HandlerMap& handlers) {
  register_isi_routes(app, handlers);
  register_unassigned_routes(app, handlers);
  register_unassigned_ripped_routes(app, handlers);
}

}  // namespace tollmark::rip
