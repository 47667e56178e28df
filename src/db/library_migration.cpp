/*
 * Moves the files that job rows name under ProcessedPDFs into the file library and points the rows
 * at the new paths. migrate_to_library walks the jobs table and hands each row to
 * migrate_row_to_library, with one map of moved paths shared by the whole run. The order protects
 * the files: store, commit the row, and delete old files only after the last row, when a fresh
 * read of the table shows which paths are still named. The flag library_migrated is set last, so a
 * run that fails as a whole starts again next time.
 */
#include "db/library_migration.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "core/app.hpp"
#include "db/file_library.hpp"
#include "db/library_gc.hpp"
#include "db/schema.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "util/log.hpp"

namespace tollmark::db {

namespace fs = std::filesystem;

namespace {

std::string mb(int64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

// Removes an empty snapshot folder; one that stays is only untidy, and is tried again next start.
void remove_empty_folder(platform::FileSystem& files, const fs::path& dir) {
  const platform::WriteError err = platform::remove_file(files, dir);
  if (err) log::warning("library migration: could not remove the empty folder " + dir.string() + ": " + err.describe());
}

// True when `dir` is a folder that holds nothing; false also when it cannot be listed.
bool is_empty_folder(platform::FileSystem& files, const fs::path& dir) {
  std::vector<platform::FolderEntry> entries;
  return !files.list_folder(dir, entries) && entries.empty();
}

// Removes the empty folders below `dir` (deepest first); true when `dir` itself is empty then.
bool remove_empty_tree(platform::FileSystem& files, const fs::path& dir) {
  // Works from the bottom up: with job1/a/b all empty, b goes, then a, and the caller removes
  // job1. One file at any depth keeps every folder above it.
  std::vector<platform::FolderEntry> entries;
  (void)files.list_folder(dir, entries);  // what cannot be listed is left as it is
  for (const auto& e : entries)
    if (e.kind == platform::FileKind::folder && remove_empty_tree(files, dir / e.name)) remove_empty_folder(files, dir / e.name);
  // Listed again, because entries still holds the subfolders removed above.
  return is_empty_folder(files, dir);
}

}  // namespace

bool migration_path_under_processed(core::App& app, const std::string& path) {
  if (path.empty()) return false;
  const std::string p = platform::normalize_path(path);
  const std::string root = platform::normalize_path((app.paths.base_dir / "ProcessedPDFs").string());
  // With the root /b/ProcessedPDFs, the path /b/ProcessedPDFs/a.pdf passes.
  // /b/ProcessedPDFs2/a.pdf fails, since the character after the root is 2 and not a slash, and
  // the root folder itself fails on length.
  return p.size() > root.size() + 1 && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/';
}

RowMigration migrate_row_to_library(core::App& app, core::Connection& conn, const Json& row,
                                    std::map<std::string, std::string>& moved_map) {
  RowMigration r;
  std::vector<std::pair<std::string, std::pair<Json, std::string>>> updates;  // column -> (old value, new value)
  std::vector<std::string> row_old_files;

  // Answers the path the row should hold from now on. Whatever is not moved comes back unchanged,
  // so comparing the answer with the old text tells whether the column needs an update.
  auto relocate = [&](const std::string& path) -> std::string {
    if (path.empty() || library_object_dir(app, path)) return path;
    // A file named by several rows is stored and counted once; later rows get its library path
    // from the map.
    if (auto it = moved_map.find(path); it != moved_map.end()) return it->second;
    if (!migration_path_under_processed(app, path) || !platform::is_file(app.files(), path)) return path;
    auto put = library_put_ex(app, path, fs::path(path).filename().string());
    if (put.path.empty() || put.path == path) return path;
    moved_map[path] = put.path;
    ++r.moved;
    row_old_files.push_back(path);
    if (put.reused) {
      if (const auto size = platform::file_size(app.files(), path)) r.deduped += static_cast<int64_t>(*size);
    }
    return put.path;
  };

  for (const char* col : JOB_PATH_COLUMNS) {
    Json old = row_value(row, col);
    std::string old_text = column_text(old);
    std::string now = relocate(old_text);
    if (now != old_text) updates.push_back({col, {old, now}});
  }
  for (const char* col : JOB_PATH_LIST_COLUMNS) {
    Json old = row_value(row, col);
    Json list = json_list(old);
    if (list.empty()) continue;
    // Entries that do not move are copied over, so the list keeps its length and order and is
    // written back whole.
    Json moved = Json::array();
    for (const auto& item : list) moved.push_back(relocate(column_text(item)));
    if (moved != list) updates.push_back({col, {old, util::py_dumps(moved)}});
  }
  if (updates.empty()) return r;

  const std::string id = column_text(row_value(row, "id"));
  {
    // The files are already stored in the library here, so if the update fails the row goes on
    // naming its old paths, which still exist.
    core::Transaction tx(conn);
    for (const auto& [col, vals] : updates) {
      // Only where the row still holds what was read: a job changed meanwhile keeps its new value,
      // and its old file stays because the row still names it.
      conn.execute("UPDATE jobs SET " + std::string(col) + " = ? WHERE id = ? AND " + col + " IS ?",
                   {vals.second, id, core::Value(vals.first)});
    }
    tx.commit();
  }
  // Filled in only after the commit: when the update throws, none of this row's old files reach
  // the removal pass.
  r.old_files = std::move(row_old_files);
  return r;
}

void prune_empty_snapshot_dirs(core::App& app) {
  for (const char* name : {"RipSnapshots", "SourceSnapshots"}) {
    const fs::path dir = app.paths.base_dir / "ProcessedPDFs" / name;
    if (!platform::is_folder_itself(app.files(), dir)) continue;
    std::vector<platform::FolderEntry> listed;
    (void)app.files().list_folder(dir, listed);  // what cannot be listed is left as it is
    std::vector<fs::path> entries;
    for (const auto& e : listed)
      if (e.kind == platform::FileKind::folder) entries.push_back(dir / e.name);
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries)
      if (remove_empty_tree(app.files(), e)) remove_empty_folder(app.files(), e);
    // Tested last, since removing the job folders above may have emptied this one.
    if (is_empty_folder(app.files(), dir)) remove_empty_folder(app.files(), dir);
  }
}

void migrate_to_library(core::App& app) {
  if (app.settings.get_bool("library_migrated")) {
    log::info("library migration: already done, skipping");
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  core::OpenOptions o;
  o.busy_timeout_ms = LIBRARY_MIGRATION_BUSY_MS;
  core::Connection conn = app.db.open(o);
  int64_t rows_seen = 0, files_moved = 0, bytes_deduped = 0;
  try {
    std::vector<Json> rows =
        conn.query("SELECT id, source_path, output_path, rip_snapshot_paths, split_output_paths FROM jobs");
    log::info("library migration: " + std::to_string(rows.size()) + " job row(s) to check");
    std::map<std::string, std::string> moved_map;
    std::vector<std::string> old_files;
    for (const auto& row : rows) {
      ++rows_seen;
      // One failing row is logged and the others go on. The table still names its old paths, which
      // keeps those files out of the removal below.
      try {
        auto r = migrate_row_to_library(app, conn, row, moved_map);
        files_moved += r.moved;
        bytes_deduped += r.deduped;
        old_files.insert(old_files.end(), r.old_files.begin(), r.old_files.end());
      } catch (const std::exception& e) {
        log::warning("library migration: row " + column_text(row_value(row, "id")) + " failed: " + e.what());
      }
      if (rows_seen % LIBRARY_MIGRATION_PROGRESS_ROWS == 0)
        log::info("library migration: " + std::to_string(rows_seen) + "/" + std::to_string(rows.size()) + " rows, " +
                  std::to_string(files_moved) + " files moved");
    }
    // Old files go only after the run, and never one that a row still names (a failed row, a row
    // changed meanwhile).
    std::set<std::string> still_named;
    // Read again rather than taken from rows, which holds the paths from before the moves and
    // would keep every old file.
    auto st = conn.prepare("SELECT source_path, output_path, rip_snapshot_paths, split_output_paths FROM jobs");
    while (st.step())
      for (const auto& p : job_paths(st.row_json())) still_named.insert(p);
    std::set<std::string> done;
    for (const auto& f : old_files) {
      if (still_named.count(f) || !done.insert(f).second) continue;
      // The old file stays where it was: only room is lost, and no row names it any more.
      const platform::WriteError err = platform::remove_file(app.files(), f);
      if (err) log::warning("library migration: could not remove " + f + ": " + err.describe());
    }
    prune_empty_snapshot_dirs(app);
  } catch (const std::exception& e) {
    // The flag stays unset on this way out. The next run leaves rows already moved as they are,
    // because relocate returns library paths unchanged.
    log::error(std::string("library migration failed -- will retry next start: ") + e.what());
    return;
  }
  // The statement st went out of scope with the try block, so it no longer uses the connection
  // being closed.
  conn.close();
  app.settings.set("library_migrated", true);
  const platform::WriteError err = app.settings.save();
  if (err) log::warning("library migration: could not persist the flag: " + err.describe());
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char s[32];
  std::snprintf(s, sizeof s, "%.1f", secs);
  log::info(std::string("library migration: done in ") + s + "s -- " + std::to_string(rows_seen) + " rows, " +
            std::to_string(files_moved) + " files moved, " + mb(bytes_deduped) + " MB deduplicated");
}

}  // namespace tollmark::db
