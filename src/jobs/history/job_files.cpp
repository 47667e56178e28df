#include "jobs/history/job_files.hpp"

#include <filesystem>
#include <system_error>

#include "core/app.hpp"
#include "db/file_library.hpp"
#include "parts/printer_isi_files.hpp"
#include "platform/file_names.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;

std::vector<std::string> job_pdfs_outside_library(core::App& app, const Json& row) {
  std::vector<std::string> candidates;
  if (auto out = util::get_or(row, "output_path"); out.is_string() && !out.get<std::string>().empty())
    candidates.push_back(out.get<std::string>());
  for (auto& p : parts::json_path_list(util::get_or(row, "split_output_paths"))) candidates.push_back(std::move(p));
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& p : candidates) {
    if (!seen.insert(p).second) continue;
    if (db::library_object_dir(app, p)) continue;
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

// For a path the guard refused: true (and a log line) when it names something, which then stays.
bool left_alone(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(platform::local_path(path), ec))) return false;
  log::warning("Left alone: " + path + " lies outside the program's folders");
  return true;
}

}  // namespace

RecycleResult to_recycle_bin(const db::OwnedFolders& guard, const std::vector<std::string>& paths) {
  RecycleResult result;
  for (const auto& path : paths) {
    if (path.empty()) continue;
    if (!guard.admits(path)) {
      if (left_alone(path)) result.failed.push_back(path);
      continue;
    }
    const fs::path local = platform::local_path(path);
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(local, ec))) continue;
    std::string error;
    if (platform::file_held_open(local))
      error = "the file is open in another program";
    else
      error = platform::move_to_trash(fs::absolute(local, ec));
    if (error.empty()) {
      result.removed.push_back(path);
    } else {
      log::warning("Could not send " + path + " to the recycle bin: " + error);
      result.failed.push_back(path);
    }
  }
  return result;
}

std::vector<std::string> delete_files_now(platform::FileSystem& files, const db::OwnedFolders& guard,
                                          const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const auto& path : paths) {
    if (path.empty()) continue;
    if (!guard.admits(path)) {
      if (left_alone(path)) kept.push_back(path);
      continue;
    }
    const fs::path local = platform::local_path(path);
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(local, ec))) continue;
    if (const auto err = platform::remove_durably(files, local)) {
      log::warning("Could not delete " + err.describe());
      kept.push_back(path);
    }
  }
  return kept;
}

int64_t file_size_or_zero(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(platform::local_path(path), ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

}  // namespace tollmark::jobs
