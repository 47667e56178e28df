/*
 * Builds the press picture from the bottom up: substrate, white ink, colours, varnish. The order
 * matters, because the colours multiply what lies below them and can only darken it, so white has
 * to be down first to brighten a dark substrate. White and varnish share one path, a scaled mask
 * and a flat blend.
 */
#include "preview/ink_channels/composite.hpp"

#include <array>
#include <stdexcept>

#include "preview/render/substrates.hpp"

namespace tollmark::preview::ink_channels {

namespace {

// Adding 127 rounds to the nearest: 255 at mask 64 over 100 is 35420 / 255 = 138.9 and gives 139.
// Mask 0 returns `old` and mask 255 returns `x` exactly.
inline uint8_t blend(int x, int m, int old) { return static_cast<uint8_t>((x * m + old * (255 - m) + 127) / 255); }

// The mask of a plate at the picture's size, each value scaled by `strength` (rounded down).
std::vector<uint8_t> mask_of(const Image& plate, int width, int height, double strength) {
  const Image* src = &plate;
  Image resized;
  if (plate.width != width || plate.height != height) {
    resized = resize_lanczos(plate, width, height);
    src = &resized;
  }
  std::array<uint8_t, 256> lut{};
  // Full coverage at 0.95 gives 242 and at 0.22 gives 56. The strength must stay within 0..1, or
  // the product no longer fits 8 bits.
  for (int v = 0; v < 256; ++v) lut[static_cast<size_t>(v)] = static_cast<uint8_t>(static_cast<int>(v * strength));
  std::vector<uint8_t> out(static_cast<size_t>(width) * height);
  const int ch = src->channels;
  for (size_t i = 0; i < out.size(); ++i) out[i] = lut[src->pixels[i * static_cast<size_t>(ch)]];
  return out;
}

void blend_flat(Image& picture, Rgb colour, const std::vector<uint8_t>& mask) {
  const std::array<int, 3> c{colour.r, colour.g, colour.b};
  for (size_t i = 0; i < mask.size(); ++i) {
    const int m = mask[i];
    if (m == 0) continue;
    uint8_t* p = picture.pixels.data() + i * 3;
    for (int k = 0; k < 3; ++k) p[k] = blend(c[static_cast<size_t>(k)], m, p[k]);
  }
}

}  // namespace

Image substrate_picture(std::string_view substrate, int width, int height) {
  Image out;
  out.width = width;
  out.height = height;
  out.channels = 3;
  out.pixels = substrate_image(substrate, width, height);
  return out;
}

Image composite(const Plates& plates, std::string_view substrate, const std::set<std::string>& hide,
                double white_opacity, double sheen) {
  // Needed even when cmyk is hidden, since its size is the picture's.
  auto cmyk_it = plates.find("cmyk");
  if (cmyk_it == plates.end()) throw std::invalid_argument("press plates without a cmyk plate");
  const Image& cmyk = cmyk_it->second;
  const int w = cmyk.width, h = cmyk.height;
  Image picture = substrate_picture(substrate, w, h);

  auto white = plates.find("white");
  if (white != plates.end() && !hide.count("white")) blend_flat(picture, WHITE_INK, mask_of(white->second, w, h, white_opacity));

  if (!hide.count("cmyk")) {
    const size_t n = static_cast<size_t>(w) * h;
    const int ch = cmyk.channels;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* s = cmyk.pixels.data() + i * static_cast<size_t>(ch);
      const int a = ch == 4 ? s[3] : 255;
      if (a == 0) continue;
      uint8_t* p = picture.pixels.data() + i * 3;
      for (int k = 0; k < 3; ++k) {
        // The colour is first laid on white by its alpha, then multiplied in: black at alpha 128
        // gives 127, and a picture value of 200 becomes 200 x 127 / 255 = 99. A white pixel gives
        // 255 and changes nothing.
        const int on_white = blend(ch >= 3 ? s[k] : s[0], a, 255);
        p[k] = static_cast<uint8_t>(p[k] * on_white / 255);
      }
    }
  }

  // Blended last, so that it lightens the finished print: full coverage at the default sheen lifts
  // black to 56.
  auto varnish = plates.find("varnish");
  if (varnish != plates.end() && !hide.count("varnish"))
    blend_flat(picture, Rgb{255, 255, 255}, mask_of(varnish->second, w, h, sheen));
  return picture;
}

}  // namespace tollmark::preview::ink_channels
