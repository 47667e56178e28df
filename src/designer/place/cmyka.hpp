#pragma once
// One scaled band to the pixels of a designer raster layer: C, M, Y, K and straight alpha,
// interleaved, and the colour facts that say how the colours were converted. CMYK art keeps its
// values, grey becomes black ink only, RGB goes through the printer's ICC profile of the chosen
// preset (from the art's own RGB profile, else sRGB) or, without one, the generic formula.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "designer/colour/preset_profiles.hpp"
#include "designer/place/image_source.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

struct CmykaBand {
  std::vector<uint8_t> px;  // width x height x 5
  Json facts;               // {name, generic[, preset]}
};

// The generic formula for one RGB pixel: C, M, Y, K.
std::array<uint8_t, 4> generic_rgb_to_cmyk(uint8_t r, uint8_t g, uint8_t b);

// Throws when the printer profile cannot be opened or its transform built.
CmykaBand place_cmyka(core::App& app, const PlaceImage& band, const std::optional<PresetProfile>& profile,
                      const std::string& source_icc);

}  // namespace tollmark::designer
