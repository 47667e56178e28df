/*
 * Turns a width in inches and a resolution key into whole printer pixels and cuts it to a multiple
 * of four, and maps loosely typed machine names to fixed models. One pixel split serves both the
 * gutter and the safe width, so the two agree. Names are reduced to a slug, looked up among the
 * aliases and only then matched to a model record.
 */
#include "isi/printer_models.hpp"

#include <cmath>
#include <stdexcept>

#include "util/text.hpp"

namespace tollmark::isi {

namespace {

// The pixel count of a width floored, and its remainder modulo 4 taken as a floor modulo so that a
// negative width still yields 0 to 3.
struct PixelSplit {
  double base;
  int remainder;
};

PixelSplit split_pixels(double width_inches, std::string_view res_key) {
  const double base = std::floor(width_inches * actual_hdpi(res_key));
  // fmod keeps the sign of its first operand: a base of -5 gives -1, which the next line turns
  // into 3.
  double r = std::fmod(base, 4.0);
  if (r < 0) r += 4.0;
  return {base, static_cast<int>(r)};
}

}  // namespace

std::optional<double> find_actual_hdpi(std::string_view res_key) {
  for (const auto& r : RESOLUTIONS)
    if (res_key == r.key) return r.actual_hdpi;
  return std::nullopt;
}

double actual_hdpi(std::string_view res_key) {
  if (auto v = find_actual_hdpi(res_key)) return *v;
  throw std::out_of_range("unknown resolution key '" + std::string(res_key) + "'");
}

std::string machine_slug(std::string_view value) {
  std::string out;
  for (char c : value) {
    char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) out.push_back(l);
  }
  return out;
}

const MachineModel* machine_model(std::string_view value) {
  const std::string slug = machine_slug(value);
  for (const auto& a : MACHINE_ALIASES) {
    // A value without ASCII letters or digits has an empty slug, which equals no alias, so the
    // result is nullptr.
    if (slug != a.slug) continue;
    for (const auto& m : MACHINE_MODELS)
      if (std::string_view(m.name) == a.model) return &m;
  }
  return nullptr;
}

std::optional<std::string> machine_model_key(std::string_view value) {
  if (const auto* m = machine_model(value)) return std::string(m->name);
  return std::nullopt;
}

std::string machine_ink_key(std::string_view value) {
  const std::string slug = machine_slug(value);
  if (slug == "zond" || slug == "brenmar") return slug;
  if (const auto* m = machine_model(value)) return m->ink_profile;
  return "zond";
}

int compute_gutter(double width_inches, std::string_view res_key) {
  return split_pixels(width_inches, res_key).remainder;
}

double safe_width_inches(double width_inches, std::string_view res_key) {
  const auto [base, remainder] = split_pixels(width_inches, res_key);
  if (remainder == 0) return width_inches;
  const double safe_px = base - remainder;
  // 8.5 in at "1247x900" is 10603 whole pixels, remainder 3, so 10600 / 1247.448 + 0.00001 = about
  // 8.49736 in, which floors to 10600 again.
  return safe_px / actual_hdpi(res_key) + 0.00001;
}

double round_half_even(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  // Fixed formatting rounds the exact binary value, ties to even, as Python's round does.
  const std::string text = util::format_fixed(value, decimals);
  // The comparison also holds for negative zero, so -0.0 is returned as plain 0.0.
  if (auto v = util::parse_double(text)) return *v == 0.0 ? 0.0 : *v;
  return value;
}

}  // namespace tollmark::isi
