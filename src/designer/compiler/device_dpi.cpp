/*
 * Reads a horizontal and vertical resolution from a preset's text and chooses which preset applies
 * to the designer's printer. An unusable preset yields nullopt, which the device lookup replaces
 * with the default.
 */
#include "designer/compiler/device_dpi.hpp"

#include <charconv>
#include <string>
#include <string_view>

#include "designer/colour/preset_profiles.hpp"
#include "designer/compiler/print_constants.hpp"
#include "designer/printer/printer_facts.hpp"
#include "isi/printer_models.hpp"

namespace tollmark::designer {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits, optionally a point and more digits: the whole text.
std::optional<double> plain_decimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == 0) return std::nullopt;
  if (i < s.size()) {
    if (s[i] != '.') return std::nullopt;
    const size_t frac = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    // Rejects "720." for want of digits after the point, and "720.5a" for the text left over.
    if (i == frac || i != s.size()) return std::nullopt;
  }
  // The scan above is needed because from_chars alone would also take a minus sign or an exponent
  // such as "1e3".
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<DeviceDpi> designer_preset_dpi(const Json* preset) {
  if (!preset || !preset->is_object()) return std::nullopt;
  const auto it = preset->find("resolution");
  if (it == preset->end() || !it->is_string()) return std::nullopt;
  const std::string text = it->get<std::string>();
  // Splits at the first x; in "720x720x2" the rest, "720x2", then fails as a decimal.
  const size_t x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  const auto h = plain_decimal(std::string_view(text).substr(0, x));
  const auto v = plain_decimal(std::string_view(text).substr(x + 1));
  if (!h || !v) return std::nullopt;
  // The table is asked with the whole text, and the range check below applies to the corrected
  // value.
  const double horizontal = isi::find_actual_hdpi(text).value_or(*h);
  if (horizontal < DESIGNER_MIN_DPI || horizontal > DESIGNER_MAX_DPI || *v < DESIGNER_MIN_DPI || *v > DESIGNER_MAX_DPI)
    return std::nullopt;
  return DeviceDpi{horizontal, *v};
}

DeviceDpi designer_device_dpi(core::App& app) {
  const std::vector<Json> presets = color_presets(app);
  if (presets.empty()) return DESIGNER_DEFAULT_DPI;
  const std::string pid = designer_printer_profile_id(app);
  // Stays the choice when no id matches; it points into presets, which must outlive its use.
  const Json* chosen = &presets.front();
  for (const Json& p : presets) {
    const auto id = p.find("id");
    if (id != p.end() && id->is_string() && id->get<std::string>() == pid) {
      chosen = &p;
      break;
    }
  }
  return designer_preset_dpi(chosen).value_or(DESIGNER_DEFAULT_DPI);
}

}  // namespace tollmark::designer
