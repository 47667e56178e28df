/*
 * Gives planes readable labels and turns a substrate setting into a colour, trying the most
 * specific source first and ending in a default, so neither function reports an unknown input.
 */
#include "preview/ripped/ripped_inputs.hpp"

#include <cctype>
#include <map>

namespace tollmark::preview {

Json ripped_plane_labels(const std::vector<std::string>& planes,
                         const std::vector<std::pair<std::string, std::string>>& display) {
  std::map<std::string, std::string> names(display.begin(), display.end());
  Json out = Json::object();
  for (const auto& key : planes) {
    // Keeps the first position and label of a repeated key.
    if (out.contains(key)) continue;
    if (auto it = names.find(key); it != names.end()) {
      out[key] = it->second;
      continue;
    }
    std::string label;
    bool after_letter = false;
    for (char ch : key) {
      unsigned char c = static_cast<unsigned char>(ch == '_' ? ' ' : ch);
      bool letter = std::isalpha(c) != 0;
      if (letter) label += static_cast<char>(after_letter ? std::tolower(c) : std::toupper(c));
      else label += static_cast<char>(c);
      // Any character that is not a letter starts a new word, digits included: "spot_5c" becomes
      // "Spot 5C".
      after_letter = letter;
    }
    out[key] = label;
  }
  return out;
}

Rgb ripped_substrate_rgb(std::string_view substrate) {
  if (substrate == "clear") return CLEAR_SUBSTRATE_RGB;
  if (auto c = substrate_colour(substrate)) return *c;
  if (auto c = parse_hex_colour(substrate)) return *c;
  return SUBSTRATES[0].colour;
}

}  // namespace tollmark::preview
