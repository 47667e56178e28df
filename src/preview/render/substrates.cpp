/*
 * Checks substrate names and paints the RGB background they stand for. A substrate is "clear" (a
 * checkerboard), a name from the table or a #rrggbb colour.
 */
#include "preview/render/substrates.hpp"

namespace tollmark::preview {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// from and count are in pixels, not bytes; the caller keeps the run inside the image.
void fill(std::vector<uint8_t>& img, size_t from, size_t count, Rgb c) {
  for (size_t i = 0; i < count; ++i) {
    img[(from + i) * 3] = c.r;
    img[(from + i) * 3 + 1] = c.g;
    img[(from + i) * 3 + 2] = c.b;
  }
}

}  // namespace

std::optional<Rgb> substrate_colour(std::string_view name) {
  for (const auto& s : SUBSTRATES)
    if (name == s.name) return s.colour;
  return std::nullopt;
}

std::optional<Rgb> parse_hex_colour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  uint8_t v[3];
  for (int i = 0; i < 3; ++i) {
    // Digit pairs start at 1, 3 and 5, so "#ff8000" gives 255, 128 and 0.
    const int hi = hex_digit(text[1 + 2 * i]), lo = hex_digit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Rgb{v[0], v[1], v[2]};
}

std::optional<std::string> validate_substrate(std::string_view substrate) {
  if (substrate == "clear" || substrate_colour(substrate) || parse_hex_colour(substrate))
    return std::string(substrate);
  return std::nullopt;
}

std::vector<uint8_t> substrate_image(std::string_view substrate, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  // Widened before multiplying, since 30000 x 30000 x 3 would overflow a 32-bit int.
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  std::vector<uint8_t> img(w * h * 3);
  if (substrate == "clear") {
    fill(img, 0, w * h, CHECKER_GROUND);
    for (size_t y = 0; y < h; ++y) {
      const size_t tile_row = y / CHECKER_TILE;
      // Odd tile rows start one tile in. With a tile of 8 and a width of 20, row 0 has squares at
      // 0 and 16, the last cut to 4 pixels.
      for (size_t x = (tile_row % 2 == 0) ? 0 : CHECKER_TILE; x < w; x += 2 * CHECKER_TILE)
        fill(img, y * w + x, std::min<size_t>(CHECKER_TILE, w - x), CHECKER_SQUARE);
    }
    return img;
  }
  // Text that is neither a known name nor a hex colour stays white.
  Rgb colour = substrate_colour("white").value();
  if (auto named = substrate_colour(substrate)) colour = *named;
  else if (auto hex = parse_hex_colour(substrate)) colour = *hex;
  fill(img, 0, w * h, colour);
  return img;
}

}  // namespace tollmark::preview
