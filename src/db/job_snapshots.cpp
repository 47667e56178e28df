/*
 * Puts submitted files into the file library, clears old per-job copies from under ProcessedPDFs
 * and shows files in the file manager. For the clearing, job_snapshot_paths only works out where
 * copies would lie; reclaim_legacy_job_snapshots then checks each place before deleting. A copy
 * lying directly in ProcessedPDFs is also looked up in the other job rows first, because jobs can
 * share it. What could not be removed is logged and left out of the returned totals.
 */
#include "db/job_snapshots.hpp"

#include "core/app.hpp"
#include "db/file_library.hpp"
#include "db/library_gc.hpp"
#include "db/schema.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::db {

namespace fs = std::filesystem;

std::string copy_source_snapshot(core::App& app, const std::string& /*job_id*/, const std::string& path,
                                 const std::string& display_name) {
  if (path.empty() || !platform::is_file(app.files(), path)) return "";
  return library_put(app, path, display_name);
}

Json copy_rip_snapshots(const std::string& /*job_id*/, const Json& /*split_results*/) { return Json::array(); }

// Builds names only and does not check that anything exists. The job id is joined in unchecked, so
// code that deletes must test it with is_folder_name first.
JobSnapshotPaths job_snapshot_paths(core::App& app, const std::string& job_id, const std::string& source_path) {
  const fs::path processed = app.paths.base_dir / "ProcessedPDFs";
  JobSnapshotPaths out{processed / "RipSnapshots" / job_id, processed / "SourceSnapshots" / job_id, std::nullopt};
  if (!source_path.empty()) {
    std::string parent = platform::normalize_path(source_path);
    // Searching for "/" alone relies on normalize_path returning forward slashes.
    auto slash = parent.rfind('/');
    parent = slash == std::string::npos ? "" : parent.substr(0, slash);
    // Only a direct child qualifies: ProcessedPDFs/Card.pdf does,
    // ProcessedPDFs/SourceSnapshots/7/Card.pdf does not.
    if (util::iequals(parent, platform::normalize_path(processed.string()))) out.root_archive = fs::path(source_path);
  }
  return out;
}

namespace {

bool other_row_names(core::App& app, const std::string& job_id, const std::string& path) {
  core::Connection conn = get_db(app);
  // A broad first pass: the list columns are searched for the bare file name, so "Card.pdf" also
  // brings up a row that lists "MyCard.pdf". The loop below decides by comparing whole normalized
  // paths without regard to case.
  auto st = conn.prepare(
      "SELECT source_path, output_path, rip_snapshot_paths, split_output_paths FROM jobs WHERE id != ? AND "
      "(source_path = ? COLLATE NOCASE OR output_path = ? COLLATE NOCASE OR rip_snapshot_paths LIKE ? OR "
      "split_output_paths LIKE ?)");
  std::string file = fs::path(path).filename().string();
  st.bind_all({job_id, path, path, "%" + file + "%", "%" + file + "%"});
  const std::string key = util::to_lower(platform::normalize_path(path));
  while (st.step())
    for (const auto& p : job_paths(st.row_json()))
      if (util::to_lower(platform::normalize_path(p)) == key) return true;
  return false;
}

// True when the id can name a folder of its own: one path component, not "." or "..".
bool is_folder_name(const std::string& id) {
  // An empty id would name the shared parent folder and ".." would name ProcessedPDFs itself. The
  // explicit length 3 keeps the NUL character in the set; without it the string would end before
  // it.
  return !id.empty() && id != "." && id != ".." && id.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

std::pair<int64_t, int64_t> reclaim_legacy_job_snapshots(core::App& app, const std::string& job_id,
                                                         const std::string& source_path) {
  auto where = job_snapshot_paths(app, job_id, source_path);
  int64_t files = 0, freed = 0;
  for (const auto& dir : {where.rip_dir, where.source_dir}) {
    if (!is_folder_name(job_id) || !platform::is_folder_itself(app.files(), dir)) continue;
    // Measured before the removal, since nothing is left to measure afterwards.
    auto [n, bytes] = dir_file_size(app.files(), dir);
    // Counted only once gone, and synced: the room told as freed stays free after a power cut. A
    // folder that stays only takes room (no row names it now).
    if (const platform::WriteError err = platform::remove_tree_durably(app.files(), dir)) {
      log::warning("Could not remove the snapshot folder " + dir.string() + ": " + err.describe());
      continue;
    }
    files += n;
    freed += bytes;
  }
  if (where.root_archive) {
    const fs::path p = platform::local_path(where.root_archive->string());
    platform::FileStatus st;
    // Anything but a plain file, or a status that cannot be read, is left alone without a log
    // line.
    if (!app.files().link_status(p, st) && st.kind == platform::FileKind::file) {
      bool shared = false;
      try {
        shared = other_row_names(app, job_id, source_path);
      } catch (const std::exception& e) {
        shared = true;  // when in doubt, keep the file
        log::warning("Could not remove root archive copy " + p.string() + ": " + e.what());
      }
      if (!shared) {
        // The size is needed for the freed total. If it cannot be read, the error is carried into
        // err and the file is not deleted.
        const std::error_code ec = platform::file_status(app.files(), p, st);
        const uint64_t size = ec ? 0 : st.size;
        const platform::WriteError err = ec ? platform::write_error(ec, p) : platform::remove_durably(app.files(), p);
        if (err) {
          log::warning("Could not remove root archive copy " + p.string() + ": " + err.describe());
        } else {
          freed += static_cast<int64_t>(size);
          ++files;
        }
      }
    }
  }
  return {files, freed};
}

void reveal_file_in_file_manager(platform::FileSystem& files, const std::string& path) {
  if (path.empty())
    throw fs::filesystem_error("no path to show", std::make_error_code(std::errc::no_such_file_or_directory));
  const std::string shown = platform::normalize_path(path);
  const fs::path p = platform::local_path(shown);
  // Checked first so that a missing file and a file manager that will not start give the caller
  // different errors.
  if (!platform::exists(files, p))
    throw fs::filesystem_error("nothing to show", p, std::make_error_code(std::errc::no_such_file_or_directory));
  if (!platform::reveal_in_file_manager(shown))
    throw fs::filesystem_error("Explorer could not be started", p, std::make_error_code(std::errc::no_such_process));
}

}  // namespace tollmark::db
