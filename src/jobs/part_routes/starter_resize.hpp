#pragma once
// Starter-file resize: once per printer folder, at a process start, every starter file (a copy of
// a seed file, identical to it) whose height no longer matches the part's seed choice is replaced
// by the chosen seed file, which takes over the old file's modification time (so its place in the
// printer's list stays) and its adopted job row. A `db_meta` marker per folder records that the
// folder is done; a folder that is offline, holds no readable part file yet, or fails is tried
// again at the next start.
// Runs on the StarterResize worker; no lock (short database connections of its own).
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

inline constexpr const char* STARTER_RESIZE_KEY = "starter_resize_2.0.2:";

struct StarterReplacement {
  std::string old_name;
  std::string new_name;
};

// The folder's marker key: the prefix and the trimmed, normalised, lower-cased folder path.
std::string starter_resize_key(const std::string& folder);

// One folder: (done, replacements made). Not done when the folder is not ready, holds no readable
// part file, cannot be listed or a file operation failed.
std::pair<bool, std::vector<StarterReplacement>> resize_starter_files(core::App& app, const std::string& category,
                                                                      const std::string& folder);

// Moves the adopted row of a replaced starter file over to its replacement (or marks it removed
// when the replacement has its own row).
void repoint_adopted_starter(core::App& app, const std::string& category, const std::string& old_path,
                             const std::string& new_path);

// Every part's folder once: {parts: parts with a replacement this run, pending: parts to retry}.
Json resize_starter_files_once(core::App& app);

}  // namespace tollmark::jobs
