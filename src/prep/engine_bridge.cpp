/*
 * Builds spot masks, attaches plates and checks exports through an engine passed as a plain
 * pointer, which the caller must keep alive during the call. Mask values are worked as doubles
 * from 0 to 1 and become bytes only at the end. Attachment writes a second file that takes the
 * PDF's place once the engine has returned. Building and attaching report failure by throwing,
 * while the check turns exceptions into an answer.
 */
#include "prep/engine_bridge.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "core/app.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

std::shared_ptr<PlateEngine> installed_engine(core::App& app) { return app.service<EngineSlot>()->get(); }

GrayImage build_spot_mask_px(PlateEngine* engine, const GrayImage& alpha, int choke_px, int spread_px, double tint_pct,
                             int alpha_thresh, double dpi) {
  if (!engine) throw EngineMissing("No module named 'print_graphics_core'");
  const size_t n = alpha.px.size();
  std::vector<double> base(n);
  std::vector<uint8_t> support(n);
  const double thresh = alpha_thresh / 255.0;
  for (size_t i = 0; i < n; ++i) {
    double v = alpha.px[i] / 255.0;
    // Strictly above: with the default threshold, alpha 8 is dropped while 9 is kept as 9/255, not
    // rescaled to start at 0.
    support[i] = v > thresh;
    base[i] = support[i] ? v : 0.0;
  }
  auto check = [&](const std::vector<double>& a) {
    if (a.size() != n) throw std::runtime_error("engine ramp has the wrong shape");
  };
  if (choke_px > 0) {
    // The guard goes to the engine in pixels: 0.1 mm at 400 dpi is 0.1 * 400 / 25.4, about 1.57
    // px.
    double guard_px = engine->min_choke_feature_mm() * dpi / MM_PER_INCH;
    auto ramp = engine->choke_ramp(support, alpha.width, alpha.height, static_cast<double>(choke_px), guard_px);
    check(ramp);
    for (size_t i = 0; i < n; ++i) {
      base[i] *= ramp[i];
      // The spread below must grow from the choked shape, so pixels the choke took to zero leave
      // the support.
      support[i] = base[i] > 0.0;
    }
  }
  if (spread_px > 0) {
    auto ramp = engine->spread_ramp(support, alpha.width, alpha.height, static_cast<double>(spread_px));
    check(ramp);
    // The larger value wins, so a spread never thins ink that is already there.
    for (size_t i = 0; i < n; ++i) base[i] = std::max(base[i], ramp[i]);
  }
  double tint = std::clamp(tint_pct / 100.0, 0.0, 1.0);
  GrayImage out(alpha.width, alpha.height);
  // Full ink at 50 % tint gives 127.5, stored as 128 in the default half-to-even rounding mode.
  for (size_t i = 0; i < n; ++i)
    out.px[i] = static_cast<uint8_t>(std::nearbyint(std::clamp(base[i] * tint, 0.0, 1.0) * 255.0));
  return out;
}

std::optional<Json> attach_layer_masks(platform::FileSystem& files, PlateEngine* engine, const fs::path& pdf_path,
                                       const std::map<std::string, GrayImage>& layer_masks) {
  if (!engine) throw EngineMissing("No module named 'print_graphics_core'");
  std::vector<std::pair<std::string, const GrayImage*>> plates;
  for (auto [key, role] : ENGINE_ROLE_BY_KEY) {
    auto it = layer_masks.find(key);
    // The plates hold pointers into layer_masks, not copies, so the map must stay unchanged until
    // the engine returns.
    if (it != layer_masks.end() && !it->second.empty_of_ink()) plates.emplace_back(role, &it->second);
  }
  if (plates.empty()) return std::nullopt;
  fs::path tmp = pdf_path;
  tmp += ".engine.tmp";
  PlateEngine::AttachResult result;
  try {
    result = engine->attach_spot_plates(pdf_path, tmp, plates, ENGINE_ROUTE);
    platform::throw_if_failed(platform::rename_durably(files, tmp, pdf_path));
  } catch (...) {
    // The PDF is left as it was; the engine's file is of no use.
    if (const platform::WriteError err = platform::remove_file(files, tmp))
      spdlog::warn("Plate engine output not removed: {}", err.describe());
    throw;
  }
  Json answer = Json::object();
  answer["route"] = result.route;
  Json list = Json::array();
  for (auto& p : result.plates) {
    Json r = Json::object();
    r["role"] = p.role;
    r["spot_name"] = p.spot_name;
    r["ocg_name"] = p.ocg_name;
    r["coverage_pct"] = p.coverage_pct;
    list.push_back(std::move(r));
  }
  answer["plates"] = std::move(list);
  return answer;
}

Json verify_prepped(PlateEngine* engine, const fs::path& pdf_path) {
  try {
    if (!engine) throw EngineMissing("No module named 'print_graphics_core'");
    Json report = engine->verify_export(pdf_path, ENGINE_ROUTE, false);
    Json answer = Json::object();
    answer["passed"] = report.at("passed");
    Json findings = Json::array();
    // at() throws on a missing key, so an incomplete report ends in the catch below as an error
    // answer, not a partial one.
    for (const auto& f : report.at("findings")) {
      Json r = Json::object();
      r["check"] = f.at("check");
      r["status"] = f.at("status");
      r["message"] = f.at("message");
      findings.push_back(std::move(r));
    }
    answer["findings"] = std::move(findings);
    return answer;
  } catch (const std::exception& e) {
    spdlog::error("engine verify failed: {}", e.what());
    Json answer = Json::object();
    answer["passed"] = nullptr;
    answer["error"] = e.what();
    return answer;
  }
}

}  // namespace tollmark::prep
