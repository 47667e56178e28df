// POST /api/process-file: sends a PDF that already lies on disk to a RIP preset, either a file of
// a pinned art folder or, for a re-RIP, the stored source of an earlier job, along the same road
// as an upload. Request threads only.
#include "jobs/art_folders/process_file_route.hpp"

#include <filesystem>

#include "core/app.hpp"
#include "db/job_snapshots.hpp"
#include "db/schema.hpp"
#include "rip/submit/art_files.hpp"
#include "net/art_paths.hpp"
#include "parts/printer_folders.hpp"
#include "db/file_library.hpp"
#include "db/library_gc.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/submit/art_drop_store.hpp"
#include "rip/submit/upload_route.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "core/http.hpp"
#include "core/i18n.hpp"
#include "web/request_text.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;

namespace {

core::Response refuse(core::App& app, const core::Request& req, int status, const std::string& key,
                     const Json& values = Json::object(), const std::string& code = "") {
  return core::Response::json(
      Json{{"error", core::fill(web::tr(app, &req, key), values)}, {"code", code.empty() ? core::error_code_for(key, status) : code}},
      status);
}

std::string last_component(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

core::Response process_file_from_path(core::App& app, const core::Request& req) {
  const Json body = req.json_object();
  const std::string snapshot_job_id = util::trim(util::get_text(body, "snapshot_job_id"));
  const std::string preset_id = util::trim(util::get_text(body, "preset_id"));
  std::string requested = util::get_text(body, "media_category");
  if (requested.empty()) requested = util::get_text(body, "category");
  requested = util::trim(requested);
  const bool is_rerip = !snapshot_job_id.empty();

  std::string file_text, original_path, filename;
  fs::path file;  // what is opened: the path the guard tested
  if (is_rerip) {
    std::optional<Json> row;
    {
      auto conn = db::get_db(app);
      row = conn.query_one("SELECT filename, source_path, original_path, category FROM jobs WHERE id = ?",
                           {snapshot_job_id});
    }
    if (!row) return refuse(app, req, 404, "err_original_job_not_found");
    file_text = util::get_text(*row, "source_path");
    original_path = util::get_text(*row, "original_path");
    if (requested.empty()) requested = util::get_text(*row, "category");
    if (file_text.empty() || !platform::is_file(app.files(), platform::local_path(file_text)))
      return refuse(app, req, 404, "err_source_snapshot_missing");
    filename = util::get_text(*row, "filename");
    if (filename.empty()) filename = last_component(file_text);
  } else {
    file_text = util::trim(util::get_text(body, "path"));
    if (file_text.empty()) return refuse(app, req, 400, "err_pdf_file_not_found");
    // The guard comes first, its text before any look at the disk: whether a path elsewhere on
    // this PC exists, or is a PDF, is no answer for a caller to have.
    const auto guarded = net::guarded_art_path(app, file_text);
    if (!guarded) return refuse(app, req, 403, "err_not_in_art_folder");
    // A file that cannot be looked at (a share that errors, refuses this PC) is no missing file.
    platform::FileStatus st;
    const std::error_code look = platform::file_status(app.files(), *guarded, st);
    if (platform::file_look_failed(look))
      return refuse(app, req, 503, "err_art_file_unreadable", Json::object(), "art_file_unreadable");
    if (look) return refuse(app, req, 400, "err_pdf_file_not_found");
    original_path = file_text;
    filename = rip::art_drop_name_for(app, file_text);
    if (filename.empty()) filename = last_component(file_text);
  }
  if (!util::to_lower(file_text).ends_with(".pdf")) return refuse(app, req, 400, "error_invalid_pdf");
  const auto guarded = net::guarded_art_path(app, file_text);
  if (!guarded) return refuse(app, req, 403, "err_not_in_art_folder");
  file = *guarded;
  if (!is_rerip) {
    std::error_code unread;
    const auto [ready, reason] = rip::art_file_ready(app.files(), file, app.service<ProcessFileOptions>()->settle_s, &unread);
    if (!ready) {
      log::info("Send blocked: " + filename + " \u2014 " + reason);
      if (unread && !platform::names_nothing(unread))
        return refuse(app, req, 503, "err_art_file_unreadable", Json::object(), "art_file_unreadable");
      return refuse(app, req, 409, "error_file_still_copying");
    }
  }
  const auto preset = rip::find_preset(app, preset_id);
  if (!preset) return refuse(app, req, 400, "error_unknown_preset");
  if (rip::preset_unavailable(*preset)) return refuse(app, req, 400, "err_preset_hidden_unavailable");
  if (auto refused = parts::missing_part_folder_error(app, *preset, requested, &req))
    return core::Response::json(Json{{"error", *refused}, {"code", "no_folder"}}, 400);
  const std::string part = parts::send_category(*preset, requested);
  rip::SendInput in;
  in.filename = filename;
  in.original_path = original_path;
  in.failed_source = file_text;
  in.preset = *preset;
  in.part = part;
  in.req = &req;
  if (!rip::preset_resolution_ok(*preset)) return rip::refuse_unresolved_preset(app, in);
  in.file = (*app.service<RipPdfHook>())(file, *preset);
  // A send that is not taken takes its new library copy back (a record that names it keeps it); a
  // copy the library could not take leaves the send on the file itself, as before.
  db::HeldLibraryObject kept_source(app);
  in.keep_source = [&app, &in, &kept_source](const std::string&) -> std::string {
    if (!platform::is_file(app.files(), in.file)) return "";
    db::LibraryPut put = db::library_put_ex(app, in.file.string(), in.filename);
    if (put.write_error) return put.path;
    return kept_source.hold(std::move(put));
  };
  core::Response sent = rip::send_pdf(app, in);
  if (sent.status == 200) kept_source.keep();
  return sent;
}

}  // namespace

void register_process_file_route(core::App& app, core::HandlerMap& handlers) {
  handlers["process_file_from_path"] = [&app](core::Request& req) { return process_file_from_path(app, req); };
}

}  // namespace tollmark::jobs
