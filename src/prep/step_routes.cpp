#include "prep/step_routes.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/app.hpp"
#include "prep/prepare_steps.hpp"
#include "prep/upload_routes.hpp"
#include "prep/working_set.hpp"
#include "util/text.hpp"
#include "web/request_text.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

Json prepare_body(const web::Request& req) {
  auto parsed = req.json();
  if (!parsed) return Json::object();
  const Json& v = *parsed;
  if (v.is_object()) return v;
  if (v.is_null() || v == Json(false) || (v.is_number() && v.get<double>() == 0) || v == Json("") ||
      (v.is_array() && v.empty()))
    return Json::object();
  throw std::invalid_argument("request body is not an object");
}

namespace {

double text_number(const std::string& s) {
  std::string t = util::trim(s);
  size_t used = 0;
  double v = std::stod(t, &used);  // throws for no number
  if (used != t.size()) throw std::invalid_argument("not a number: " + s);
  return v;
}

}  // namespace

double body_number(const Json& body, const char* key, double fallback) {
  auto it = body.find(key);
  if (it == body.end()) return fallback;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return text_number(it->get<std::string>());
  throw std::invalid_argument(std::string("not a number: ") + key);
}

long long body_integer(const Json& body, const char* key, long long fallback) {
  auto it = body.find(key);
  if (it == body.end()) return fallback;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number()) {
    double v = std::trunc(it->get<double>());
    if (!std::isfinite(v) || std::abs(v) > 9e15) throw std::invalid_argument(std::string("out of range: ") + key);
    return static_cast<long long>(v);
  }
  if (it->is_string()) {
    std::string t = util::trim(it->get<std::string>());
    size_t used = 0;
    long long v = std::stoll(t, &used);
    if (used != t.size()) throw std::invalid_argument(std::string("not a whole number: ") + key);
    return v;
  }
  throw std::invalid_argument(std::string("not a whole number: ") + key);
}

bool body_truth(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end()) return false;
  const Json& v = *it;
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty() && !(v.is_string() && v.get<std::string>().empty());
  return true;
}

web::Response api_prepare_configure(core::App& app, web::Request& req) {
  Json body = prepare_body(req);
  std::string temp_id = body.value("temp_id", Json("")).is_string() ? body.value("temp_id", std::string()) : "";
  if (!prepare_valid_temp_id(temp_id)) return prepare_error(web::tr(app, &req, "err_invalid_temp_id"));
  WorkingSetGuard guard(app, temp_id);
  auto source = find_source(app, temp_id);
  std::error_code ec;
  if (!source || !fs::is_regular_file(*source, ec))
    return prepare_error(web::tr(app, &req, "err_source_file_not_found"), 404);
  std::string type = file_type_for(source->filename().string());
  const bool remove_bg = body_truth(body, "remove_bg");
  const long long threshold = body_integer(body, "bg_threshold", PREPARE_DEFAULT_BG_THRESHOLD);
  const fs::path nobg = stage_path(app, temp_id, NOBG_SUFFIX);
  if (fs::is_regular_file(nobg, ec)) fs::remove(nobg);
  fs::path place_src = *source;
  if (remove_bg) {
    try {
      prepare_remove_background(app, *source, nobg, type,
                                static_cast<int>(std::clamp<long long>(threshold, -1, 256)));
      place_src = nobg;
      type = "image";
    } catch (const std::exception& e) {
      spdlog::error("Background removal failed: {}", e.what());
      return prepare_error(util::replace_all(web::tr(app, &req, "err_background_removal_failed"), "{e}", e.what()), 500);
    }
  }
  const double w = body_number(body, "artboard_w_in", 4), h = body_number(body, "artboard_h_in", 4);
  const double scale = body_number(body, "scale_pct", 100);
  const double ox = body_number(body, "offset_x_in", 0), oy = body_number(body, "offset_y_in", 0);
  try {
    // A new artboard makes the layered file of the old one stale: it must never be sent.
    fs::remove(stage_path(app, temp_id, FINAL_SUFFIX), ec);
    prepare_place_artwork(place_src, stage_path(app, temp_id, PLACED_SUFFIX), w, h, scale, ox, oy, type);
  } catch (const std::exception& e) {
    spdlog::error("Prepare placement failed: {}", e.what());
    return prepare_error(web::tr(app, &req, "err_artwork_placement_failed"), 500);
  }
  return web::Response::json(Json{{"ok", true}, {"stage", "placed"}});
}

web::Response api_prepare_trap(core::App& app, web::Request& req) {
  Json body = prepare_body(req);
  std::string temp_id = body.value("temp_id", Json("")).is_string() ? body.value("temp_id", std::string()) : "";
  if (!prepare_valid_temp_id(temp_id)) return prepare_error(web::tr(app, &req, "err_invalid_temp_id"));
  WorkingSetGuard guard(app, temp_id);
  const fs::path placed = stage_path(app, temp_id, PLACED_SUFFIX);
  std::error_code ec;
  if (!fs::is_regular_file(placed, ec)) return prepare_error(web::tr(app, &req, "err_place_artwork_first"));
  const double white = body_number(body, "white_pct", 100), varnish = body_number(body, "varnish_pct", 100);
  const double primer = body_number(body, "primer_pct", 0);
  const int trap = static_cast<int>(std::clamp<long long>(body_integer(body, "trap_px", 3), 1, 10));
  const int dpi = static_cast<int>(
      std::clamp<long long>(body_integer(body, "render_dpi", 300), PREPARE_MIN_RENDER_DPI, PREPARE_MAX_RENDER_DPI));
  try {
    prepare_apply_shape_layers(app, placed, stage_path(app, temp_id, FINAL_SUFFIX), white, varnish, primer, trap, dpi);
  } catch (const std::exception& e) {
    spdlog::error("Prepare trapping failed: {}", e.what());
    return prepare_error(web::tr(app, &req, "err_layer_processing_failed"), 500);
  }
  return web::Response::json(Json{{"ok", true}, {"stage", "final"}});
}

}  // namespace tollmark::prep
