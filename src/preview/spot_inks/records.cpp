#include "preview/spot_inks/records.hpp"

#include <algorithm>

namespace tollmark::preview::spot_inks {

bool is_process(std::string_view name) {
  return name == "Cyan" || name == "Magenta" || name == "Yellow" || name == "Black";
}

bool is_non_ink(std::string_view name) { return name == "None" || name == "All"; }

std::vector<std::string> Space::inks() const {
  std::vector<std::string> out;
  if (kind == "sep" || kind == "devn") {
    for (const auto& n : names)
      if (!is_process(n) && !is_non_ink(n)) out.push_back(n);
  } else if ((kind == "indexed" || kind == "pattern") && base) {
    out = base->inks();
  }
  return out;
}

SpacePtr Space::make(std::string kind, std::vector<std::string> names, SpacePtr base, int ncomp) {
  auto sp = std::make_shared<Space>();
  sp->kind = std::move(kind);
  sp->names = std::move(names);
  sp->base = std::move(base);
  sp->ncomp = ncomp;
  return sp;
}

SpacePtr device_space(std::string_view name) {
  static const SpacePtr gray = Space::make("dev", {}, nullptr, 1);
  static const SpacePtr rgb = Space::make("dev", {}, nullptr, 3);
  static const SpacePtr cmyk = Space::make("dev", {}, nullptr, 4);
  if (name == "DeviceGray" || name == "G") return gray;
  if (name == "DeviceRGB" || name == "RGB") return rgb;
  if (name == "DeviceCMYK" || name == "CMYK") return cmyk;
  return nullptr;
}

Colour gray_colour() { return Colour{device_space("DeviceGray"), {}, std::nullopt, nullptr}; }

bool any_in(const std::vector<size_t>& sorted_positions, size_t a, size_t b) {
  auto it = std::lower_bound(sorted_positions.begin(), sorted_positions.end(), a);
  return it != sorted_positions.end() && *it < b;
}

}  // namespace tollmark::preview::spot_inks
