/*
 * Reads the JSON body of an artboard request into an ArtboardJob and builds the answers for
 * requests that cannot be served. Reading throws core::HttpError at the first bad field;
 * read_job_or_refuse catches it and lets invalid_payload make the 400 answer. A caller may use the
 * job only when no response came back.
 */
#include "prep/artboard/job_request.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/request_body.hpp"
#include "prep/artboard/element_masks.hpp"
#include "prep/artboard/export_routes.hpp"
#include "prep/raster_io.hpp"
#include "prep/spot_masks.hpp"
#include "util/text.hpp"
#include "web/request_text.hpp"

namespace tollmark::prep {

namespace {

// A real member clamped to lo..hi.
double clamped(const Json& body, const char* key, double fallback, double lo, double hi) {
  // Out of range is corrected, not refused: a width of 60 becomes 48 and one of 0.1 becomes 0.5.
  return std::clamp(core::body_number(body, key, fallback), lo, hi);
}
long long at_least_zero(const Json& body, const char* key, long long fallback) {
  // A negative whole number such as -3 counts as 0.
  return std::max<long long>(0, core::body_integer(body, key, fallback));
}

}  // namespace

// The per-layer settings are read and checked though the element configurations decide the plates.
ArtboardJob read_artboard_job(const Json& body, const std::string& artboard_id, bool layer_settings) {
  ArtboardJob job;
  job.width_in = clamped(body, "width_in", 4, 0.5, 48.0);
  job.height_in = clamped(body, "height_in", 4, 0.5, 96.0);
  // A list of the elements, or none (absent or null); anything else is the caller's fault.
  if (body.contains("elements") && !body["elements"].is_null() && !body["elements"].is_array())
    core::refuse_field("elements");
  // Hidden elements drop out here, so the composite, the masks and the size estimates made from
  // the job do not see them.
  job.elements = visible_elements(body.contains("elements") ? body["elements"] : Json());
  // Needs the clamped height, so it has to follow the reading of the size.
  job.band = normalize_printable_band(body.contains("printable_clip") ? body["printable_clip"] : Json(), job.height_in);
  if (layer_settings) {
    // The results are dropped; the calls are there for the exception a malformed value raises.
    for (const char* key : {"white_pct", "primer_pct", "varnish_pct"}) clamped(body, key, 0, 0, 100);
    at_least_zero(body, "white_choke", AUTO_LAYER_CHOKE_WHITE);
    at_least_zero(body, "white_spread", 0);
    const long long varnish_spread = at_least_zero(body, "varnish_spread", AUTO_LAYER_SPREAD_VARN);
    at_least_zero(body, "varnish_choke", 0);
    if (body.contains("primer_spread") && !body["primer_spread"].is_null()) {
      at_least_zero(body, "primer_spread", 0);
      at_least_zero(body, "primer_choke", 0);
    } else {
      at_least_zero(body, "primer_choke", varnish_spread);
    }
  }
  const Json name = body.contains("filename") ? body["filename"] : Json();
  // For the id "ab12" this gives "artboard_ab12.pdf", or "autoprep_ab12.pdf" without layer
  // settings.
  const std::string fallback = std::string(layer_settings ? "artboard_" : "autoprep_") + artboard_id + ".pdf";
  job.filename = safe_export_filename(util::truthy(name) ? name : Json(fallback));
  return job;
}

std::optional<core::Response> read_job_or_refuse(const core::App& app, const core::Request& req, const Json& body,
                                                const std::string& artboard_id, ArtboardJob& job,
                                                bool layer_settings) {
  try {
    // Assigned only after the whole body was read, so a refusal leaves the caller's job as it was.
    job = read_artboard_job(body, artboard_id, layer_settings);
  } catch (const core::HttpError& e) {
    return invalid_payload(app, req, e);
  }
  return std::nullopt;
}

core::Response layers_too_large(const core::App& app, const core::Request& req) {
  // The cast drops the fraction, so the message never names more megapixels than the limit allows.
  const std::string limit = "up to " + std::to_string(static_cast<long long>(MAX_RASTER_PIXELS / 1e6)) +
                            " megapixels a layer made by the plate engine";
  return core::Response::json(
      Json{{"error", web::tr(app, &req, "err_render_too_large")}, {"code", "render_too_large"}, {"limit", limit}}, 413);
}

// The answer is 400 whatever status the exception carries; that status only helps to derive a code
// when it has none.
core::Response invalid_payload(const core::App& app, const core::Request& req, const core::HttpError& e) {
  Json body{{"error", util::replace_all(web::tr(app, &req, "err_invalid_payload"), "{e}", field_message(e))},
            {"code", e.code.empty() ? core::error_code_for(e.key, e.status) : e.code}};
  if (e.extra.contains("field") && e.extra["field"].is_string()) body["field"] = e.extra["field"];
  return core::Response::json(body, 400);
}

// A field "elements" gives "invalid value for elements"; without a field name the error key itself
// is the text.
std::string field_message(const core::HttpError& e) {
  if (e.extra.contains("field") && e.extra["field"].is_string())
    return "invalid value for " + e.extra["field"].get<std::string>();
  return e.key;
}

}  // namespace tollmark::prep
