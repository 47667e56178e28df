/*
 * Turns a stored upload into a placed artboard and then into a layered one, in two requests that
 * meet only on disk. The first takes the source file, cuts its background into a PNG if asked, and
 * writes the placed PDF; the second reads that PDF, so it refuses to run while none is there. Both
 * read their fields first, then hold the working set's lock until they return, so that removals
 * and writes for one temp id do not mix with another step's.
 */
#include "prep/step_routes.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "core/app.hpp"
#include "core/request_body.hpp"
#include "core/write_refusal.hpp"
#include "platform/atomic_file.hpp"
#include "prep/prepare_steps.hpp"
#include "prep/upload_routes.hpp"
#include "prep/working_set.hpp"
#include "util/text.hpp"
#include "web/request_text.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

namespace {

constexpr double NO_LIMIT = std::numeric_limits<double>::max();

}  // namespace

core::Response api_prepare_configure(core::App& app, core::Request& req) {
  const Json body = core::json_body_object(req);
  const std::string temp_id = temp_id_of(body);
  if (!prepare_valid_temp_id(temp_id)) return prepare_error(web::tr(app, &req, "err_invalid_temp_id"));
  const bool remove_bg = core::body_truth(body, "remove_bg");
  const int64_t threshold = core::body_integer(body, "bg_threshold", PREPARE_DEFAULT_BG_THRESHOLD);
  const double w = core::body_number(body, "artboard_w_in", 4, NO_LIMIT);
  const double h = core::body_number(body, "artboard_h_in", 4, NO_LIMIT);
  const double scale = core::body_number(body, "scale_pct", 100);
  const double ox = core::body_number(body, "offset_x_in", 0), oy = core::body_number(body, "offset_y_in", 0);
  if (w > PREPARE_MAX_ARTBOARD_IN || h > PREPARE_MAX_ARTBOARD_IN)
    throw core::HttpError(422, "err_artboard_too_large", "", Json{{"max", static_cast<int>(PREPARE_MAX_ARTBOARD_IN)}});

  // Taken only after the fields are read, so that a bad body is answered without waiting for
  // another step. It is held to the last return, across every file access below.
  WorkingSetGuard guard(app, temp_id);
  auto source = find_source(app, temp_id);
  if (!source || !platform::is_file(app.files(), *source))
    return prepare_error(web::tr(app, &req, "err_source_file_not_found"), 404, "upload_not_found");
  std::string type = file_type_for(source->filename().string());
  // The artboard of earlier settings and its layers must never be trapped or sent once new settings
  // were asked for, whether or not these succeed.
  remove_stage(app, temp_id, FINAL_SUFFIX);
  // The latest stage goes first: if a removal throws here, no layered file is left over from an
  // artboard that has already gone.
  remove_stage(app, temp_id, PLACED_SUFFIX);
  remove_stage(app, temp_id, NOBG_SUFFIX);
  const fs::path nobg = stage_path(app, temp_id, NOBG_SUFFIX);
  fs::path place_src = *source;
  if (remove_bg) {
    try {
      // The threshold is cut to -1..256 before the cast, so 5000000000 becomes 256 instead of
      // being wrapped by the narrowing. One step beyond 0..255 is left at each end, so a value
      // outside that range stays outside it.
      prepare_remove_background(app, *source, nobg, type, static_cast<int>(std::clamp<int64_t>(threshold, -1, 256)));
      place_src = nobg;
      // The cut-out is a PNG even when the source was a PDF, so the placement must be told to read
      // an image.
      type = "image";
    } catch (const std::length_error& e) {
      spdlog::error("Background removal failed: {}", e.what());
      return prepare_error(web::tr(app, &req, "err_artwork_too_large"), 422);
    } catch (const std::exception& e) {
      spdlog::error("Background removal failed: {}", e.what());
      return prepare_error(util::replace_all(web::tr(app, &req, "err_background_removal_failed"), "{e}", e.what()), 500);
    }
  }
  try {
    prepare_place_artwork(app.files(), place_src, stage_path(app, temp_id, PLACED_SUFFIX), w, h, scale, ox, oy, type);
  } catch (const std::length_error& e) {
    spdlog::error("Prepare placement failed: {}", e.what());
    return prepare_error(web::tr(app, &req, "err_artwork_too_large"), 422);
  } catch (const platform::WriteFailed& e) {
    throw core::write_refusal(e.error(), "Prepare placement");
  } catch (const std::exception& e) {
    spdlog::error("Prepare placement failed: {}", e.what());
    return prepare_error(web::tr(app, &req, "err_artwork_placement_failed"), 500);
  }
  return core::Response::json(Json{{"ok", true}, {"stage", "placed"}});
}

core::Response api_prepare_trap(core::App& app, core::Request& req) {
  const Json body = core::json_body_object(req);
  const std::string temp_id = temp_id_of(body);
  if (!prepare_valid_temp_id(temp_id)) return prepare_error(web::tr(app, &req, "err_invalid_temp_id"));
  const double white = core::body_number(body, "white_pct", 100), varnish = core::body_number(body, "varnish_pct", 100);
  const double primer = core::body_number(body, "primer_pct", 0);
  // Out-of-range requests are pulled to the nearest bound, not refused: a trap of 0 becomes 1 and
  // 25 becomes 10.
  const int trap = static_cast<int>(std::clamp<int64_t>(core::body_integer(body, "trap_px", 3), 1, 10));
  const int dpi = static_cast<int>(
      std::clamp<int64_t>(core::body_integer(body, "render_dpi", 300), PREPARE_MIN_RENDER_DPI, PREPARE_MAX_RENDER_DPI));

  WorkingSetGuard guard(app, temp_id);
  const fs::path placed = stage_path(app, temp_id, PLACED_SUFFIX);
  if (!platform::is_file(app.files(), placed)) {
    // A missing artboard has two answers: 404 when the upload itself is gone and has to be sent
    // again, the default 400 when only the placing step is outstanding.
    if (!find_source(app, temp_id)) return prepare_error(web::tr(app, &req, "err_source_file_not_found"), 404, "upload_not_found");
    return prepare_error(web::tr(app, &req, "err_place_artwork_first"));
  }
  // Layers of earlier settings must never be sent once new ones were asked for.
  remove_stage(app, temp_id, FINAL_SUFFIX);
  try {
    // Nothing in this handler removes the placed artboard, so after a failure the layers can be
    // asked for again without configuring anew.
    prepare_apply_shape_layers(app, placed, stage_path(app, temp_id, FINAL_SUFFIX), white, varnish, primer, trap, dpi);
  } catch (const std::length_error& e) {
    spdlog::error("Prepare trapping failed: {}", e.what());
    return prepare_error(web::tr(app, &req, "err_render_too_large"), 422);
  } catch (const platform::WriteFailed& e) {
    throw core::write_refusal(e.error(), "Prepare layers");
  } catch (const std::exception& e) {
    spdlog::error("Prepare trapping failed: {}", e.what());
    return prepare_error(web::tr(app, &req, "err_layer_processing_failed"), 500);
  }
  return core::Response::json(Json{{"ok", true}, {"stage", "final"}});
}

}  // namespace tollmark::prep
