#pragma once
// The printer-folder index: ripped files found in a part's printer folder that no job of ours
// owns are kept as adopted jobs (one `jobs` row with adopted = 1 per file), so the job lists and
// the print log know them. A run adds new files, rewrites changed ones, leaves unchanged ones
// unopened and marks the rows of files that have gone as removed.
//
// Safe from any thread; each run opens its own connections. Database errors pass on.
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "db/isi_ownership.hpp"
#include "rip/publish/pipeline_constants.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}
namespace tollmark::core {
class Connection;
}

namespace tollmark::rip {

// Size and modification time of a file.
struct FileStat {
  double mtime = 0;
  int64_t size = 0;
};


// Creates (no `existing_id`) or rewrites one adopted row from a file and its header record;
// returns the row id. On the caller's connection nothing is committed.
std::string db_upsert_adopted_job(core::App& app, const Json& folder, const std::string& path, const FileStat& st,
                                  const Json& header, const std::string& existing_id = "",
                                  core::Connection* conn = nullptr);

// One index run over a configured folder record ({id, name, path, role, category}); returns the
// folder-index result. `progress(done, total)` after each file.
Json index_printer_folder(core::App& app, const Json& folder,
                          const std::function<void(int, int)>& progress = nullptr,
                          int max_files = ADOPT_SCAN_MAX_FILES);

// Makes the folder routes use the index and the pending-publish summary of this folder.
void install_publish_hooks(core::App& app);

}  // namespace tollmark::rip
