// Opens a working set by storing one uploaded file under a fresh temp id and measuring it, and
// closes it by removing the files of that id. An upload's name and extension are checked before it
// is written, and its size is read from the stored copy; if that fails the copy is removed, so the
// caller gets an id only for a file that could be measured. The define must stand before the first
// qpdf header, which reads it.
#define POINTERHOLDER_TRANSITION 4
#include "prep/upload_routes.hpp"

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <system_error>

#include "core/app.hpp"
#include "core/request_body.hpp"
#include "core/write_refusal.hpp"
#include "pdf/qpdf_io.hpp"
#include "platform/file_names.hpp"
#include "prep/leftover_files.hpp"
#include "prep/raster_io.hpp"
#include "prep/working_set.hpp"
#include "util/text.hpp"
#include "web/request_text.hpp"
#include "web/form_upload.hpp"
#include "web/path_free_text.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

core::Response prepare_error(const std::string& text, int status, const std::string& code) {
  Json body{{"error", text}};
  body["code"] = code.empty() ? core::error_code_for("", status) : code;
  return core::Response::json(body, status);
}

// Formatting rounds the exact binary value, which scaling by 100 first would not: 2.675 is stored
// slightly too low and gives 2.67, while 2.675 * 100 comes out as 267.5 and would round up to
// 2.68.
double round2(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  double out = 0;
  std::from_chars(buf, r.ptr, out);
  return out;
}

namespace {

struct Size {
  double w = 0, h = 0;
};

// The first page's media box (its own or inherited), [0 0 612 792] when none. An error names the
// file `shown_name`.
Size measure_pdf(const fs::path& path, const std::string& shown_name) {
  QPDF pdf;
  pdf::open_pdf(pdf, path, shown_name);
  auto pages = pdf.getAllPages();
  if (pages.empty()) throw std::runtime_error("the PDF has no pages");
  QPDFObjectHandle node = pages.front();
  QPDFObjectHandle box;
  // A page may inherit its box, so the search climbs /Parent until a box is found or the node is
  // no dictionary. The cap of 64 levels ends the walk in a damaged file whose parents form a loop.
  for (int depth = 0; depth < 64 && node.isDictionary(); ++depth) {
    box = node.getKey("/MediaBox");
    if (!box.isNull()) break;
    node = node.getKey("/Parent");
  }
  if (box.isNull()) return {612, 792};
  if (!box.isArray() || box.getArrayNItems() != 4) throw std::runtime_error("malformed /MediaBox");
  double v[4];
  for (int i = 0; i < 4; ++i) {
    auto item = box.getArrayItem(i);
    if (!item.isNumber()) throw std::runtime_error("malformed /MediaBox");
    v[i] = item.getNumericValue();
  }
  // The box holds two corners, not a size: [10 10 622 802] gives 612 x 792.
  return {v[2] - v[0], v[3] - v[1]};
}

Size measure_image(const fs::path& path) {
  auto [w, h] = image_size(path);
  return {static_cast<double>(w), static_cast<double>(h)};
}

void store_upload(core::App& app, const core::UploadedFile& file, const fs::path& target) {
  web::take_upload(app.files(), file, target);
}

}  // namespace

core::Response api_prepare_upload(core::App& app, core::Request& req) {
  const core::UploadedFile* file = req.file("file");
  if (!file) return prepare_error(web::tr(app, &req, "err_no_file"));
  web::check_upload_name(file->filename);
  const std::string ext = lower_extension(file->filename);
  if (std::find(std::begin(PREPARE_ALLOWED_EXT), std::end(PREPARE_ALLOWED_EXT), ext) == std::end(PREPARE_ALLOWED_EXT))
    return prepare_error(util::replace_all(web::tr(app, &req, "err_unsupported_file_type"), "{ext}", ext));
  platform::throw_if_failed(platform::make_folders(app.files(), prepare_temp_dir(app)));
  const std::string temp_id = new_temp_id();
  // The name is cut to its last part and cleaned, so no separator reaches the path: "my art.pdf"
  // under id 0123456789ab is stored as 0123456789ab_my_art.pdf.
  const fs::path stored = prepare_temp_dir(app) / (temp_id + "_" + safe_name(fs::path(file->filename).filename().string()));
  store_upload(app, *file, stored);
  const std::string type = file_type_for(file->filename);
  Size size;
  try {
    size = type == "pdf" ? measure_pdf(stored, file->filename) : measure_image(stored);
  } catch (const std::exception& e) {
    // A refused file is not kept, and the reader's words name it as the caller did.
    remove_leftover(app.files(), stored, "Prepare upload");
    // The stored path is swapped for the uploaded name first, because the replacement has to find
    // that path whole.
    const std::string detail = web::without_program_paths(app, util::replace_all(e.what(), stored.string(), file->filename));
    return prepare_error(util::replace_all(web::tr(app, &req, "err_could_not_read_file"), "{e}", detail));
  }
  Json out = Json::object();
  out["ok"] = true;
  out["temp_id"] = temp_id;
  out["filename"] = file->filename;
  out["file_type"] = type;
  out["width_pt"] = round2(size.w);
  out["height_pt"] = round2(size.h);
  out["width_in"] = round2(size.w / 72.0);
  out["height_in"] = round2(size.h / 72.0);
  return core::Response::json(out);
}

core::Response api_prepare_cleanup(core::App& app, core::Request& req) {
  const Json body = core::json_body_object(req);
  const std::string temp_id = temp_id_of(body);
  if (!prepare_valid_temp_id(temp_id)) return prepare_error(web::tr(app, &req, "err_invalid_temp_id"));
  // Waits for a step under way on this id. A step that queued behind a successful clean-up finds
  // neither artboard nor source and answers 404.
  WorkingSetGuard guard(app, temp_id);
  core::refuse_if_failed(remove_working_set(app, temp_id), "Prepare clean-up", FILES_NOT_REMOVED_KEY, "not_removed");
  return core::Response::json(Json{{"ok", true}});
}

}  // namespace tollmark::prep
