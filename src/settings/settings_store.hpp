#pragma once
// The settings file on disk: reading it (leniently), writing it and its mirror, setting a damaged
// file aside. The load at start-up that restores from the mirror is in app/settings_load.hpp.
//
// The file is the document as Python's json.dumps(indent=2) writes it: two blanks per level, ": "
// and "," separators, every non-ASCII character as a \u escape, members in document order, CR LF
// line breaks and no line break after the closing brace; NaN and infinite numbers are left out.
// It is written to "<name>.<pid>.tmp" beside the target, synced, renamed over the target (up to
// CONFIG_REPLACE_TRIES attempts), then the same text goes to the mirror "<name>.bak". Both files,
// and every set-aside copy, have mode 0600.
//
// Safe from any thread; writes are serialised by the caller (Settings::save holds its lock).
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_system.hpp"
#include "platform/write_error.hpp"
#include "util/json.hpp"

namespace tollmark::settings {

constexpr int CONFIG_REPLACE_TRIES = 12;   // attempts to move a written file into place
constexpr int CONFIG_READ_TRIES = 5;       // attempts to read a file that is locked (permission error)
constexpr double CONFIG_READ_RETRY_STEP_S = 0.2;  // wait after attempt k: k times this
constexpr int CONFIG_FILE_MODE = 0600;

std::filesystem::path config_backup_path(const std::filesystem::path& path);

// The text of the file for `doc`. A document holding NaN or infinite numbers is written without
// them (logged at ERROR); the document itself is not changed.
std::string config_json(const Json& doc);

// Writes `doc` to `path` and then to its mirror. Returns no error on success, else the error of the
// settings file's write (nothing of the mirror was touched then). When `blocked`, logs the
// refusal, touches nothing and returns EPERM for `path`. A failed mirror write is only logged.
platform::WriteError write_config_file(platform::FileSystem& files, const Json& doc, const std::filesystem::path& path, bool blocked);

// The outcome of reading one settings file.
struct ConfigRead {
  enum class Status { ok, not_found, permission, fs_error, damaged };
  Status status = Status::ok;
  Json value;          // the stored object when ok
  std::string error;   // the error text otherwise
  bool ok() const { return status == Status::ok; }
};

// Reads one settings file through `files`: bytes (permission errors retried, waits of 0.2, 0.4, 0.6, 0.8 s), UTF-8
// with an optional byte-order mark (else Windows-1252), lenient JSON, which must be an object.
ConfigRead read_config_file(platform::FileSystem& files, const std::filesystem::path& path);

// Renames a damaged file to "<path>.<label>-<%Y%m%d-%H%M%S>" (then "-2", "-3" ... when taken), or
// copies it there when the rename fails, through `files` (the App's). Returns the new path, or
// nullopt (logged) when neither worked.
std::optional<std::filesystem::path> set_aside(platform::FileSystem& files, const std::filesystem::path& path,
                                               const std::string& label = "corrupt");

}  // namespace tollmark::settings
