#pragma once
// The press picture: plates of one page stacked over a substrate. Pure image work on images the
// caller owns; the plates are only read, so cached plates may be composited from many threads.
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "preview/render/image_codec.hpp"

namespace tollmark::preview::ink_channels {

inline constexpr double WHITE_OPACITY = 0.95;  // strength of full white coverage
inline constexpr double SHEEN = 0.22;           // strength of full varnish coverage

// Plate name -> image: "cmyk" (RGBA, straight alpha; required), and the coverage masks "white",
// "varnish", "primer" (one channel, 255 = full ink).
using Plates = std::map<std::string, Image>;

// An RGB image filled with the substrate ("clear" as its checkerboard, table names, #rrggbb, white
// for anything else).
Image substrate_picture(std::string_view substrate, int width, int height);

// The picture of the plates over the substrate at the cmyk plate's size, leaving out the plates in
// `hide` (white, cmyk and varnish have an effect; primer is never drawn). Throws
// std::invalid_argument without a cmyk plate.
Image composite(const Plates& plates, std::string_view substrate = "white", const std::set<std::string>& hide = {},
                double white_opacity = WHITE_OPACITY, double sheen = SHEEN);

}  // namespace tollmark::preview::ink_channels
