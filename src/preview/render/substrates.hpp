#pragma once
// The substrates the press and ripped views show ink on: the named colours, the clear material
// (drawn as a checkerboard) and custom #rrggbb colours. Pure; safe from any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollmark::preview {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct NamedSubstrate {
  const char* name;
  Rgb colour;
};

// The named substrate colours; "clear" is not among them.
inline constexpr std::array<NamedSubstrate, 4> SUBSTRATES = {{
    {"white", {255, 255, 255}},
    {"amber", {122, 78, 30}},
    {"green", {52, 84, 58}},
    {"black", {28, 28, 28}},
}};
// The clear material's checkerboard: the ground, then the squares, TILE pixels wide.
inline constexpr Rgb CHECKER_GROUND{214, 219, 222};
inline constexpr Rgb CHECKER_SQUARE{190, 197, 201};
inline constexpr int CHECKER_TILE = 12;
// The colour white ink shows.
inline constexpr Rgb WHITE_INK{246, 246, 243};

// The colour of a table name (exact case).
std::optional<Rgb> substrate_colour(std::string_view name);
// "#" and exactly six hexadecimal digits (either case) as a colour.
std::optional<Rgb> parse_hex_colour(std::string_view text);

// The text unchanged when it is a substrate the views accept ("white", "clear", "green",
// "amber", "black" or #rrggbb), else nullopt.
std::optional<std::string> validate_substrate(std::string_view substrate);

// An RGB image (width * height * 3 bytes, rows top down) filled with the substrate: the clear
// checkerboard for "clear", a table colour, a #rrggbb colour, and white for anything else.
std::vector<uint8_t> substrate_image(std::string_view substrate, int width, int height);

}  // namespace tollmark::preview
