#pragma once
// The one-off move of old job files (archive copies, processed PDFs, split outputs and snapshot
// copies under ProcessedPDFs) into the file library. Runs once per installation on the thread
// LibraryMigration; the setting `library_migrated` records that it has run.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/connection.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::db {

constexpr int LIBRARY_MIGRATION_BUSY_MS = 30000;  // the run's connection waits this long for a lock
constexpr int LIBRARY_MIGRATION_PROGRESS_ROWS = 50;

// The whole run (thread body). Returns normally after logging on failure.
void migrate_to_library(core::App& app);

struct RowMigration {
  int64_t moved = 0;
  int64_t deduped = 0;                 // bytes of moved files whose content was already stored
  std::vector<std::string> old_files;  // old paths moved out of this row's committed columns
};

// Moves one row's files (`row` holds id and the four path columns) and updates the columns that
// still hold the value read. Old files are not deleted here. `moved_map` maps old path -> library path
// for the whole run.
RowMigration migrate_row_to_library(core::App& app, core::Connection& conn, const Json& row,
                                    std::map<std::string, std::string>& moved_map);

// True when the path lies below BASE_DIR/ProcessedPDFs (text comparison after normalising).
bool migration_path_under_processed(core::App& app, const std::string& path);

// Removes the emptied per-job folders of RipSnapshots and SourceSnapshots, and those folders when empty.
void prune_empty_snapshot_dirs(core::App& app);

}  // namespace tollmark::db
