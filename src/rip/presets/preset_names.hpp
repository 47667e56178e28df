#pragma once
// Display names of presets: a shipped profile's translated label, else a name derived from the
// preset folder's name without its resolution, media type names and the word "seed". Pure
// functions; safe from any thread.
#include <functional>
#include <set>
#include <string>

namespace tollmark::rip {

// Translation lookup: key -> text in the language in effect (the key itself when none).
using Translate = std::function<std::string(const std::string&)>;

constexpr const char* FALLBACK_PRESET_NAME = "Onyx Profile";

// Never empty.
std::string suggest_preset_display_name(const std::string& raw_name, const std::string& resolution = "",
                                        const std::set<std::string>& media_names = {});

// A shipped profile's translated label; any other preset's suggested display name.
std::string default_preset_name(const std::string& entry, const std::string& res,
                                const std::set<std::string>& media_names, const std::string& profile_key,
                                const Translate& t);

// The first resolution written in a name (3-4 digits, "x"/"X"/"×", 3-4 digits), as "WxH" when it is
// one of the resolution keys, else empty text. Later matches are never tried.
std::string detect_resolution(const std::string& name);

// The first resolution written in a name as "WxH" when it is not one of the resolution keys (the
// printer model does not know it), else empty text.
std::string unknown_resolution_in_name(const std::string& name);

}  // namespace tollmark::rip
