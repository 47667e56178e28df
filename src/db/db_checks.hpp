#pragma once
// The start-up integrity check of the job database and its pre-migration backups.
//
// Before init_db touches the file it is tested read-only with SQLite's quick check. A damaged file
// goes to the repair (db/recovery.hpp); a file that stays locked stops the start with
// DatabaseInUseError; a healthy file gets a fresh backup (SQLite's online backup) beside it, and the
// older backups are rotated to dated names and pruned. Runs on the caller's thread; no state.
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_system.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::db {

namespace fs = std::filesystem;

constexpr int DB_CHECK_TRIES = 4;          // tries of the quick check before the file counts as in use
constexpr int DB_BUSY_MS = 5000;           // busy timeout of the check's connections
constexpr size_t DB_DATED_BACKUPS_KEPT = 2;  // newest dated backups that always survive pruning
constexpr int DB_QUICK_CHECK_PROBLEMS = 5;   // problems quoted in a damage text
constexpr int DB_ASIDE_NAMES_TRIED = 100;    // names of one second tried for a damaged file kept aside

// The job database cannot be used (stays locked, cannot be opened, or is damaged and cannot be
// moved aside). Its message is meant for the operator.
class DatabaseInUseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the quick check waits between tries (tests replace the sleep).
struct CheckPolicy {
  std::function<void(double seconds)> sleep;  // empty: really sleep
  int busy_ms = DB_BUSY_MS;                   // busy timeout of each try
};

// path + "-wal" and path + "-shm".
std::vector<fs::path> db_sidecars(const fs::path& path);

// nullopt when the file is healthy; the damage text (possibly empty) when it is damaged. Throws
// DatabaseInUseError after DB_CHECK_TRIES tries that could not run (locked, cannot open, ...).
std::optional<std::string> db_quick_check(const core::App& app, const fs::path& path, const CheckPolicy& policy = {});

// Moves an existing "<db>.premigration.bak" to "<db>.premigration-<mtime stamp>[-n].bak", prunes the
// dated backups (the newest two and the largest stay) and returns the current backup's path (no file
// there now). Throws platform::WriteFailed when the move fails; a backup that cannot be pruned is
// logged and kept. Moves and removes through the App's file system.
fs::path db_rotate_backups(core::App& app, const fs::path& path);

// The dated backups of `path`, newest first by modification time.
std::vector<fs::path> db_dated_backups(platform::FileSystem& files, const fs::path& path);

// The current backup, else the newest dated one, that exists and passes the quick check.
std::optional<fs::path> db_newest_backup(const core::App& app, const fs::path& path, const CheckPolicy& policy = {});

// The damage text when the file holds no job table (it is empty, say) while the newest healthy
// backup holds jobs: they were lost, not never made. nullopt otherwise.
std::optional<std::string> db_jobs_lost(const core::App& app, const fs::path& path, const CheckPolicy& policy = {});

// The damage text when the file holds the job table but lacks another table of our own that the
// newest healthy backup holds rows of (a table dropped or lost since): its rows were lost, not never
// made. nullopt otherwise.
std::optional<std::string> db_table_lost(const core::App& app, const fs::path& path, const CheckPolicy& policy = {});

// Copies the database at `src` into `dst` with SQLite's online backup, both opened on the App's
// file layer. Throws DbError.
void db_online_backup(const core::App& app, const fs::path& src, const fs::path& dst);

// The whole start-up step on the App's database: absent -> nothing; healthy -> backup rotated and
// written (a failure is a warning); damaged, or its jobs or another table lost (db_jobs_lost,
// db_table_lost) -> repaired
// (db_recover). Throws DatabaseInUseError.
void pre_migration_safety_checks(core::App& app, const CheckPolicy& policy = {});

}  // namespace tollmark::db
