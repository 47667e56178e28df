#pragma once
// Per-file print settings and notes of art files, one row per (folder, part, file name) in the job
// database, and the fixed list of print modes. Rows written before folders were part of the key
// (folder '') answer for every folder without a row of its own until a real folder writes one.
// A value is written only for a file that is there, in the art folder the request names, of a
// bounded size, and counts against the caller's share of the disk (web/stored_share.hpp).
// Each call opens its own connection; safe from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/connection.hpp"
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

constexpr size_t FILE_NOTE_MAX_BYTES = 16384;      // one file's note
constexpr size_t FILE_SETTINGS_MAX_BYTES = 16384;  // one file's settings, as their JSON text
constexpr size_t FILE_NAME_MAX_BYTES = 255;        // the longest name a file of a folder may have

// The two per-file tables; their names and value columns are fixed here, never taken from a request.
enum class FileTable { settings, notes };

// The stored value of the exact key, else (for a non-empty folder) of the legacy row; nullopt when
// neither exists. `folder` is already normalised (normalize_file_folder).
std::optional<std::string> file_row(core::Connection& conn, FileTable table, const std::string& folder,
                                    const std::string& part_name, const std::string& filename);
// Insert-or-replace of the exact key; a non-empty folder also drops the legacy row. The caller
// commits.
void file_row_write(core::Connection& conn, FileTable table, const std::string& folder, const std::string& part_name,
                    const std::string& filename, const std::string& value);
// Deletes the key's row (and a non-empty folder's legacy row); the rows deleted. The caller commits.
int64_t file_row_delete(core::Connection& conn, FileTable table, const std::string& folder, const std::string& part_name,
                        const std::string& filename);

void register_file_settings_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
