#include "rip/submit/upload_route.hpp"

#include <cmath>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/i18n.hpp"
#include "core/write_refusal.hpp"
#include "db/file_library.hpp"
#include "db/library_gc.hpp"
#include "db/job_rows.hpp"
#include "isi/media_types.hpp"
#include "isi/printer_models.hpp"
#include "isi/rip_tokens.hpp"
#include "parts/part_printer_folder.hpp"
#include "parts/printer_folders.hpp"
#include "net/folder_probe.hpp"
#include "platform/file_names.hpp"
#include "rip/presets/route_support.hpp"
#include "rip/submit/pdf_check.hpp"
#include "rip/submit/pdf_split.hpp"
#include "rip/submit/send_rows.hpp"
#include "rip/submit/upload_progress.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "web/history.hpp"
#include "web/kept_reason.hpp"
#include "web/form_upload.hpp"
#include "web/path_free_text.hpp"

namespace fs = std::filesystem;

namespace tollmark::rip {

namespace fs = std::filesystem;

namespace {

// Without a `code`, the status's.
core::Response error_reply(const std::string& text, int status = 400, const std::string& code = "") {
  return core::Response::json(Json{{"error", text}, {"code", code.empty() ? core::error_code_for("", status) : code}},
                              status);
}

bool contains_ci(const std::string& text, const char* word) {
  return util::to_lower(text).find(word) != std::string::npos;
}

double mm_of(double inches) { return inches == 0 ? 0.0 : std::round(inches * MM_PER_INCH * 100.0) / 100.0; }

// Removes a file of a send that did not happen; a file that stays is logged (a temporary one is
// swept at the next start, a page left in the hot folder is named for the operator).
void remove_or_log(platform::FileSystem& files, const fs::path& p) {
  if (const auto err = platform::remove_file(files, p)) log::error("Send: could not remove " + err.describe());
}

// The temporary upload lives only as long as the request.
struct TempUpload {
  platform::FileSystem& files;
  fs::path path;
  ~TempUpload() {
    if (!path.empty()) remove_or_log(files, path);
  }
};

int media_rotation_for(core::App& app, const std::string& part) {
  const Json rotations = app.settings.get("media_rotations", Json::object());
  if (!rotations.is_object() || part.empty() || !rotations.contains(part)) return MEDIA_ROTATION_NONE;
  const Json& v = rotations[part];
  if (v.is_number()) return static_cast<int>(v.get<double>());
  if (v.is_string()) return static_cast<int>(util::parse_int(util::trim(v.get<std::string>())).value_or(0));
  return MEDIA_ROTATION_NONE;
}

// The text with every path under the program folder (the temporary copy of an upload, the file
// library, _temp) cut down to a file name; the temporary copy is named as the operator sent it. An
// error reply may go to any device on the LAN, which has no business with our folders.
std::string without_own_paths(core::App& app, std::string text, const SendInput& in) {
  if (!in.file.empty()) {
    text = util::replace_all(std::move(text), in.file.string(), in.filename);
    const std::string temp_name = in.file.filename().string();
    if (temp_name != in.filename && !temp_name.empty()) text = util::replace_all(std::move(text), temp_name, in.filename);
  }
  return web::without_program_paths(app, std::move(text));
}

// Why a send failed: the reply's sentence in the request's language, and the reason as the job's
// row keeps it (a sentence of ours by its key and values, so that each reader sees it in theirs).
struct FailedSend {
  std::string reply;
  std::string kept;
};

FailedSend failed_with(core::App& app, const SendInput& in, const std::string& key, const Json& values = Json::object()) {
  const std::string kept = web::kept_reason(key, values);
  return {web::reason_text(app, kept, in.req), kept};
}

// The operator's sentence for a failed send: a password-protected or a damaged PDF says so plainly
// (the technical detail is in the log); anything else keeps its text, without our folders in it.
FailedSend send_failure(core::App& app, const std::exception& e, const SendInput& in) {
  if (dynamic_cast<const pdf::PdfEncrypted*>(&e)) return failed_with(app, in, "error_pdf_encrypted", Json{{"file", in.filename}});
  if (dynamic_cast<const pdf::PdfDamaged*>(&e)) return failed_with(app, in, "error_pdf_damaged", Json{{"file", in.filename}});
  if (const auto* pages = dynamic_cast<const PageDimensionMismatch*>(&e)) {
    Json values = pages->difference.values;
    values["file"] = in.filename;
    return failed_with(app, in, pages->difference.key, values);
  }
  const std::string text = without_own_paths(app, pipeline_failure_text(e), in);
  return {text, text};
}

// Record of a send that failed before any row was reserved; `message` as the row keeps it.
void insert_failed_job(core::App& app, const SendInput& in, const std::string& message) {
  const Json& preset = in.preset;
  try {
    write_send_row(app, [&] { db::db_insert_job(app, Json{{"id", util::new_id12()},
                                {"filename", in.filename},
                                {"source_path", in.failed_source},
                                {"original_path", in.original_path},
                                {"output_path", ""},
                                {"preset_name", preset.value("name", Json(""))},
                                {"category", in.part},
                                {"resolution", preset.value("resolution", Json(""))},
                                {"timestamp", util::now_local()},
                                {"status", "failed"},
                                {"error_message", message}}); });
  } catch (const std::exception&) {
    // Best effort: the reply already tells the operator.
  }
}

struct SendFacts {
  std::string job_id, filename, source_path, original_path, destination, target, preset_name, part, res_key, sent_at,
      rip_token;
};

Json submission_entry(const SendFacts& s, const SplitResult& first) {
  const Json first_json = to_json(first);
  return Json{{"id", s.job_id},
              {"filename", s.filename},
              {"source_path", s.source_path},
              {"original_path", s.original_path},
              {"output_path", first.output_path},
              {"destination", s.destination},
              {"onyx_folder", s.target},
              {"preset_name", s.preset_name},
              {"category", s.part},
              {"resolution", s.res_key},
              {"pages", first_json["pages_info"]},
              {"page_count", 1},
              {"any_optimized", first.any_optimized},
              {"adjustment_mm", first_json["adjustment_mm"]},
              {"width_in", first.width_in},
              {"height_in", first.height_in},
              {"width_mm", mm_of(first.width_in)},
              {"height_mm", mm_of(first.height_in)},
              {"timestamp", s.sent_at},
              {"rip_token", s.rip_token},
              {"rip_snapshot_paths", "[]"}};
}

core::Response process_pdf(core::App& app, core::Request& req) {
  const core::UploadedFile* upload = req.file("file");
  if (!upload) return error_reply(translate(app, "error_no_file_uploaded", &req), 400, "no_file_uploaded");
  const std::string filename = upload->filename;
  web::check_upload_name(filename);
  auto form = [&req](const char* key) {
    auto it = req.form.find(key);
    return it == req.form.end() ? std::string() : it->second;
  };
  const std::string preset_id = form("preset_id");
  std::string requested = form("media_category");
  if (requested.empty()) requested = form("category");
  requested = util::trim(requested);

  const auto found = find_preset(app, preset_id);
  if (!found) return error_reply(translate(app, "error_unknown_preset", &req), 400, "unknown_preset");
  const Json& preset = *found;
  if (preset_unavailable(preset))
    return error_reply(translate(app, "err_preset_hidden_unavailable", &req), 400, "preset_hidden_unavailable");

  if (auto refused = parts::missing_part_folder_error(app, preset, requested, &req))
    return error_reply(*refused, 400, "no_folder");
  const std::string part = parts::send_category(preset, requested);
  if (!util::to_lower(filename).ends_with(".pdf")) {
    log::warning("PDF validation failed: non-PDF file '" + filename + "'");
    return error_reply(translate(app, "error_invalid_pdf", &req), 400, "invalid_pdf");
  }
  if (!preset_resolution_ok(preset)) {
    SendInput refused;
    refused.filename = filename;
    refused.preset = preset;
    refused.part = part;
    refused.req = &req;
    return refuse_unresolved_preset(app, refused);
  }

  const fs::path temp_dir = app.paths.base_dir / "_temp";
  platform::throw_if_failed(platform::make_folders(app.files(), temp_dir));
  std::string safe_name = isi::safe_file_name(filename);
  if (safe_name.empty()) safe_name = DEFAULT_UPLOAD_NAME;
  TempUpload temp{app.files(), temp_dir / (util::uuid4_hex().substr(0, UPLOAD_TEMP_HEX) + "_" + safe_name)};
  // The HTTP layer has streamed the part into _temp already; take it over without copying.
  web::take_upload(app.files(), *upload, temp.path);
  SendInput in;
  in.file = temp.path;
  in.filename = filename;
  in.preset = preset;
  in.part = part;
  in.req = &req;
  // The temporary copy goes when the request ends: a source the library could not take is refused
  // before anything is placed, never recorded under a path that will not exist.
  // A send that is not taken takes its new library copy back.
  db::HeldLibraryObject kept_source(app);
  in.keep_source = [&app, &temp, &kept_source, safe_name](const std::string&) {
    db::LibraryPut kept = db::library_put_ex(app, temp.path.string(), safe_name);
    if (kept.error.empty()) return kept_source.hold(std::move(kept));
    throw core::write_refusal(kept.write_error, "Upload source", web::UPLOAD_NOT_SAVED_KEY, "upload_not_saved", web::DISK_FULL_KEY);
  };
  // The page may follow the preparation under its own token; the entry goes when the request ends.
  const UploadProgressEntry progress = app.service<UploadProgress>()->follow(form(PROGRESS_TOKEN_FIELD));
  if (progress.followed()) in.on_progress = [&progress](int prepared, int pages) { progress.report(prepared, pages); };
  core::Response sent = send_pdf(app, in);
  if (sent.status == 200) kept_source.keep();
  return sent;
}

}  // namespace

std::optional<Json> find_preset(core::App& app, const std::string& preset_id) {
  const Json presets = app.settings.get("presets", Json::array());
  if (!presets.is_array()) return std::nullopt;
  for (const Json& p : presets)
    if (p.is_object() && p.contains("id") && p["id"].is_string() && p["id"].get<std::string>() == preset_id) return p;
  return std::nullopt;
}


bool preset_unavailable(const Json& preset) {
  return util::truthy(preset.value("hidden", Json(false))) || util::truthy(preset.value("missing", Json(false)));
}

bool preset_resolution_ok(const Json& preset) {
  const std::string res_key = util::get_text(preset, "resolution", "");
  return !res_key.empty() && isi::find_actual_hdpi(res_key).has_value();
}

core::Response refuse_unresolved_preset(core::App& app, const SendInput& in) {
  log::warning("Send refused for '" + in.filename + "': the preset has no known resolution");
  const FailedSend failed =
      failed_with(app, in, "err_preset_no_resolution_set_full", Json{{"name", util::get_text(in.preset, "name", "")}});
  insert_failed_job(app, in, failed.kept);
  return error_reply(failed.reply);
}

core::Response send_pdf(core::App& app, const SendInput& in) {
  const Json& preset = in.preset;
  // Whatever road a file came by, the folder of a deleted or missing preset takes nothing.
  if (preset_unavailable(preset))
    return error_reply(translate(app, "err_preset_hidden_unavailable", in.req), 400, "preset_hidden_unavailable");
  const std::string& filename = in.filename;
  const std::string preset_name = util::get_text(preset, "name", "");
  const std::string res_key = util::get_text(preset, "resolution", "");
  const std::string hot_folder = util::trim(util::get_text(preset, "folder", ""));
  const bool to_rip = !hot_folder.empty() && net::folder_ready(app, hot_folder);
  std::string target = hot_folder;
  if (!to_rip) {
    const fs::path local = app.paths.base_dir / LOCAL_PROCESSED_DIR;
    platform::throw_if_failed(platform::make_folders(app.files(), local));
    target = local.string();
  }
  const std::string destination = to_rip ? "onyx" : "local";

  std::optional<std::string> reserved_id;
  std::vector<SplitResult> placed;
  // A send refused midway: what was placed goes, and a reserved job is failed with the reason, or
  // dropped when the disk would not take the send's files (a refused send never appears).
  const auto refuse = [&](const core::HttpError& e, bool drop_row = false) {
    if (reserved_id) {
      for (const auto& p : placed) remove_or_log(app.files(), p.output_path);
      const std::string id = *reserved_id;
      const std::string reason = web::kept_reason(e.key, e.extra);
      bool settled = false;
      if (drop_row) {
        try {
          write_send_row(app, [&] { db::db_drop_reserved_job(app, id); });
          settled = true;
        } catch (const std::exception&) {
          // The disk would not take even that: the row is failed once it does, as a start would,
          // naming the source it keeps (the library copy stays with the record).
        }
      }
      if (!settled) settle_refused_send(app, id, [&app, id, reason] { db::db_fail_reserved_job(app, id, reason); });
    }
    log::error("Upload refused for " + filename + ": " + e.key);
  };
  try {
    const PdfCheck check = validate_pdf_file(app.files(), in.file);
    if (!check.ok) {
      log::warning("PDF validation failed for '" + filename + "': " + check.message.value_or(""));
      const FailedSend failed = failed_with(app, in, check.key);
      insert_failed_job(app, in, failed.kept);
      return error_reply(failed.reply);
    }
    SendFacts s;
    s.job_id = util::new_id12();
    const std::string rip_name = isi::tokenized_rip_filename(filename, s.job_id);
    const auto options = app.service<UploadOptions>();
    PrepareOptions prepare = options->prepare;
    if (in.on_progress)
      prepare.split.on_progress = [&in, also = options->prepare.split.on_progress](int prepared, int pages) {
        in.on_progress(prepared, pages);
        if (also) also(prepared, pages);
      };
    // The PDF is prepared in its stage folder on a helper thread while its source is kept and its
    // job reserved; nothing reaches the hot folder before the reservation, and a failed preparation
    // fails the reserved job as before.
    auto staging = std::async(std::launch::async | std::launch::deferred,
                              [&] { return stage_upload(app, in.file, res_key, rip_name, prepare); });
    s.source_path = in.keep_source ? in.keep_source(s.job_id) : in.file.string();
    if (s.source_path.empty()) s.source_path = in.file.string();
    s.original_path = in.original_path;
    s.part = in.part;
    const int rotation = media_rotation_for(app, in.part);
    s.rip_token = isi::rip_token(s.job_id);
    s.sent_at = util::now_local();
    s.filename = filename;
    s.destination = destination;
    s.target = target;
    s.preset_name = preset_name;
    s.res_key = res_key;
    if (!to_rip)
      log::warning("Job " + s.job_id + " (" + filename + "): " +
                   (hot_folder.empty() ? "preset '" + preset_name + "' has no hot folder"
                                       : "hot folder '" + hot_folder + "' cannot be reached") +
                   "; the PDF goes to the local folder " + target);

    SendReservation r{s.job_id, filename,  s.source_path, in.original_path, destination, target,
                      preset,   in.part,   res_key,       s.sent_at,        s.rip_token};
    if (!reserve_send(app, r))
      return error_reply(translate(app, "err_database_write_failed", in.req), 503, "database_write_failed");
    reserved_id = s.job_id;

    placed = place_upload(*staging.get(), target, rotation);
    if (placed.empty()) throw std::runtime_error("the preparation gave no file");
    if (options->after_placed) options->after_placed(placed);

    const SplitResult& first = placed.front();
    Json entry = submission_entry(s, first);
    if (!first.split_index) {
      // A completion that can neither be written nor kept is a send refused like a write the disk
      // would not take: its placed files go (below).
      platform::throw_if_failed(finish_send(app, entry));
      web::history_push(app, entry);
      log::info("File processed: " + first.filename + " -> job " + s.job_id + ", preset=" + preset_name +
                ", res=" + res_key);
      return core::Response::json(entry);
    }
    Json paths = Json::array();
    for (const auto& r2 : placed) paths.push_back(r2.output_path);
    const int page_count = first.page_count;
    entry["split_page_count"] = page_count;
    entry["split_output_paths"] = util::py_dumps(paths);
    platform::throw_if_failed(finish_send(app, entry));
    web::history_push(app, entry);
    log::info("Multi-page processed: " + filename + " -> job " + s.job_id + ", " + std::to_string(page_count) +
              " pages, preset=" + preset_name + ", res=" + res_key);
    return core::Response::json(
        Json{{"split", true}, {"page_count", page_count}, {"original_filename", filename}, {"entry", entry}});
  } catch (const core::HttpError& e) {
    // Refused before the job was recorded (its source could not be kept): nothing is placed or
    // recorded, and the caller is told why.
    refuse(e);
    throw;
  } catch (const std::exception& e) {
    // A file the disk would not take (the stage or the hot folder full or read-only) is a refusal
    // like the one above, never a failed job naming the folder.
    if (auto failed = platform::write_failure_in(e)) {
      const core::HttpError refusal = core::write_refusal(*failed, ("Send of " + filename).c_str(), web::UPLOAD_NOT_SAVED_KEY,
                                                         "upload_not_saved", web::DISK_FULL_KEY);
      refuse(refusal, true);
      throw refusal;
    }
    // The job database itself on a full or failing disk: the router tells it (507 or 500).
    if (const auto* db_error = dynamic_cast<const core::DbError*>(&e); db_error && (db_error->disk_full() || db_error->write_failed())) {
      refuse(core::HttpError(db_error->disk_full() ? 507 : 500, "err_database_not_written"), true);
      throw;
    }
    log::error("Processing pipeline failed for " + filename + ": " + e.what());
    const FailedSend failed = send_failure(app, e, in);
    // The RIP must never rip a job that is recorded as failed.
    for (const auto& p : placed) remove_or_log(app.files(), p.output_path);
    if (reserved_id) {
      const std::string id = *reserved_id;
      settle_refused_send(app, id, [&app, id, reason = failed.kept] { db::db_fail_reserved_job(app, id, reason); });
    } else {
      try {
        insert_failed_job(app, in, failed.kept);
      } catch (const std::exception&) {
        // Best effort: the reply carries the failure.
      }
    }
    return error_reply(failed.reply);
  }
}

std::string pipeline_failure_text(const std::exception& e) {
  const std::string text = e.what();
  const bool value_error = dynamic_cast<const PageDimensionMismatch*>(&e) || dynamic_cast<const std::invalid_argument*>(&e);
  if (value_error && contains_ci(text, "mismatch")) return text;
  if (contains_ci(text, "pdf")) return "Could not process PDF: " + text;
  if (contains_ci(text, "mediabox") || contains_ci(text, "dimension")) return "Could not read page dimensions: " + text;
  return text;
}

void register_upload_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["process_pdf"] = [&app](core::Request& req) { return process_pdf(app, req); };
}

}  // namespace tollmark::rip
