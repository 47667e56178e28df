#pragma once
// The printer's output ICC profile that the RIP uses for a preset, found in the RIP's own folders:
// the preset's Info/Default.Set names printer, ink set, media and print mode; the RIP's printer
// database (db/Printers) holds per print mode a settings XML naming the profile, and the profile.
// Nothing here writes or caches; missing or unreadable RIP files become a reason word.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::designer {

namespace fs = std::filesystem;

// What an ICC profile says of itself.
struct IccFacts {
  std::string description;
  bool cmyk_output = false;  // a CMYK output (printer) profile
};

// Why no printer profile was found.
constexpr const char* ICC_NO_ONYX = "no_onyx";
constexpr const char* ICC_NO_REFERENCE = "no_reference";
constexpr const char* ICC_NOT_FOUND = "not_found";
constexpr const char* ICC_NOT_CMYK = "not_cmyk";

// The profile's path, or the reason there is none (exactly one is set).
struct IccLookup {
  std::optional<fs::path> path;
  std::string reason;
};

// A preset field as text ("" when absent or null; numbers and the like in their JSON form).
std::string preset_text(const Json& preset, const char* key);
// A value usable as one folder or file name: trimmed, not empty, "." or "..", without "/", "\",
// ":" or NUL.
std::optional<std::string> color_plain_name(std::string_view value);
// The entry `name` of `folder`, exactly or else the first whose name matches without regard to case.
std::optional<fs::path> color_child(platform::FileSystem& files, const fs::path& folder, const std::string& name);
// The ICC base name that a print mode folder's settings XML names.
std::optional<std::string> color_mode_icc_name(platform::FileSystem& files, const fs::path& mode_dir);
// The facts of an ICC file; nullopt when it cannot be opened as a profile.
std::optional<IccFacts> designer_icc_facts(platform::FileSystem& files, const fs::path& path);
// The RIP root (the folder holding db/Printers) of a preset, from its hot folder or `onyx_root`.
std::optional<fs::path> designer_onyx_root(platform::FileSystem& files, const Json& preset, const std::string& onyx_root);
// The whole lookup for one preset record.
IccLookup designer_onyx_icc_for_preset(platform::FileSystem& files, const Json& preset, const std::string& onyx_root);

}  // namespace tollmark::designer
