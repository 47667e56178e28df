/*
 * Finds which library object folders the database still names and removes those that nothing
 * names. job_paths and job_library_refs turn a job row into folders, library_reference_counts adds
 * up the four tables, and the other functions test their candidates against that map. A folder
 * handed out lately may have no record yet, so library_gc notes it as deferred and
 * library_sweep_deferred brings it back as a candidate. library_gc, library_collectable and
 * library_withdraw hold the LibraryLock mutex while they test and act on folders.
 */
#include "db/library_gc.hpp"

#include <cstdio>

#include "core/app.hpp"
#include "db/file_library.hpp"
#include "db/schema.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "util/log.hpp"

namespace tollmark::db {

namespace fs = std::filesystem;

namespace {

// One reference per row of a table's path column; a table that does not exist has none.
void count_table_refs(core::App& app, core::Connection& conn, const char* table, const char* column,
                      std::map<std::string, int64_t>& counts) {
  if (!conn.table_exists(table)) return;
  // Table and column are joined into the SQL as text, so pass fixed names only, as
  // library_reference_counts does.
  auto st = conn.prepare(std::string("SELECT ") + column + " FROM " + table);
  while (st.step())
    if (auto dir = library_object_dir(app, st.get_text(0))) ++counts[*dir];
}

}  // namespace

std::vector<std::string> job_paths(const Json& row) {
  std::vector<std::string> out;
  for (const char* col : JOB_PATH_COLUMNS) {
    std::string v = column_text(row_value(row, col));
    if (!v.empty()) out.push_back(v);
  }
  for (const char* col : JOB_PATH_LIST_COLUMNS) {
    for (const auto& item : json_list(row_value(row, col))) {
      std::string v = column_text(item);
      if (!v.empty()) out.push_back(v);
    }
  }
  return out;
}

// The result is a set, so a row that names one folder in both source_path and a snapshot entry
// adds 1, not 2, to that folder's count.
std::set<std::string> job_library_refs(core::App& app, const Json& row) {
  std::set<std::string> out;
  for (const auto& p : job_paths(row))
    if (auto dir = library_object_dir(app, p)) out.insert(*dir);
  return out;
}

std::map<std::string, int64_t> library_reference_counts(core::App& app, const std::set<std::string>& except_jobs) {
  std::map<std::string, int64_t> counts;
  core::Connection conn = get_db(app);
  auto st = conn.prepare("SELECT id, source_path, output_path, rip_snapshot_paths, split_output_paths FROM jobs");
  while (st.step()) {
    const Json row = st.row_json();
    // Leaving rows out shows what would still be referenced if they named nothing, which is what
    // library_collectable asks.
    if (!except_jobs.empty() && except_jobs.count(column_text(row_value(row, "id")))) continue;
    for (const auto& dir : job_library_refs(app, row)) ++counts[dir];
  }
  count_table_refs(app, conn, "queue_items", "source_path", counts);
  count_table_refs(app, conn, "art_drops", "library_path", counts);
  count_table_refs(app, conn, "designer_sends", "library_path", counts);
  return counts;
}

std::pair<int64_t, int64_t> dir_file_size(platform::FileSystem& files, const fs::path& path) {
  int64_t count = 0, bytes = 0;
  (void)platform::walk_folder(files, path, [&](const platform::WalkEntry& e) {
    if (e.kind != platform::FileKind::file) return true;
    // A file whose size cannot be read adds to neither the count nor the bytes.
    if (const auto size = platform::file_size(files, e.path)) {
      bytes += static_cast<int64_t>(*size);
      ++count;
    }
    return true;
  });
  return {count, bytes};
}

std::pair<int64_t, int64_t> library_gc(core::App& app, const std::optional<std::vector<std::string>>& candidate_dirs,
                                       platform::WriteError* refused) {
  const fs::path root = library_root(app);
  if (!platform::is_folder(app.files(), root)) return {0, 0};
  auto lock = app.service<LibraryLock>();
  // Held from the reading of the references to the last removal, so library_withdraw, which takes
  // the same mutex, cannot act in between.
  std::lock_guard lk(lock->mu);

  std::map<std::string, int64_t> refs;
  try {
    // Without the full map a folder in use would look unreferenced, so a failed read ends the
    // collection before anything is removed.
    refs = library_reference_counts(app);
  } catch (const std::exception& e) {
    log::warning(std::string("library gc: could not read references (") + e.what() + ") -- keeping everything");
    return {0, 0};
  }

  std::vector<std::string> candidates;
  // No list means every object folder, while an empty list means none. Candidates are gathered in
  // full before the first removal, so a listing that fails halfway returns with nothing deleted.
  if (!candidate_dirs) {
    std::vector<platform::FolderEntry> shards, objects;
    if (app.files().list_folder(root, shards)) return {0, 0};
    for (const auto& shard : shards) {
      if (shard.kind != platform::FileKind::folder) continue;
      if (app.files().list_folder(root / shard.name, objects)) return {0, 0};
      for (const auto& obj : objects)
        if (obj.kind == platform::FileKind::folder)
          if (auto dir = library_object_dir(root, (root / shard.name / obj.name).string())) candidates.push_back(*dir);
    }
  } else {
    for (const auto& p : *candidate_dirs)
      if (auto dir = library_object_dir(root, p)) candidates.push_back(*dir);
  }

  int64_t files = 0, freed = 0;
  for (const auto& dir_text : candidates) {
    if (refs.count(dir_text)) continue;
    // No record may name a folder this new yet; removing it now could take the file from a send
    // that is about to name it.
    if (lock->handed_out_lately(dir_text)) {
      lock->note_deferred(dir_text);
      continue;
    }
    const fs::path dir(dir_text);
    if (!platform::is_folder_itself(app.files(), dir)) continue;
    // Measured first, since nothing is left to count after the removal.
    auto [n, bytes] = dir_file_size(app.files(), dir);
    // Synced: room a reply counts as freed stays free after a power cut.
    if (const platform::WriteError err = platform::remove_tree_durably(app.files(), dir)) {
      // Counted as freed only once gone; the next collection tries again.
      log::warning("library gc: could not remove " + dir_text + ": " + err.describe());
      if (refused && !*refused) *refused = err;
      continue;
    }
    files += n;
    freed += bytes;
    // Refused while the shard holds other objects, which is what keeps it: nothing to tell. Not
    // synced: an empty shard folder back after a power cut holds nothing.
    (void)platform::remove_file(app.files(), dir.parent_path());
  }
  if (files != 0) {
    char mb[32];
    // One MB is 1048576 bytes here, so 1572864 freed bytes are logged as 1.5 MB.
    std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(freed) / 1048576.0);
    log::info("library gc: removed " + std::to_string(files) + " unreferenced file(s), " + mb + " MB");
  }
  return {files, freed};
}

// Applies library_gc's tests without deleting. If a job in leaving is the only record naming a
// folder, the folder is reported with its bytes; if a queue item names it too, it is left out.
std::map<std::string, int64_t> library_collectable(core::App& app, const std::set<std::string>& candidates,
                                                   const std::set<std::string>& leaving) {
  std::map<std::string, int64_t> out;
  const fs::path root = library_root(app);
  if (candidates.empty() || !platform::is_folder(app.files(), root)) return out;
  std::map<std::string, int64_t> refs;
  try {
    refs = library_reference_counts(app, leaving);
  } catch (const std::exception&) {
    return out;
  }
  auto lock = app.service<LibraryLock>();
  std::lock_guard lk(lock->mu);
  for (const auto& candidate : candidates) {
    const auto dir = library_object_dir(root, candidate);
    if (!dir || refs.count(*dir) || lock->handed_out_lately(*dir)) continue;
    if (!platform::is_folder_itself(app.files(), *dir)) continue;
    out[*dir] = dir_file_size(app.files(), *dir).second;
  }
  return out;
}

std::pair<int64_t, int64_t> library_sweep_deferred(core::App& app) {
  std::set<std::string> deferred;
  {
    // Taken in a scope of its own, so the mutex is free again before library_gc locks it. Folders
    // that are still too young are noted as deferred again there.
    auto lock = app.service<LibraryLock>();
    std::lock_guard lk(lock->mu);
    deferred = lock->take_deferred();
  }
  if (deferred.empty()) return {0, 0};
  return library_gc(app, std::vector<std::string>(deferred.begin(), deferred.end()));
}

void library_withdraw(core::App& app, const LibraryPut& put) noexcept {
  // Only a folder this put newly made may go: a reused one was there before and can belong to
  // other records.
  if (put.reused || put.hand_out == 0 || !put.write_error.ok()) return;
  try {
    const auto dir = library_object_dir(app, put.path);
    if (!dir) return;
    auto lock = app.service<LibraryLock>();
    std::lock_guard lk(lock->mu);
    if (!lock->last_handed_out_by(*dir, put.hand_out)) return;  // another store holds it now
    // A failed read of the references throws to the catch below, which leaves the folder in place.
    if (library_reference_counts(app).count(*dir)) return;
    if (const platform::WriteError err = platform::remove_tree_durably(app.files(), *dir)) {
      log::warning("library: could not take back " + fs::path(*dir).filename().string() + ": " + err.describe());
      return;
    }
    // Forgotten only once the folder is gone; after a refused removal the early return keeps the
    // entry.
    lock->forget_handed_out(*dir);
    // Refused while the shard holds other objects, which is what keeps it: nothing to tell.
    (void)platform::remove_file(app.files(), fs::path(*dir).parent_path());
  } catch (const std::exception& e) {
    log::warning(std::string("library: could not take back a stored file: ") + e.what());
  }
}

}  // namespace tollmark::db
