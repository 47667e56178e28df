#pragma once
// Earlier installs of the program: whether a folder holds one (a usable tollmark_config.json) and
// its summary for the operator (presets, art folders, jobs, archive size, uninstaller), and the
// search for such folders on this PC. Everything here only reads; an earlier install's job
// database is opened read-only.
#include <filesystem>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

constexpr const char* UNINSTALLER_NAME = "unins000.exe";

// The settings object of an earlier install's settings file when it is usable (a JSON object that
// names a RIP folder, an art folder or an art source), else nullopt. Never throws.
std::optional<Json> load_candidate_config(platform::FileSystem& files, const std::filesystem::path& path);

// The candidate record of a folder, or nullopt when it is no earlier install or is this program's
// own folder. Fields: path, onyx_root, art_folder_count, preset_count, friendly_preset_count,
// job_count, newest_job_date, db_size_mb, has_pdfs, pdfs_mb, has_uninstaller, uninstaller_path.
std::optional<Json> summarize_import_candidate(const core::App& app, const std::string& path);

// The read-only URI of a database file ("file:...?mode=ro", with ?, # and % escaped).
std::string read_only_db_uri(const std::filesystem::path& path);

// The folders where earlier installs were put, then QUARVEL_IMPORT_SCAN_DIRS (";"-separated).
std::vector<std::string> import_known_scan_dirs();
// The install folder a process's executable path or command line points at, or empty text (an
// executable is looked at through `files`).
std::string import_folder_from_process_ref(platform::FileSystem& files, const std::string& ref);
// Folders of running processes that look like an instance of the program (through `wmic`).
std::vector<std::string> import_scan_running_processes(platform::FileSystem& files);

// Candidate records of the known folders and the running processes' folders, each folder once.
Json find_previous_installs(const core::App& app);

}  // namespace tollmark::setup
