#pragma once
// A small built-in 5x7 bitmap font for labels drawn into images (no system fonts). Upper-case
// letters, digits and a few signs; other characters are drawn as blanks.
#include <string_view>

#include "preview/render/image_codec.hpp"

namespace tollmark::preview::ink_channels {

inline constexpr int GLYPH_W = 5;
inline constexpr int GLYPH_H = 7;

// Draws `text` into an RGB image with its top-left corner at (x, y), each font pixel a
// `scale` x `scale` square; parts outside the image are clipped.
void draw_text(Image& image, int x, int y, std::string_view text, const uint8_t rgb[3], int scale = 1);
// Width in pixels of `text` at `scale` (one blank column between glyphs).
int text_width(std::string_view text, int scale = 1);

}  // namespace tollmark::preview::ink_channels
