/*
 * Creates artboard folders, serves an element's stored files and deletes elements. Element
 * requests become file paths through element_paths, and ids that give no paths are answered 404
 * before any file is looked at. Creating reserves a place in the stored share before the folder
 * exists; deleting gives the element's count back only after its files are gone. No state is held
 * here between requests, so each answer follows what is on disk at that moment.
 */
#include "prep/artboard/store_routes.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/app.hpp"
#include "core/request_body.hpp"
#include "core/write_refusal.hpp"
#include "platform/file_names.hpp"
#include "prep/artboard/artboard_store.hpp"
#include "prep/artboard/request_reading.hpp"
#include "prep/autoprep/lenient_body.hpp"
#include "prep/autoprep/part_library.hpp"
#include "prep/leftover_files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "web/stored_share.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

namespace {

// An artboard side in inches: `fallback` when missing or empty-valued; numbers, true/false and
// decimal text accepted; at most `hi` first (so not-a-number ends at `hi`), then at least 0.5.
double side_inches(const Json& body, const char* key, double hi) {
  auto it = body.find(key);
  // The same 4 inches that ArtboardJob starts with.
  if (it == body.end() || !util::truthy(*it)) return 4.0;
  double v = 0;
  if (it->is_boolean()) {
    v = it->get<bool>() ? 1.0 : 0.0;
  } else if (it->is_number()) {
    v = it->get<double>();
  } else if (it->is_string()) {
    auto parsed = util::parse_double(util::trim(it->get<std::string>()));
    // refuse_field has to leave by throwing, since the next line dereferences `parsed`.
    if (!parsed) core::refuse_field(key);
    v = *parsed;
  } else {
    core::refuse_field(key);
  }
  // With `hi` 48, 100 becomes 48, "12.5" stays 12.5 and 0.2 is raised to 0.5 below. The negated
  // test is what catches not-a-number, which a plain `v > hi` would let through.
  if (!(v <= hi)) v = hi;
  return std::max(v, 0.5);
}

}  // namespace

core::Response artboard_new(core::App& app, core::Request& req) {
  const Json body = autoprep_body(req);
  const double w = side_inches(body, "width_in", 48.0);
  const double h = side_inches(body, "height_in", 96.0);
  // The id is made here rather than read from the request, so artboard_dir's result is
  // dereferenced without the check that the element routes make.
  const std::string id = util::uuid4_hex().substr(0, 16);
  web::reserve_stored(app, req, 0, *artboard_dir(app, id));  // a new folder: one stored thing
  platform::throw_if_failed(platform::make_folders(app.files(), *artboard_dir(app, id)));
  // The size is only answered, not written to the folder; read_artboard_job takes it from the body
  // of later requests.
  Json out = Json::object();
  out["artboard_id"] = id;
  out["width_in"] = w;
  out["height_in"] = h;
  // 72 points to the inch: 8.5 inches gives 612.
  out["width_pts"] = round_decimals(w * 72.0, 3);
  out["height_pts"] = round_decimals(h * 72.0, 3);
  return core::Response::json(out);
}

core::Response artboard_element_thumb(core::App& app, core::Request& req) {
  auto paths = element_paths(app, req.param("artboard_id"), req.param("elem_id"));
  if (!paths || !platform::is_file(app.files(), paths->thumb)) return artboard_error(app, req, "err_not_found", 404);
  return core::Response::send_file(paths->thumb, "image/png");
}

core::Response artboard_element_original(core::App& app, core::Request& req) {
  auto paths = element_paths(app, req.param("artboard_id"), req.param("elem_id"));
  if (!paths || !platform::is_file(app.files(), paths->raw)) return artboard_error(app, req, "err_original_raster_not_found", 404);
  return core::Response::send_file(paths->raw, "image/png");
}

core::Response artboard_element_source(core::App& app, core::Request& req) {
  auto paths = element_paths(app, req.param("artboard_id"), req.param("elem_id"));
  if (!paths) return artboard_error(app, req, "err_not_found", 404);
  // The order matters, as an element can have several of these files. The PDF comes first, then
  // the raw raster that background edits start from, and the placed picture last because those
  // edits replace it. An element made by rasterising has no PDF of its own, so its raw raster is
  // sent.
  if (platform::is_file(app.files(), paths->pdf)) return core::Response::send_file(paths->pdf, "application/pdf");
  if (platform::is_file(app.files(), paths->raw)) return core::Response::send_file(paths->raw, "image/png");
  if (platform::is_file(app.files(), paths->png)) return core::Response::send_file(paths->png, "image/png");
  return artboard_error(app, req, "err_source_not_found", 404);
}

core::Response artboard_delete_element(core::App& app, core::Request& req) {
  auto paths = element_paths(app, req.param("artboard_id"), req.param("elem_id"));
  if (!paths) return artboard_error(app, req, "err_unknown_artboard", 404);
  // An element none of whose files is there is not found (a removal of nothing is not done).
  bool any = false;
  // One file found is enough, since elements differ in which of the five they have.
  for (const fs::path* p : {&paths->pdf, &paths->raw, &paths->png, &paths->jpg, &paths->thumb}) {
    platform::FileStatus st;
    if (!platform::names_nothing(app.files().link_status(*p, st))) any = true;
  }
  if (!any) return artboard_error(app, req, "err_element_not_found", 404);
  // A file the disk keeps is refused as prepare's clean-up is (500 not_removed), never answered 200.
  platform::WriteError kept;
  // The loop goes on after a failure, so as many files as possible are removed, and `kept` holds
  // the first failure only.
  for (const fs::path* p : {&paths->pdf, &paths->raw, &paths->png, &paths->jpg, &paths->thumb}) {
    const platform::WriteError err = platform::remove_file(app.files(), *p);
    platform::FileStatus st;
    const std::error_code looked = app.files().status(*p, st);
    // The look afterwards decides, not the removal's own result: a file that is gone counts as
    // removed even if `err` is set. For one still there, the removal's error is preferred, then
    // the look's, and io_error stands in when neither reported any.
    if (!kept && looked != std::errc::no_such_file_or_directory)
      kept = err ? err : platform::write_error(looked ? looked : std::make_error_code(std::errc::io_error), *p);
  }
  // This must come before forget_stored: while a file remains, the element stays counted.
  core::refuse_if_failed(kept, "Artboard element delete", FILES_NOT_REMOVED_KEY, "not_removed");
  web::forget_stored(app, paths->stored_name);  // what the element counted goes back
  return core::Response::json(Json{{"ok", true}});
}

}  // namespace tollmark::prep
