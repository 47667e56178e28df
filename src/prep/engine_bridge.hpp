#pragma once
// The bridge to the optional outside plate engine (mask ramps, plate attachment, export check).
// The only code that talks to an engine. No engine ships with the program: unless one is installed
// on the App (tests install a stand-in), every call that needs it fails with EngineMissing and the
// callers take their own path.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.hpp"
#include "prep/gray_image.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// The engine (or the bridge) is not available.
class EngineMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The route name handed to the engine with every attachment and check.
inline constexpr const char* ENGINE_ROUTE = "quarvel";
inline constexpr double MM_PER_INCH = 25.4;

// Layer key -> engine role, in the order plates are handed over.
inline constexpr std::pair<const char*, const char*> ENGINE_ROLE_BY_KEY[] = {
    {"white", "white"}, {"varnish", "gloss"}, {"primer", "primer"}};

// What an engine offers. Arrays are height x width, one element a pixel, rows from the top.
class PlateEngine {
 public:
  struct Plate {
    Json role, spot_name, ocg_name, coverage_pct;
  };
  struct AttachResult {
    Json route;
    std::vector<Plate> plates;
  };
  virtual ~PlateEngine() = default;
  virtual double min_choke_feature_mm() = 0;
  virtual std::vector<double> choke_ramp(const std::vector<uint8_t>& support, int width, int height, double choke_px,
                                         double min_feature_px) = 0;
  virtual std::vector<double> spread_ramp(const std::vector<uint8_t>& support, int width, int height,
                                          double spread_px) = 0;
  // Writes `source` with the plates to `target`, leaving `source` alone.
  virtual AttachResult attach_spot_plates(const std::filesystem::path& source, const std::filesystem::path& target,
                                          const std::vector<std::pair<std::string, const GrayImage*>>& plates,
                                          const std::string& route) = 0;
  // The report as a map with `passed` and `findings` (maps with check, status, message).
  virtual Json verify_export(const std::filesystem::path& pdf, const std::string& route, bool render_plates) = 0;
};

// Where the App keeps its engine (none by default).
class EngineSlot {
 public:
  explicit EngineSlot(core::App&) {}
  std::shared_ptr<PlateEngine> get() const {
    std::lock_guard lk(mu_);
    return engine_;
  }
  void install(std::shared_ptr<PlateEngine> e) {
    std::lock_guard lk(mu_);
    engine_ = std::move(e);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<PlateEngine> engine_;
};

std::shared_ptr<PlateEngine> installed_engine(core::App& app);

// The engine's mask of one layer. Throws EngineMissing (nothing done) without an engine.
GrayImage build_spot_mask_px(PlateEngine* engine, const GrayImage& alpha, int choke_px = 0, int spread_px = 0,
                             double tint_pct = 100.0, int alpha_thresh = 8, double dpi = 400.0);

// Hands the non-empty masks (layer key -> mask) to the engine, which writes `<pdf>.engine.tmp`;
// that file then replaces the PDF. nullopt (engine not called) when no mask has ink. Throws
// EngineMissing (file untouched) without an engine.
std::optional<Json> attach_layer_masks(platform::FileSystem& files, PlateEngine* engine, const std::filesystem::path& pdf_path,
                                       const std::map<std::string, GrayImage>& layer_masks);

// The engine's check of an exported file; never throws: {passed, findings}, or {passed: null,
// error} for any failure (a missing engine included).
Json verify_prepped(PlateEngine* engine, const std::filesystem::path& pdf_path);

}  // namespace tollmark::prep
