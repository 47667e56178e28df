#pragma once
// The one rule for what the settings store as a folder or program of this PC (the RIP folder and
// its program, the RIP output, AutoPrep parts and scan-code folders, printer folders, art folders,
// preset hot folders) or a part name (parts, tabs, the scan-code map), whichever route stores it
// (the settings, the wizard's save and import, the media creation, the tabs, the art folders, the
// presets, a scan): folders pass the folder trust rule (net/folder_trust.hpp), a hot folder lies
// inside the RIP folder, the RIP folder once set is never emptied, names pass the part-name rule
// (isi/media_types.hpp). It runs on every settings change (core::SettingsRules) and judges only
// what the change brings: a folder or name stored before is left as it is. Safe from any thread.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

// Why `folder` cannot be a part's printer folder (err_printer_folder_*), or "".
std::string printer_folder_refusal(platform::FileSystem& files, std::string_view folder, const std::filesystem::path& program_dir);
// Why `folder` cannot be an art folder (err_art_folder_*), or "".
std::string art_folder_refusal(platform::FileSystem& files, std::string_view folder, const std::filesystem::path& program_dir);
// Why `folder` cannot be a preset's hot folder in `rip_folder` (err_hot_folder_*), or "": the folder
// rule, and inside the RIP folder both by its text and, for a local folder, by its real path (a
// link inside that leads out of it is outside).
std::string hot_folder_refusal(platform::FileSystem& files, std::string_view folder, std::string_view rip_folder, const std::filesystem::path& program_dir);

// Throws core::HttpError 400 (the rule's key, the field `key` naming the setting, `entry` the
// scan-code entry; {max} for a name too long) when `after` stores a part name or folder that
// `before` did not store and the rule refuses.
void check_stored_names_and_folders(platform::FileSystem& files, const std::filesystem::path& program_dir, const Json& before, const Json& after);

// Adds that check to the App's settings rules.
void add_stored_names_rule(core::App& app);

}  // namespace tollmark::rip
