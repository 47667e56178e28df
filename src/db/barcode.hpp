#pragma once
// Code 128 barcodes (code set B only) of scan codes, drawn as one-line SVG text with the text under
// the bars. Pure functions; safe from any thread.
#include <string>
#include <string_view>
#include <vector>

namespace tollmark::db {

constexpr int CODE128_START_B = 104;
constexpr int CODE128_STOP = 106;

// Element widths (bar, space, bar, ...) of a Code 128 symbol value 0..106.
std::string_view code128_pattern(int value);

// Start B, the characters' values (code point - 32, or 0 outside 32..127), the check value, stop.
std::vector<int> code128_values(std::string_view text);

// The SVG document; sizes in user units (= pixels). font_size 0 leaves the text out.
std::string generate_barcode_svg(std::string_view text, int bar_width = 2, int height = 80, int font_size = 14,
                                 int quiet_zone = 10);

}  // namespace tollmark::db
