#include "prep/finalize_route.hpp"

#include <filesystem>
#include <system_error>

#include "core/app.hpp"
#include "core/request_body.hpp"
#include "db/file_library.hpp"
#include "db/library_gc.hpp"
#include "parts/printer_folders.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "prep/leftover_files.hpp"
#include "prep/step_routes.hpp"
#include "prep/upload_routes.hpp"
#include "prep/working_set.hpp"
#include "rip/submit/upload_route.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "web/form_upload.hpp"
#include "web/request_text.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

std::string finalize_file_name(const std::string& filename) {
  std::string safe = safe_name(filename);
  if (!util::to_lower(safe).ends_with(".pdf")) safe += ".pdf";
  return safe;
}

namespace {

// A preset id that is not text matches no preset, as any other unknown id.
std::string preset_id_of(const Json& body) {
  auto it = body.find("preset_id");
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

core::Response api_prepare_finalize(core::App& app, core::Request& req) {
  const Json body = core::json_body_object(req);
  // An empty value of any kind (null included) leaves the part to the older field, then to the preset.
  auto part_field = [&body](const char* key) {
    return util::truthy(util::get_or(body, key)) ? core::body_text(body, key) : std::string();
  };
  std::string requested = part_field("media_category");
  if (requested.empty()) requested = part_field("category");
  requested = util::trim(requested);
  const std::string filename = core::body_text(body, "filename", "prepared.pdf");
  web::check_upload_name(filename);
  const std::string temp_id = temp_id_of(body);
  if (!prepare_valid_temp_id(temp_id)) return prepare_error(web::tr(app, &req, "err_invalid_temp_id"));
  auto preset = rip::find_preset(app, preset_id_of(body));
  // A preset named that is not there is not found; a field that names none is the caller's fault.
  if (!preset) {
    const bool named = body.contains("preset_id") && body["preset_id"].is_string();
    return prepare_error(web::tr(app, &req, "error_unknown_preset"), named ? 404 : 400, named ? "preset_not_found" : "");
  }
  if (rip::preset_unavailable(*preset)) return prepare_error(web::tr(app, &req, "err_preset_hidden_unavailable"));

  WorkingSetGuard guard(app, temp_id);
  // Only a layered artboard goes out: configure and trap remove it before they start, so it is
  // there only when both succeeded with the settings asked for last.
  const fs::path final_path = stage_path(app, temp_id, FINAL_SUFFIX);
  if (!platform::is_file(app.files(), final_path)) {
    if (find_source(app, temp_id) || platform::is_file(app.files(), stage_path(app, temp_id, PLACED_SUFFIX)))
      return prepare_error(web::tr(app, &req, "err_make_layers_first"), 409);
    return prepare_error(web::tr(app, &req, "err_no_prepared_file_found"), 404, "upload_not_found");
  }
  if (!rip::preset_resolution_ok(*preset))
    return prepare_error(web::tr(app, &req, "err_preset_no_resolution_set"));
  // A send of no part (none asked for, and the preset serving several parts or none) could never
  // reach a printer folder: refused as the send form refuses it, before anything is placed. A part
  // without its folder yet is sent; it lands once the operator gives the part its folder.
  if (parts::send_category(*preset, requested).empty())
    if (auto refused = parts::missing_part_folder_error(app, *preset, requested, &req))
      return prepare_error(*refused, 400, "no_folder");

  const std::string safe_fn = finalize_file_name(filename);
  const fs::path temp_dir = app.paths.base_dir / "_temp";
  platform::throw_if_failed(platform::make_folders(app.files(), temp_dir));
  RemovedAtEnd temp{app.files(), temp_dir / (util::uuid4_hex().substr(0, 8) + "_" + safe_fn), "Prepare send"};
  // The source is kept in the library before anything is sent: a copy that cannot be made whole
  // refuses the send (507 for a full disk), so no job names a working file that goes away. A send
  // that is not taken takes its new copy back.
  platform::throw_if_failed(platform::copy_file_atomic(app.files(), final_path, temp.path));
  db::HeldLibraryObject kept_source(app);
  const std::string archived = kept_source.hold(db::library_put_ex(app, final_path.string(), safe_fn));

  const std::string category = parts::send_category(*preset, requested);
  rip::SendInput in;
  in.file = temp.path;
  in.filename = safe_fn;
  in.preset = *preset;
  in.part = category;
  in.req = &req;
  in.keep_source = [archived](const std::string&) { return archived; };
  core::Response sent = rip::send_pdf(app, in);
  if (sent.status == 503) return sent;
  if (sent.status != 200) {
    log::error("Prepare finalize failed: " + sent.body);
    return prepare_error(web::tr(app, &req, "err_finalization_failed"));
  }
  kept_source.keep();
  Json entry = Json::parse(sent.body, nullptr, false);
  if (entry.is_object() && entry.contains("entry")) entry = entry["entry"];
  log::info("Prepare finalized: " + safe_fn + " -> job " + util::get_text(entry, "id", "") + ", preset=" +
            util::get_text(*preset, "name", ""));
  return core::Response::json(Json{{"ok", true}, {"job", entry}});
}

}  // namespace tollmark::prep
