// Turns an uploaded file, or the files of an existing element, into a new element under a fresh id
// and answers a JSON record of it. Both handlers settle the cheap checks first, count the bytes
// against the stored share, write the files, then make or copy the thumbnail and measure the
// natural size. A failure while the files are made hands the counted bytes back: adding does it
// with a scope guard, duplicating with a lambda its exits call. The define has to stand before the
// qpdf header, which reads it.
#define POINTERHOLDER_TRANSITION 4
#include "prep/artboard/element_routes.hpp"

#include <qpdf/QPDF.hh>
#include <spdlog/spdlog.h>

#include <array>
#include <set>
#include <system_error>

#include "core/app.hpp"
#include "core/request_body.hpp"
#include "core/write_refusal.hpp"
#include "pdf/qpdf_io.hpp"
#include "platform/atomic_file.hpp"
#include "prep/artboard/artboard_store.hpp"
#include "prep/artboard/request_reading.hpp"
#include "prep/autoprep/lenient_body.hpp"
#include "prep/autoprep/part_library.hpp"
#include "prep/autoprep/raster_sources.hpp"
#include "prep/leftover_files.hpp"
#include "prep/working_set.hpp"
#include "util/ids.hpp"
#include "util/scope_guard.hpp"
#include "util/text.hpp"
#include "web/stored_share.hpp"
#include "web/form_upload.hpp"
#include "web/request_text.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

namespace {

// Compared with the lowercased extension, dot included. PDF and AI are told apart before this set
// is asked.
const std::set<std::string> RASTER_EXTENSIONS = {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".webp", ".bmp"};

// Callers pass paths that may not have been written yet, since the clean-up lists name each file a
// step could leave.
void remove_quietly(const core::App& app, const fs::path& p) { remove_leftover(app.files(), p, "Artboard element"); }

// Any std::exception counts as a no, a failed read included. The QPDF object ends with the try
// block, before the caller removes a refused file.
bool opens_as_pdf(const fs::path& p) {
  try {
    QPDF pdf;
    pdf::open_pdf(pdf, p);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A form switch: absent is on; "0", "false", "no" and "off" (any case, nothing trimmed) are off.
bool form_switch(const core::Request& req, const char* key) {
  auto it = req.form.find(key);
  if (it == req.form.end()) return true;
  const std::string v = util::to_lower(it->second);
  // Whatever is not in this list is on, so an empty value or " no" with a leading space leaves the
  // switch on.
  return !(v == "0" || v == "false" || v == "no" || v == "off");
}

Json value_or_null(const Json& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() ? Json(nullptr) : *it;
}

}  // namespace

// Vector files are kept as uploaded, rasters become a PNG. The two paths meet at `src`, from which
// the thumbnail and the size are taken.
core::Response artboard_add_element(core::App& app, core::Request& req) {
  const std::string artboard_id = req.param("artboard_id");
  auto dir = existing_artboard_dir(app, artboard_id);
  if (!dir) return artboard_error(app, req, "err_unknown_artboard", 404);
  const core::UploadedFile* file = req.file("file");
  if (!file) {
    // A file part sent without a file name arrives as a text field.
    if (req.form.count("file")) return artboard_error(app, req, "err_no_filename", 400);
    return artboard_error(app, req, "err_no_file", 400);
  }
  if (file->filename.empty()) return artboard_error(app, req, "err_no_filename", 400);
  const std::string ext = lower_extension(file->filename);
  // An .ai file is handled as a PDF and accepted only if it opens as one.
  const bool vector = ext == ".pdf" || ext == ".ai";
  if (!vector && !RASTER_EXTENSIONS.count(ext)) return artboard_error(app, req, "err_supported_element_file_types", 400);

  const std::string elem_id = util::new_hex12();
  // Dereferenced without a check: the artboard id has already passed existing_artboard_dir and the
  // element id is newly made.
  const ElementPaths paths = *element_paths(app, artboard_id, elem_id);
  // The element's file stays in the artboard: counted before it is placed, and given back when the
  // element is not made.
  const uint64_t counted = web::reserve_stored(app, req, file->size, *dir, true, paths.stored_name);
  // Stays false on each early return or throw below, so the guard gives the bytes back. It is
  // declared before the guard and therefore outlives it.
  bool made = false;
  util::ScopeGuard give_back_unless_made([&] {
    if (!made) web::give_back_stored(app, req, counted, paths.stored_name);
  });
  bool background_removed = false;
  Json tolerance = nullptr;
  fs::path src;
  if (vector) {
    // The upload goes straight to its final place and is tried there, so a refusal has to take it
    // away again.
    web::take_upload(app.files(), *file, paths.pdf);
    if (!opens_as_pdf(paths.pdf)) {
      remove_quietly(app, paths.pdf);
      return artboard_error(app, req, ext == ".ai" ? "err_unsupported_ai_file" : "err_invalid_pdf", 400);
    }
    src = paths.pdf;
  } else {
    // The element id in the temporary name keeps two uploads to the same artboard apart.
    const fs::path upload = paths.dir / ("_upload_" + elem_id + ext);
    web::take_upload(app.files(), *file, upload);
    const bool remove_bg = form_switch(req, "remove_bg");
    try {
      auto field = req.form.find("bg_tolerance");
      // bg_tolerance wins when both fields are sent, and with neither the tolerance is 32. Text
      // that is no whole number throws into the catch below, which removes the upload.
      if (field == req.form.end()) field = req.form.find("bg_threshold");
      const auto whole = field == req.form.end() ? std::optional<long long>(32) : json_whole(Json(field->second));
      if (!whole) throw std::invalid_argument("the tolerance is not a whole number");
      BackgroundRemoval options;
      options.tolerance = *whole;
      options.mode = "edge";
      // Runs with the removal switched off too, because the PNG it leaves is the source of the
      // thumbnail and the size in either case.
      autoprep_prepare_raster_source(app.files(), upload, paths.raw, paths.png, remove_bg, options);
      remove_quietly(app, upload);
      // Set only after the preparation went through. The tolerance is recorded even when nothing
      // was removed; background_removed tells the two cases apart.
      tolerance = *whole;
      background_removed = remove_bg;
    } catch (const std::exception& e) {
      spdlog::error("Auto Prep background removal failed: {}", e.what());
      for (const fs::path& p : {upload, paths.raw, paths.png}) remove_quietly(app, p);
      // A picture the disk did not take is told as the failed write it is, without its path.
      if (const auto write = platform::write_failure_in(e)) throw core::write_refusal(*write, "Artboard element");
      return core::Response::json(
          Json{{"error", util::replace_all(web::tr(app, &req, "err_background_removal_failed"), "{e}", e.what())},
               {"code", "background_removal_failed"}},
          500);
    }
    src = paths.png;
  }

  std::pair<double, double> size;
  try {
    // A file that opened but cannot be drawn or measured makes no element: its files go, and
    // leaving the function gives the count back.
    artboard_make_thumb(app, src, paths.thumb);
    size = artboard_natural_size_pts(app, src);
  } catch (const std::exception& e) {
    spdlog::error("Element thumb/natural-size failed: {}", e.what());
    // Names the files of both paths, of which one upload has only some.
    for (const fs::path& p : {paths.pdf, paths.raw, paths.png, paths.thumb}) remove_quietly(app, p);
    if (const auto write = platform::write_failure_in(e)) throw core::write_refusal(*write, "Artboard element thumbnail");
    return artboard_failure(app, req, "err_artboard_element_unreadable", e.what());
  }

  Json out = Json::object();
  out["elem_id"] = elem_id;
  out["source_type"] = vector ? "pdf" : "raster";
  out["filename"] = file->filename;
  // Points with three decimals: 612.12345 is answered as 612.123.
  out["natural_w_pts"] = round_decimals(size.first, 3);
  out["natural_h_pts"] = round_decimals(size.second, 3);
  out["background_removed"] = background_removed;
  out["bg_tolerance"] = tolerance;
  // The mode is the fixed one used above, and null when no removal ran, as for every vector file.
  out["bg_mode"] = background_removed ? Json("edge") : Json(nullptr);
  out["bg_sample"] = nullptr;
  for (const char* key : {"bg_samples", "bg_regions", "bg_brushes", "bg_keep_samples", "bg_keep_brushes"})
    out[key] = Json::array();
  out["bg_smooth_edges"] = true;
  out["bg_contiguous"] = true;
  out["thumb_url"] = element_thumb_url(artboard_id, elem_id);
  // Set once the record is complete, so an exception while building it still returns the bytes.
  // From here on they stay counted.
  made = true;
  return core::Response::json(out);
}

// Type and size of the copy are taken from the copied files, while its background and spot
// settings come from the request body.
core::Response artboard_duplicate_element(core::App& app, core::Request& req) {
  const std::string artboard_id = req.param("artboard_id");
  auto src = element_paths(app, artboard_id, req.param("elem_id"));
  if (!src || !platform::is_folder(app.files(), src->dir)) return artboard_error(app, req, "err_unknown_artboard", 404);
  // One of these three must exist; a thumbnail or raw file alone is not enough to make an element
  // from.
  if (!platform::is_file(app.files(), src->pdf) && !platform::is_file(app.files(), src->png) && !platform::is_file(app.files(), src->jpg))
    return artboard_error(app, req, "err_source_element_not_found", 404);
  const Json body = autoprep_body(req);
  // Every field is read before anything is copied, so a refused body leaves no files behind.
  const bool is_pdf = platform::is_file(app.files(), src->pdf);
  Json tolerance = nullptr;
  if (!is_pdf) tolerance = core::body_integer(body, "bg_tolerance", 32);

  const std::string new_id = util::new_hex12();
  const ElementPaths dst = *element_paths(app, artboard_id, new_id);
  // One list drives the counting, the copying and the clean-up, so a new kind of element file has
  // to be added here to take part in all three.
  const std::array<std::pair<const fs::path*, const fs::path*>, 5> pairs = {{{&src->pdf, &dst.pdf},
                                                                              {&src->raw, &dst.raw},
                                                                              {&src->png, &dst.png},
                                                                              {&src->jpg, &dst.jpg},
                                                                              {&src->thumb, &dst.thumb}}};
  // The copy is a new element of the caller's: its files count before any is copied, and go back
  // when it is not made.
  uint64_t bytes = 0;
  // A missing file adds 0: a PDF of 2,000,000 bytes with a thumbnail of 30,000 counts 2,030,000.
  for (const auto& [from, to] : pairs) bytes += platform::file_size(app.files(), *from).value_or(0);
  const uint64_t counted = web::reserve_stored(app, req, bytes, src->dir, true, dst.stored_name);
  // No guard runs this. An exit added between the count and the record has to call it, or the
  // copied files and their bytes stay behind.
  auto remove_copy = [&] {
    for (const auto& [from, to] : pairs) remove_quietly(app, *to);
    web::give_back_stored(app, req, counted, dst.stored_name);
  };
  bool copied = false;
  std::pair<double, double> size;
  try {
    for (const auto& [from, to] : pairs) {
      if (!platform::is_file(app.files(), *from)) continue;
      // A failed copy is raised as an exception, so it reaches the handlers below, which also
      // remove the files already copied.
      platform::throw_if_failed(platform::copy_file_atomic(app.files(), *from, *to));
      copied = true;
    }
    // Reached when the source files went away between the check above and the loop. No file was
    // written, so only the count is returned.
    if (!copied) {
      web::give_back_stored(app, req, counted, dst.stored_name);
      return artboard_error(app, req, "err_nothing_to_duplicate", 404);
    }
    const bool copy_is_pdf = platform::is_file(app.files(), dst.pdf);
    // The PDF comes first, then the PNG; the JPG is measured only when neither was copied.
    const fs::path measure = copy_is_pdf ? dst.pdf : (platform::is_file(app.files(), dst.png) ? dst.png : dst.jpg);
    // Drawn anew only when the source had no thumbnail to copy.
    if (!platform::is_file(app.files(), dst.thumb)) artboard_make_thumb(app, measure, dst.thumb);
    size = artboard_natural_size_pts(app, measure);
  } catch (const platform::WriteFailed& e) {
    // This handler has to stand before the one for std::exception, so that a failed write is told
    // as such and not as a failed duplicate.
    remove_copy();
    throw core::write_refusal(e.error(), "Element duplicate");
  } catch (const std::exception& e) {
    spdlog::error("Element duplicate failed: {}", e.what());
    remove_copy();
    return artboard_failure(app, req, "err_artboard_duplicate_failed", e.what());
  }
  const bool copy_is_pdf = platform::is_file(app.files(), dst.pdf);

  Json out = Json::object();
  out["elem_id"] = new_id;
  out["source_type"] = copy_is_pdf ? "pdf" : "raster";
  const Json name = value_or_null(body, "filename");
  out["filename"] = util::truthy(name) ? name : Json(copy_is_pdf ? "Artwork.pdf" : "Artwork.png");
  out["natural_w_pts"] = round_decimals(size.first, 3);
  out["natural_h_pts"] = round_decimals(size.second, 3);
  // A PDF gets fixed values here, whatever the body says about its background.
  if (copy_is_pdf) {
    out["background_removed"] = false;
    out["bg_tolerance"] = nullptr;
    out["bg_mode"] = nullptr;
    out["bg_sample"] = nullptr;
    for (const char* key : {"bg_samples", "bg_regions", "bg_brushes", "bg_keep_samples", "bg_keep_brushes"})
      out[key] = Json::array();
    out["bg_smooth_edges"] = false;
    out["bg_contiguous"] = false;
  } else {
    // A raster repeats the settings the caller sent. Absent ones become null, apart from the
    // switches and the tolerance, which have defaults.
    out["background_removed"] = core::body_truth(body, "background_removed", false);
    out["bg_tolerance"] = tolerance.is_null() ? Json(core::body_integer(body, "bg_tolerance", 32)) : tolerance;
    out["bg_mode"] = value_or_null(body, "bg_mode");
    out["bg_sample"] = value_or_null(body, "bg_sample");
    for (const char* key : {"bg_samples", "bg_regions", "bg_brushes", "bg_keep_samples", "bg_keep_brushes"})
      out[key] = value_or_null(body, key);
    out["bg_smooth_edges"] = core::body_truth(body, "bg_smooth_edges", true);
    out["bg_contiguous"] = core::body_truth(body, "bg_contiguous", true);
  }
  const Json spot = value_or_null(body, "spot_config");
  // Passed on as it came; its defaults are not filled in here.
  out["spot_config"] = util::truthy(spot) ? spot : Json(nullptr);
  out["thumb_url"] = element_thumb_url(artboard_id, new_id);
  return core::Response::json(out);
}

}  // namespace tollmark::prep
