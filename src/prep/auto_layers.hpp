#pragma once
// Automatic spot layers: white, varnish and primer plates on every page of a PDF file, as masks of
// the artwork's coverage (rendered at 400 dpi in bands of rows, so a page of any allowed size gets
// them) or as floods over the page box, written back over the file. The file is unchanged when
// nothing is to be done or anything fails.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "prep/spot_layers.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

struct AutoLayerSettings {
  double white_pct = 0;
  double varnish_pct = 0;
  double primer_pct = 0;
  std::string varnish_mode = "content";  // "content": all masks; "flood": varnish, primer floods
  std::optional<double> white_choke, white_spread;
  std::optional<double> primer_choke, primer_spread;
  std::optional<double> varnish_choke, varnish_spread;
};

// Chokes and spreads in whole pixels after defaults and the primer rule.
struct LayerSpreads {
  int white_choke = 0, white_spread = 0;
  int varnish_choke = 0, varnish_spread = 0;
  int primer_choke = 0, primer_spread = 0;
  bool operator==(const LayerSpreads&) const = default;
};
LayerSpreads settle_layer_spreads(const AutoLayerSettings& s);

// The largest page whose coverage is made: pixels at AUTO_LAYER_DPI (about 6250 square inches).
inline constexpr double AUTO_LAYER_MAX_PAGE_PIXELS = 1'000'000'000.0;

// Whether any layer of `s` follows the artwork (and so needs the pages' coverage).
bool auto_layers_follow_artwork(const AutoLayerSettings& s);

// The first page (from 0) of the file whose media box at AUTO_LAYER_DPI has more than
// AUTO_LAYER_MAX_PAGE_PIXELS pixels; nullopt when none has. Throws when the file cannot be read.
std::optional<int> lab_oversized_layer_page(platform::FileSystem& files, const std::filesystem::path& pdf_path);

// A given choke or spread as whole pixels: the fraction dropped, at least 0.
int whole_px(double v);

// The flood of one layer over `box` as content-stream text.
std::string flood_text(std::string_view cs_key, double pct, const PageBox& box);

// Adds the layers to every page of the file. Takes the App's render lock for the whole file while
// the rasteriser is in use. Throws when the file cannot be read, a page cannot be layered or the
// file cannot be written (std::length_error for a page above AUTO_LAYER_MAX_PAGE_PIXELS when a
// layer follows the artwork, before any work); the file is then unchanged.
void lab_apply_auto_layers(core::App& app, const std::filesystem::path& pdf_path, const AutoLayerSettings& s);

}  // namespace tollmark::prep
