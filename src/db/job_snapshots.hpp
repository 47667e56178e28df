#pragma once
// Job snapshots: the copy of a job's submitted file kept in the file library, and the per-job copies
// that earlier versions kept under ProcessedPDFs (RipSnapshots/<job id>, SourceSnapshots/<job id>
// and root archive copies), which are only measured and deleted now. Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}
namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::db {

// Stores the submitted file in the library; returns its library path, the file's own path when
// the library could not store it, or "" when the path is empty or not a regular file.
std::string copy_source_snapshot(core::App& app, const std::string& job_id, const std::string& path,
                                 const std::string& display_name);
// Copies of what went to the RIP are no longer made: always a new empty list.
Json copy_rip_snapshots(const std::string& job_id, const Json& split_results);

struct JobSnapshotPaths {
  std::filesystem::path rip_dir;
  std::filesystem::path source_dir;
  std::optional<std::filesystem::path> root_archive;  // source_path when it lies directly in ProcessedPDFs
};
JobSnapshotPaths job_snapshot_paths(core::App& app, const std::string& job_id, const std::string& source_path);

// Deletes a job's old snapshot folders and its root archive copy (unless another job row still
// names that copy). Returns (files, bytes freed). Never throws for file-system errors.
std::pair<int64_t, int64_t> reclaim_legacy_job_snapshots(core::App& app, const std::string& job_id,
                                                         const std::string& source_path);

// Shows the item selected in the file manager. Throws std::filesystem::filesystem_error
// (no such file) when the path is empty or nothing exists there, or when Explorer cannot start.
void reveal_file_in_file_manager(platform::FileSystem& files, const std::string& path);

}  // namespace tollmark::db
