#pragma once
// The presets the designer offers and their profile records: the printer's ICC profile the RIP
// uses for a preset, or the generic profile with the reason why; and the per-preset pass-through
// flag the editor sets (setting `designer_pass_through`, preset id -> true).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// A preset's profile: the record the editor gets, and the profile file beside it (never sent).
struct PresetProfile {
  Json record;
  std::optional<std::filesystem::path> path;
};

// The designer's presets in the order of the setting: not hidden, not missing, ids of 1 to 48
// letters, digits, "_" and "-".
std::vector<Json> color_presets(core::App& app);
// The stored pass-through flags (an empty map when the setting holds no object).
Json color_pass_through(core::App& app);
// The profile of a designer preset; nullopt for any other id.
std::optional<PresetProfile> designer_profile(core::App& app, const std::string& preset_id);
// The designer presets serving the part (media type) `part`: {id, name, pass_through} each.
std::vector<Json> designer_part_presets(core::App& app, const std::string& part);

}  // namespace tollmark::designer
