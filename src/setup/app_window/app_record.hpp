#pragma once
// What the program knows of the app window's private browser profile: its own small app record
// ("quarvel-app.json": origin, app id, time of writing), the apps installed in the profile, their
// start URLs as the browser's web-app database keeps them, and whether a browser holds the profile.
// Nothing here starts a browser or changes the browser's files; nothing is cached. Safe from any
// thread (the record is replaced atomically).
#include <filesystem>
#include <system_error>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::setup {

namespace fs = std::filesystem;
using tollmark::Json;

constexpr const char* APP_RECORD_NAME = "quarvel-app.json";
// The web-app database's log files are read in blocks of this size, and one entry may span at most
// this many bytes beyond its block, so memory stays the same however large the files grow.
constexpr size_t START_URL_SCAN_BLOCK_BYTES = 1 << 20;
constexpr size_t START_URL_MAX_ENTRY_BYTES = 1 << 20;

// The record (an object with at least a truthy "origin" and an app id in "app_id"), or none when it
// is missing, unreadable or invalid.
std::optional<Json> read_app_record(platform::FileSystem& files, const fs::path& profile);
// Writes {origin, app_id, installed_at} atomically and returns it; throws std::runtime_error when
// the file cannot be written.
Json write_app_record(platform::FileSystem& files, const fs::path& profile, const std::string& origin, const std::string& app_id);

// Ids of the apps installed in the profile (its folders under Default/Web Applications/Manifest
// Resources named like an app id); empty when the folder cannot be listed.
std::set<std::string> installed_app_ids(platform::FileSystem& files, const fs::path& profile);
// (app id, start URL) of every web-app entry in Default/Sync Data/LevelDB/*.log, in file order (by
// name, case folded) and order of appearance; malformed entries are skipped, unreadable files
// skipped with a warning.
std::vector<std::pair<std::string, std::string>> web_app_start_urls(platform::FileSystem& files, const fs::path& profile);
// The entries of one log, read from `in` in blocks of `block_bytes`, appended to `out`; the error
// of a read (the entries before it were appended).
std::error_code scan_web_app_log(platform::ReadableFile& in, size_t block_bytes,
                                 std::vector<std::pair<std::string, std::string>>& out);
// The one installed app whose start URL has `origin` (default ports compared as absent); none when
// there is none or several. Throws std::invalid_argument when a start URL has an invalid port.
std::optional<std::string> app_id_from_database(platform::FileSystem& files, const fs::path& profile,
                                                const std::string& origin);
// Origins of the installed apps whose start URL is on this PC's loopback address.
std::set<std::string> loopback_app_origins(platform::FileSystem& files, const fs::path& profile);
// True while a running browser holds the profile.
bool profile_in_use(const fs::path& profile);

}  // namespace tollmark::setup
