#include "prep/artboard/preview_route.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <system_error>

#include "core/app.hpp"
#include "core/write_refusal.hpp"
#include "platform/write_error.hpp"
#include "prep/artboard/artboard_store.hpp"
#include "prep/artboard/element_masks.hpp"
#include "prep/artboard/job_request.hpp"
#include "prep/artboard/request_reading.hpp"
#include "prep/autoprep/lenient_body.hpp"
#include "prep/autoprep/layer_overlays.hpp"
#include "prep/raster_io.hpp"
#include "web/stored_share.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

namespace {

std::mutex& preview_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

core::Response artboard_preview(core::App& app, core::Request& req) {
  const std::string artboard_id = req.param("artboard_id");
  auto dir = existing_artboard_dir(app, artboard_id);
  if (!dir) return artboard_error(app, req, "err_unknown_artboard", 404);
  ArtboardJob job;
  if (auto refused = read_job_or_refuse(app, req, autoprep_body(req), artboard_id, job))
    return *refused;

  std::unique_lock lock(preview_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return core::Response::json(Json{{"busy", true}}, 202);
  // The masks are drawn from one-element composites written beside the artboard's files one at a
  // time and removed: what the largest may take is asked of a LAN device's share and of the disk
  // before the first is written, and all of it goes back once they are gone.
  const auto hold =
      web::StoredHold::ask(app, req, [&] { return composite_bytes_at_most(app, artboard_id, job.elements); }, *dir);
  std::map<std::string, GrayImage> masks;
  try {
    masks = build_element_spot_masks(app, artboard_id, job.width_in, job.height_in, job.elements, *dir,
                                      AUTOPREP_PREVIEW_DPI, job.band);
  } catch (const core::HttpError& e) {
    return invalid_payload(app, req, e);
  } catch (const std::exception& e) {
    // The composite the masks are read from is a file: a disk that does not take it is said so.
    if (const auto failed = platform::write_failure_in(e)) throw core::write_refusal(*failed, "Artboard preview");
    spdlog::error("preview spot mask failed: {}", e.what());
    return artboard_failure(app, req, "err_artboard_preview_failed", e.what());
  }
  lock.unlock();

  Json out = Json::object();
  out["width"] = masks["white"].width;
  out["height"] = masks["white"].height;
  Json coverage = Json::object();
  for (const auto& tint : AUTOPREP_LAYER_TINTS) {
    const GrayImage& mask = masks[tint.layer];
    const std::string key = std::string(tint.layer) + "_b64";
    if (std::none_of(mask.px.begin(), mask.px.end(), [](uint8_t v) { return v > 0; })) {
      out[key] = nullptr;
      coverage[tint.layer] = Json{{"pct", 0.0}, {"area_in2", 0.0}};
      continue;
    }
    coverage[tint.layer] = mask_coverage(mask, job.width_in, job.height_in);
    out[key] = autoprep_png_b64(autoprep_tinted_overlay(mask, {tint.rgb[0], tint.rgb[1], tint.rgb[2]}));
  }
  out["coverage"] = coverage;
  return core::Response::json(out);
}

}  // namespace tollmark::prep
