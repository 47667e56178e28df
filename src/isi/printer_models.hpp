#pragma once
// The fixed knowledge of the printer line: printer models, the print resolutions a RIP preset may
// use with the head's real horizontal resolution at each, and the safe-width arithmetic every
// prepared PDF passes through (a page width cut down to a whole number of 4-pixel groups).
// Everything here is constant or pure: safe from any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tollmark::isi {

struct MachineModel {
  const char* name;              // display name, the key of the model
  const char* ink_profile;       // machine ink profile key: "zond" or "brenmar"
  const char* korva_subfolder;   // the maker's sub-folder of the RIP's Input folder, or nullptr
  const char* windows_username;  // account the model's PC is set up with, or nullptr
  const char* parts_root;        // default folder of the model's part library
};

inline constexpr std::array<MachineModel, 3> MACHINE_MODELS{{
    {"Tarnel", "zond", "KORVA Zond Series", "Tarnel", "C:\\TarnelPart"},
    {"Osvik", "zond", "KORVA Zond Series", "Osvik360", "C:\\OsvikPart"},
    {"Brenmar 360m", "brenmar", nullptr, nullptr, "C:\\Brenmar360MPart"},
}};

struct MachineAlias {
  const char* slug;
  const char* model;
};
// Every accepted form of a model name, as a slug, to the model's key.
inline constexpr std::array<MachineAlias, 6> MACHINE_ALIASES{{
    {"tarnel", "Tarnel"},
    {"osvik", "Osvik"},
    {"osvik360", "Osvik"},
    {"brenmar", "Brenmar 360m"},
    {"brenmar360", "Brenmar 360m"},
    {"brenmar360m", "Brenmar 360m"},
}};

struct Resolution {
  const char* key;     // nominal horizontal x vertical dpi, e.g. "1247x900"
  const char* label;   // shown to the operator, e.g. "1247 × 900" (multiplication sign)
  double actual_hdpi;  // the head's real horizontal dots per inch
};
// The resolutions a preset may use, in the order they are offered.
inline constexpr std::array<Resolution, 8> RESOLUTIONS{{
    {"624x600", "624 \u00d7 600", 623.724},
    {"624x750", "624 \u00d7 750", 623.724},
    {"780x750", "780 \u00d7 750", 779.655},
    {"780x900", "780 \u00d7 900", 779.655},
    {"998x750", "998 \u00d7 750", 997.9584},
    {"998x900", "998 \u00d7 900", 997.9584},
    {"1247x900", "1247 \u00d7 900", 1247.448},
    {"1247x1200", "1247 \u00d7 1200", 1247.448},
}};

// Real horizontal dpi of a resolution key; nullopt for a key that is not in the table.
std::optional<double> find_actual_hdpi(std::string_view res_key);
// Real horizontal dpi of a resolution key; throws std::out_of_range for an unknown key.
double actual_hdpi(std::string_view res_key);

// Lower-cased value with everything but a-z and 0-9 removed ("Osvik 360" -> "osvik360").
std::string machine_slug(std::string_view value);
// The model that a machine setting names (display name, Windows user name, any spelling that
// differs only in case, blanks or punctuation), or nullptr.
const MachineModel* machine_model(std::string_view value);
// Key of that model, or nullopt.
std::optional<std::string> machine_model_key(std::string_view value);
// Ink-profile key, always "zond" or "brenmar": a profile key passes through, a model gives its
// profile, anything else gives "zond".
std::string machine_ink_key(std::string_view value);

// Printer pixels (0 to 3) by which the width exceeds a whole number of 4-pixel groups.
// Throws std::out_of_range for an unknown resolution key.
int compute_gutter(double width_inches, std::string_view res_key);
// The widest width not above `width_inches` that is a whole number of 4-pixel groups: the width
// itself when it already is one, else that width plus 0.00001 in (so that flooring it back to
// pixels gives the same count). Throws std::out_of_range for an unknown resolution key.
double safe_width_inches(double width_inches, std::string_view res_key);

// Python's round(value, decimals): the nearest value, exact ties to even. Used for every width
// reported to the operator.
double round_half_even(double value, int decimals);

}  // namespace tollmark::isi
