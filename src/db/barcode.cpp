/*
 * Turns text into a Code 128 symbol list and draws that list as SVG. The text is decoded to code
 * points, each becomes one symbol value, and a start, check and stop value frame them. The drawing
 * step joins the width digits of these symbols into one string and walks it twice, first to size
 * the picture and then to place the bars. Nothing is kept between calls.
 */
#include "db/barcode.hpp"

#include <array>

#include "web/request_text.hpp"

namespace tollmark::db {

namespace {

// The index is the symbol value, so the order must not change. Entries have six digits, an even
// count, so the next symbol starts on a bar again; only the last has seven, which ends the code on
// a bar.
constexpr std::array<std::string_view, 107> PATTERNS{
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

// Code points of UTF-8 text; a byte that does not start a valid sequence counts as one code point.
std::vector<uint32_t> code_points(std::string_view s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) >> 6) == 2;
    if (!ok) {
      // Only the failing byte is consumed, so decoding resumes at the very next one: C3 followed
      // by "A" gives 195 and then 65.
      out.push_back(c);
      ++i;
      continue;
    }
    // Strips the length marker from the lead byte; C3 A9 gives 3, then 3 * 64 + 41 = 233.
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3f);
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

}  // namespace

std::string_view code128_pattern(int value) {
  return value >= 0 && value < static_cast<int>(PATTERNS.size()) ? PATTERNS[static_cast<size_t>(value)] : "";
}

std::vector<int> code128_values(std::string_view text) {
  std::vector<int> values{CODE128_START_B};
  for (uint32_t cp : code_points(text)) {
    // Signed, so that a control character goes below zero instead of wrapping to a huge value.
    int64_t v = static_cast<int64_t>(cp) - 32;
    values.push_back(v < 0 || v > 95 ? 0 : static_cast<int>(v));
  }
  int64_t check = values[0];
  // The start value counts once and each character is weighted by its position from 1: "A" gives
  // 104 + 33 * 1 = 137, check value 34.
  for (size_t i = 1; i < values.size(); ++i) check += static_cast<int64_t>(values[i]) * static_cast<int64_t>(i);
  values.push_back(static_cast<int>(check % 103));
  values.push_back(CODE128_STOP);
  return values;
}

std::string generate_barcode_svg(std::string_view text, int bar_width, int height, int font_size, int quiet_zone) {
  std::string modules;
  for (int v : code128_values(text)) modules += code128_pattern(v);
  int total = 0;
  for (char d : modules) total += d - '0';
  // For "A" with the defaults: 46 modules * 2 + 20 = 112.
  const int w = total * bar_width + 2 * quiet_zone;
  const int h = height + (font_size != 0 ? font_size + 10 : 0);
  const std::string ws = std::to_string(w), hs = std::to_string(h);

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + ws + " " + hs + "\" width=\"" + ws +
                    "\" height=\"" + hs + "\">";
  svg += "<rect width=\"" + ws + "\" height=\"" + hs + "\" fill=\"white\"/>";
  int x = quiet_zone;
  bool bar = true;
  for (char d : modules) {
    int width = (d - '0') * bar_width;
    if (bar)
      svg += "<rect x=\"" + std::to_string(x) + "\" y=\"0\" width=\"" + std::to_string(width) + "\" height=\"" +
             std::to_string(height) + "\" fill=\"black\"/>";
    // Spaces draw nothing but still advance x.
    x += width;
    bar = !bar;
  }
  if (font_size != 0) {
    // Half the width in integer arithmetic: 112 gives "56.0", 113 gives "56.5".
    std::string tx = std::to_string(w / 2) + (w % 2 ? ".5" : ".0");
    if (w < 0 && w % 2) tx = "-" + std::to_string(-w / 2) + ".5";
    svg += "<text x=\"" + tx + "\" y=\"" + std::to_string(height + font_size + 2) +
           "\" text-anchor=\"middle\" font-family=\"monospace\" font-size=\"" + std::to_string(font_size) +
           "\" fill=\"black\">" + web::html_esc(text) + "</text>";
  }
  svg += "</svg>";
  return svg;
}

}  // namespace tollmark::db
