/*
 * Turns a grey mask into a flat-coloured RGBA picture whose alpha follows the mask, and packs
 * finished images as base64 text for JSON replies.
 */
#include "prep/autoprep/layer_overlays.hpp"

#include <algorithm>
#include <stdexcept>

#include "preview/render/image_codec.hpp"
#include "util/base64.hpp"

namespace tollmark::prep {

std::optional<std::array<uint8_t, 3>> autoprep_layer_tint(std::string_view layer) {
  for (const auto& t : AUTOPREP_LAYER_TINTS)
    if (layer == t.layer) return t.rgb;
  return std::nullopt;
}

RgbaRaster autoprep_tinted_overlay(const GrayImage& mask, const std::vector<int>& rgb, int max_alpha) {
  if (rgb.size() != 3) throw std::invalid_argument("an overlay colour has three components");
  // Scaling once per possible mask value keeps floating-point work out of the pixel loop. With
  // max_alpha 180 a mask value of 128 gives 90.35, stored as 90; a negative max_alpha ends at 0
  // everywhere.
  std::array<uint8_t, 256> alpha{};
  for (int v = 0; v < 256; ++v)
    alpha[v] = max_alpha >= 255 ? static_cast<uint8_t>(v)
                                : static_cast<uint8_t>(std::max(0, static_cast<int>(v * static_cast<double>(max_alpha) / 255.0)));
  RgbaRaster out;
  out.width = mask.width;
  out.height = mask.height;
  out.px.resize(mask.px.size() * 4);
  // Components are expected in 0..255, since the cast keeps only the low eight bits.
  const uint8_t r = static_cast<uint8_t>(rgb[0]), g = static_cast<uint8_t>(rgb[1]), b = static_cast<uint8_t>(rgb[2]);
  for (size_t i = 0; i < mask.px.size(); ++i) {
    uint8_t* p = &out.px[i * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = alpha[mask.px[i]];
  }
  return out;
}

std::string autoprep_png_b64(const RgbaRaster& image) { return util::base64_encode(encode_png_rgba(image, 9)); }

std::string autoprep_jpeg_b64(const preview::Image& image) {
  return util::base64_encode(preview::encode_jpeg(image, 75));
}

}  // namespace tollmark::prep
