#pragma once
// The device resolution the plates are made at: of one RIP preset, and of the printer the designer
// works for now.
#include <optional>
#include <utility>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

using DeviceDpi = std::pair<double, double>;  // horizontal, vertical dots per inch

// The preset's `resolution` text "<h>x<v>" (unsigned decimals, lower-case x, nothing else): the
// horizontal value corrected to the printer's true dots per inch where the resolution table knows
// the text, the vertical as written; nullopt unless both lie within 72 to 4800.
std::optional<DeviceDpi> designer_preset_dpi(const Json* preset);
// The designer's printer-profile preset among the presets it may use, else the first of them;
// its resolution, else the default (720, 720). Read anew at every call.
DeviceDpi designer_device_dpi(core::App& app);

}  // namespace tollmark::designer
