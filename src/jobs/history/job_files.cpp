/*
 * Finds the prepared PDFs a job has outside the file library, and takes files off the disk through
 * the recycle bin or for good. Both ways of removal follow one order for each path: the guard
 * decides whether the folder is the program's, a look at the name decides whether a regular file
 * is there, and only then is the file touched. A failure is logged or listed and the loop goes on,
 * so one stubborn file does not stop the rest.
 */
#include "jobs/history/job_files.hpp"

#include <filesystem>
#include <system_error>

#include "core/app.hpp"
#include "db/file_library.hpp"
#include "parts/printer_isi_files.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "platform/recycle_bin.hpp"
#include "platform/system.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;

// Gathers every recorded path first, then drops repeats and library objects. With output_path
// "a.pdf" and split entries "a.pdf", "b.pdf" and "c.pdf", where "b.pdf" is in the library, the
// result is "a.pdf", "c.pdf". Repeats are found by exact text, so two spellings of one path both
// stay.
std::vector<std::string> job_pdfs_outside_library(core::App& app, const Json& row) {
  std::vector<std::string> candidates;
  if (auto out = util::get_or(row, "output_path"); out.is_string() && !out.get<std::string>().empty())
    candidates.push_back(out.get<std::string>());
  for (auto& p : parts::json_path_list(util::get_or(row, "split_output_paths"))) candidates.push_back(std::move(p));
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& p : candidates) {
    // The set takes its own copy, so the path can still be moved into the result below.
    if (!seen.insert(p).second) continue;
    if (db::library_object_dir(app, p)) continue;
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

// For a path the guard refused: true (and a log line) when it names something, which then stays;
// true also when its look failed (a disk or share that errors): never taken for one already gone.
bool left_alone(platform::FileSystem& files, const std::string& path) {
  platform::FileStatus st;
  if (const std::error_code ec = files.link_status(platform::local_path(path), st)) return platform::look_failed(ec);
  log::warning("Left alone: " + path + " lies outside the program's folders");
  return true;
}

// What the name itself (a link not followed) is: a file, something else or nothing, or not known.
enum class Named { file, no_file, unknown };
Named named(platform::FileSystem& files, const fs::path& local) {
  platform::FileStatus st;
  if (const std::error_code ec = files.link_status(local, st)) {
    // Nothing there is an ordinary answer and is not logged; only a look that failed counts as
    // unknown, so that callers keep the path as one that may still exist.
    if (!platform::look_failed(ec)) return Named::no_file;
    log::warning("Could not look at " + local.string() + ": " + ec.message());
    return Named::unknown;
  }
  return st.kind == platform::FileKind::file ? Named::file : Named::no_file;
}

}  // namespace

RecycleResult to_recycle_bin(platform::FileSystem& files, const db::OwnedFolders& guard,
                             const std::vector<std::string>& paths) {
  RecycleResult result;
  for (const auto& path : paths) {
    if (path.empty()) continue;
    // The guard comes before the look at the name, so a refused path never reaches the code that
    // moves files.
    if (!guard.admits(path)) {
      if (left_alone(files, path)) result.failed.push_back(path);
      continue;
    }
    const fs::path local = platform::local_path(path);
    if (const Named n = named(files, local); n != Named::file) {
      if (n == Named::unknown) result.failed.push_back(path);
      continue;
    }
    // Tested before the move, so that a file in use is reported with that reason and no move is
    // tried.
    if (platform::file_held_open(local)) {
      log::warning("Could not send " + path + " to the recycle bin: the file is open in another program");
      result.failed.push_back(path);
    } else if (const platform::WriteError err = platform::move_to_trash(files, local)) {
      log::warning("Could not send " + path + " to the recycle bin: " + err.describe());
      result.failed.push_back(path);
    } else {
      result.removed.push_back(path);
    }
  }
  return result;
}

// Takes the same steps up to the look as to_recycle_bin but reports only what stays. A path absent
// from the result was deleted, was empty or named no regular file, and the caller cannot tell
// which.
std::vector<std::string> delete_files_now(platform::FileSystem& files, const db::OwnedFolders& guard,
                                          const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const auto& path : paths) {
    if (path.empty()) continue;
    if (!guard.admits(path)) {
      if (left_alone(files, path)) kept.push_back(path);
      continue;
    }
    const fs::path local = platform::local_path(path);
    if (const Named n = named(files, local); n != Named::file) {
      if (n == Named::unknown) kept.push_back(path);
      continue;
    }
    if (const auto err = platform::remove_durably(files, local)) {
      log::warning("Could not delete " + err.describe());
      kept.push_back(path);
    }
  }
  return kept;
}

int64_t file_size_or_zero(platform::FileSystem& files, const std::string& path) {
  const auto size = platform::file_size(files, platform::local_path(path));
  // A file that is truly empty also gives 0, so 0 does not prove that the file is missing.
  return size ? static_cast<int64_t>(*size) : 0;
}

}  // namespace tollmark::jobs
