#pragma once
// The RIP's preset folders: each direct, visible sub-folder of the preset root (setting
// `onyx_root`) is one preset's hot folder, named "<profile>_<W>x<H>[ - <copy>]". The scan turns
// that listing into preset records, keeping the records already known for a folder (names,
// assignments, hidden flags survive), adding new ones and marking vanished ones missing.
// Pure file-system reads; safe from any thread.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "rip/presets/preset_names.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::rip {

// (profile key, duplicate-of name) from a folder name; both empty when the trimmed name is not of
// the folder name form. The duplicate-of name is set only when `siblings` holds the base name.
std::pair<std::string, std::string> parse_profile_folder_name(const std::string& entry,
                                                              const std::set<std::string>* siblings = nullptr);

// Entries of a RIP settings file: key {value} or key {"value"}; quoted entries win over unquoted
// ones, the last quoted and the first unquoted of a key count. Empty when the file cannot be read.
std::map<std::string, std::string> parse_default_set(platform::FileSystem& files, const std::filesystem::path& file);

// The resolution key in the Info folder's Default.Set print mode, or empty text.
std::string resolve_resolution_from_config(platform::FileSystem& files, const std::filesystem::path& info_dir);

// Hidden from every listing: a name starting with "." or "$", System Volume Information, or the
// platform's hidden attribute.
bool is_hidden_entry(const std::filesystem::path& path);

// The names of the visible sub-folders of a folder (the preset watcher's folder set). Throws
// std::filesystem::filesystem_error when the folder cannot be listed.
std::set<std::string> visible_subfolders(platform::FileSystem& files, const std::filesystem::path& dir);

// Scans `onyx_root` (text as stored; mapped onto this machine with platform::local_path) and
// returns the new list of records built from `existing` (a copy; nothing is changed in place).
// `live_media` are the media type names of the live settings. An empty or missing root gives the
// normalised records back. Throws std::filesystem::filesystem_error when the root cannot be listed.
Json scan_onyx_presets(platform::FileSystem& files, const std::string& onyx_root, Json existing, const std::set<std::string>& live_media,
                       const Translate& t);

// A scan of the RIP folder made outside the settings lock, to be applied inside a change.
struct PresetScan {
  std::string root;
  Json scanned_from = Json::array();  // the records the scan started from
  Json presets = Json::array();       // the records it made
};

// Scans `onyx_root` on a copy of the live records (the folders are read without the settings lock).
// Throws std::filesystem::filesystem_error when the root cannot be listed (nothing changed then).
PresetScan scan_presets(core::App& app, const std::string& onyx_root);

// Puts the scan's records into `doc`, the live document under the settings lock (scanning again
// when the records changed since the scan), then prunes `tab_order`. Does not save. Returns the
// number of records; throws as scan_presets when the second scan fails (`doc` is then untouched).
size_t apply_preset_scan(core::App& app, Json& doc, PresetScan scan);

// Scans the root into the live settings: scan_presets, then apply_preset_scan under the lock. Does
// not save. Returns the number of records; throws when the scan fails (the settings are then
// untouched).
size_t rescan_presets(core::App& app, const std::string& onyx_root);

// The translation function for names made outside a request (the language saved for this PC).
Translate app_translate(core::App& app);

}  // namespace tollmark::rip
