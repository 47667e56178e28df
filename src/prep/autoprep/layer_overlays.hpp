#pragma once
// Screen previews of the spot layers: a layer's mask drawn as a translucent overlay in the layer's
// colour, and images as base64 text for JSON replies. Pure functions; safe from any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prep/gray_image.hpp"
#include "prep/raster_io.hpp"

namespace tollmark::preview {
struct Image;
}

namespace tollmark::prep {

// Resolution of every AutoPrep screen preview.
inline constexpr double AUTOPREP_PREVIEW_DPI = 180.0;
// Overlay alpha where the mask is full.
inline constexpr int AUTOPREP_OVERLAY_MAX_ALPHA = 180;

struct LayerTint {
  const char* layer;
  std::array<uint8_t, 3> rgb;
};
inline constexpr LayerTint AUTOPREP_LAYER_TINTS[] = {
    {"white", {240, 240, 255}},
    {"primer", {220, 150, 50}},
    {"varnish", {80, 180, 255}},
};

// The overlay colour of "white", "primer" or "varnish"; nullopt for any other name.
std::optional<std::array<uint8_t, 3>> autoprep_layer_tint(std::string_view layer);

// RGBA of the mask's size: the colour everywhere, alpha = floor(mask x max_alpha / 255) (the mask
// itself from 255 up). `rgb` must hold exactly three components (std::invalid_argument otherwise).
RgbaRaster autoprep_tinted_overlay(const GrayImage& mask, const std::vector<int>& rgb,
                                   int max_alpha = AUTOPREP_OVERLAY_MAX_ALPHA);

// Standard base64 (padded, no prefix) of the image as a PNG deflated at level 9 / as a JPEG.
std::string autoprep_png_b64(const RgbaRaster& image);
std::string autoprep_jpeg_b64(const preview::Image& image);

}  // namespace tollmark::prep
