#pragma once
// Preset records (elements of the setting `presets`): bringing records of any age to the current
// form, and the path form in which a record keeps its RIP folder. Works on a document the caller
// holds (under the settings lock when it is the live one).
#include <string>

#include "util/json.hpp"

namespace tollmark::rip {

// A folder path in the form records keep and compare: separators collapsed, "." dropped, ".."
// resolved, no trailing separator, letter case kept; a UNC path keeps its two leading separators.
// Empty text stays empty.
std::string normalize_preset_path(const std::string& path);
// The last component of a stored folder path (either separator).
std::string path_last_component(const std::string& path);

// Fills every missing field of every record of cfg["presets"] with its default (source, hidden,
// missing, profile_key, duplicate_of, raw_name, auto_name, a blank name, the assignment fields)
// and normalises `folder`. Never adds or replaces `presets` itself. Returns cfg.
Json& normalize_preset_records(Json& cfg);

}  // namespace tollmark::rip
