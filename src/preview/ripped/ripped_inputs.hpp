#pragma once
// Small helpers of the ripped views: the labels under which planes are shown and the colour of the
// substrate a ripped file is simulated on. Pure; safe from any thread.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "preview/render/substrates.hpp"
#include "util/json.hpp"

namespace tollmark::preview {

inline constexpr Rgb CLEAR_SUBSTRATE_RGB{200, 208, 212};

// Plane key -> label, in the order given (a repeated key once): the profile's display name, else
// the key with underscores as blanks in title case ("light_cyan" -> "Light Cyan").
Json ripped_plane_labels(const std::vector<std::string>& planes,
                         const std::vector<std::pair<std::string, std::string>>& display);
// "clear", a named substrate or #rrggbb as a colour; anything else white.
Rgb ripped_substrate_rgb(std::string_view substrate);

}  // namespace tollmark::preview
