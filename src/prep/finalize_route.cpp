#include "prep/finalize_route.hpp"

#include <filesystem>
#include <system_error>

#include "core/app.hpp"
#include "db/file_library.hpp"
#include "isi/media_types.hpp"
#include "prep/step_routes.hpp"
#include "prep/upload_routes.hpp"
#include "prep/working_set.hpp"
#include "rip/submit/upload_route.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "web/request_text.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

std::string finalize_file_name(const std::string& filename) {
  std::string safe = safe_name(filename);
  if (!util::to_lower(safe).ends_with(".pdf")) safe += ".pdf";
  return safe;
}

namespace {

std::string text_field(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// Removes the temporary copy however the send ends.
struct TempCopy {
  fs::path path;
  ~TempCopy() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

}  // namespace

web::Response api_prepare_finalize(core::App& app, web::Request& req) {
  Json body = prepare_body(req);
  std::string requested = text_field(body, "media_category");
  if (requested.empty()) requested = text_field(body, "category");
  requested = util::trim(requested);
  const std::string filename = body.contains("filename") ? text_field(body, "filename") : "prepared.pdf";
  const std::string temp_id = text_field(body, "temp_id");
  if (!prepare_valid_temp_id(temp_id)) return prepare_error(web::tr(app, &req, "err_invalid_temp_id"));
  auto preset = rip::find_preset(app, text_field(body, "preset_id"));
  if (!preset) return prepare_error(web::tr(app, &req, "error_unknown_preset"));
  if (rip::preset_unavailable(*preset)) return prepare_error(web::tr(app, &req, "err_preset_hidden_unavailable"));

  WorkingSetGuard guard(app, temp_id);
  std::error_code ec;
  fs::path final_path = stage_path(app, temp_id, FINAL_SUFFIX);
  if (!fs::is_regular_file(final_path, ec)) final_path = stage_path(app, temp_id, PLACED_SUFFIX);
  if (!fs::is_regular_file(final_path, ec))
    return prepare_error(web::tr(app, &req, "err_no_prepared_file_found"), 404);
  if (!rip::preset_resolution_ok(*preset))
    return prepare_error(web::tr(app, &req, "err_preset_no_resolution_set"));

  const std::string safe_fn = finalize_file_name(filename);
  const fs::path temp_dir = app.paths.base_dir / "_temp";
  fs::create_directories(temp_dir);
  TempCopy temp{temp_dir / (util::uuid4_hex().substr(0, 8) + "_" + safe_fn)};
  fs::copy_file(final_path, temp.path, fs::copy_options::overwrite_existing);
  const std::string archived = db::library_put(app, final_path.string(), safe_fn);

  std::string category = requested;
  if (category.empty()) {
    auto cats = rip::preset_assignments_of(*preset);
    if (cats.size() == 1) category = cats.front();
  }
  rip::SendInput in;
  in.file = temp.path;
  in.filename = safe_fn;
  in.preset = *preset;
  in.part = category;
  in.keep_source = [archived](const std::string&) { return archived; };
  web::Response sent = rip::send_pdf(app, in);
  if (sent.status == 503) return sent;
  if (sent.status != 200) {
    log::error("Prepare finalize failed: " + sent.body);
    return prepare_error(web::tr(app, &req, "err_finalization_failed"));
  }
  Json entry = Json::parse(sent.body, nullptr, false);
  if (entry.is_object() && entry.contains("entry")) entry = entry["entry"];
  log::info("Prepare finalized: " + safe_fn + " -> job " + util::get_text(entry, "id", "") + ", preset=" +
            util::get_text(*preset, "name", ""));
  return web::Response::json(Json{{"ok", true}, {"job", entry}});
}

}  // namespace tollmark::prep
