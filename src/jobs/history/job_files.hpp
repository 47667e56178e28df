#pragma once
// What deletion, removal and clean-up of jobs share: a job's own PDFs outside the file library,
// the recycle bin, and the tail that frees legacy copies and library objects. Safe from any thread.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/owned_paths.hpp"
#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

// The job's prepared PDFs (output_path, then the entries of split_output_paths; text that is not
// JSON adds none) that lie outside the file library, each once, in that order.
std::vector<std::string> job_pdfs_outside_library(core::App& app, const Json& row);

struct RecycleResult {
  std::vector<std::string> removed;  // as given
  std::vector<std::string> failed;   // as given
};
// Sends existing regular files one by one to the recycle bin, without any dialog. A path that is
// empty or names no regular file is in neither list; a file that cannot be moved is logged
// ("Could not send ... to the recycle bin: ...") and listed in `failed`, and so is an existing
// file outside the folders `guard` admits, which is left where it is.
// The looks at each name go through `files`.
RecycleResult to_recycle_bin(platform::FileSystem& files, const db::OwnedFolders& guard,
                             const std::vector<std::string>& paths);

// Deletes regular files at once (no recycle bin) through `files`; missing paths are passed over.
// Returns the files that stay: those outside the folders `guard` admits, left where they are, and
// those whose removal failed (logged).
std::vector<std::string> delete_files_now(platform::FileSystem& files, const db::OwnedFolders& guard,
                                          const std::vector<std::string>& paths);

// The size of a file in bytes; 0 when it is missing or cannot be read.
int64_t file_size_or_zero(platform::FileSystem& files, const std::string& path);

}  // namespace tollmark::jobs
