#pragma once
// Colour transforms between screen RGB and a printer's CMYK profile, and the screen table: a grid
// of 17 steps on each of C, M, Y, K converted to 8-bit RGB, which the editor uses to show CMYK
// colours as the printer's profile renders them (a fixed formula without a profile).
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "designer/colour/preset_profiles.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

constexpr int DESIGNER_LUT_GRID = 17;
constexpr const char* GENERIC_PROFILE_NAME = "Generic (no printer profile)";

// A Little CMS transform made without its one-pixel cache, so that threads may share it.
using IccTransform = std::shared_ptr<void>;

// The built transforms and screen tables, one entry per profile path (the newest file version);
// an App service.
class ColourCache {
 public:
  explicit ColourCache(core::App&) {}
  util::Mutex mu;
  std::map<std::string, std::pair<int64_t, IccTransform>> transforms TM_GUARDED_BY(mu);  // path|source|direction
  std::map<std::string, std::pair<int64_t, std::string>> tables TM_GUARDED_BY(mu);       // path -> Base64 table
};

// "to_cmyk": RGB (the art's own RGB profile when `source_icc` is one, else sRGB) to the printer's
// CMYK, perceptual; any other direction: the printer's CMYK to sRGB, relative colorimetric.
// Throws when the profile file is missing or cannot be opened.
IccTransform designer_icc_transform(core::App& app, const std::filesystem::path& icc_path,
                                    const std::string& direction, const std::string& source_icc = "");
// The generic formula for ink fractions c, m, y, k (0..1): 8-bit R, G, B.
std::array<uint8_t, 3> designer_generic_screen(float c, float m, float y, float k);
// The grid of n steps per axis as 8-bit CMYK pixels, K fastest.
std::string color_grid_image(int n);
// The Base64 table data and its facts, for a preset's profile or (nullopt) the generic table.
std::pair<std::string, Json> designer_screen_table(core::App& app, const std::optional<PresetProfile>& profile);

}  // namespace tollmark::designer
