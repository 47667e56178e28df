#pragma once
// The folder test: does in one folder what publishing does (reach, list, write 1 MiB and time it,
// compare clocks, replace atomically, set a time and read it back, and for printer folders find
// the part file) and reports every step. The steps run on a "FolderCheck" worker; the caller waits
// at most the deadline (20 s) and gets the steps done so far plus a "timed_out" step. The outcome
// is reported to the folder probe. Safe from any thread.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::net {

using tollmark::Json;

constexpr size_t FOLDER_CHECK_BYTES = 1048576;   // size of the test file
constexpr double FOLDER_CHECK_TIMEOUT_S = 20.0;  // how long a caller waits for one test
constexpr double CLOCK_SKEW_NOTE_S = 120.0;      // larger clock offsets are described in the clock step
constexpr double STAMP_TOLERANCE_S = 2.0;        // shares that keep times to the even second pass

struct FolderCheckOptions {
  double timeout_s = FOLDER_CHECK_TIMEOUT_S;
  // Called before each step with its key (tests make a share hang here).
  std::function<void(const std::string& step)> before_step;
};

// Runs one test of `path` (as configured). Returns the result record:
// {path, remote, host, ok, steps[{key, ok, ms, detail, [code, message]}], clock_offset_s,
//  throughput_mbps, part, checked_at}.
Json run_folder_check(core::App& app, const std::string& path, bool want_part, const FolderCheckOptions& options = {});

// "the clock on <target> is about 2 minutes behind this PC" and the like.
std::string clock_skew_phrase(double offset_s, const std::string& target);

// The part file of a folder (the one named after the folder, else the first .KSJ of its listing):
// {height_in, length_mm, max_diameter_mm, circumference_in, file}, or
// {height_in: null, file, unreadable: true} (with folder_unreadable: true and no file when the
// folder's files could not be listed); null when there is none. Read through `files`.
Json find_ksj_in_folder(platform::FileSystem& files, const std::string& folder);

// The part file of a part folder: "<folder name>.KSJ" when that is a regular file, else the first
// regular file of the folder's listing (unsorted) whose extension upper-cased is ".KSJ"; nullopt
// for none. `ec` tells a folder that could not be listed. Looked at through `files`.
std::optional<std::filesystem::path> find_part_file(platform::FileSystem& files, const std::filesystem::path& folder,
                                                    std::error_code& ec);

// The one reader of part files (.KSJ). Only the first line counts (it ends at LF, CR or CR LF; bytes
// that are not UTF-8 become U+FFFD): "KSJ,<part>,<offset>,<length mm>,<max diameter mm>[,<angle>]".
// Returns {part_number, fixture_offset_mm, length_mm, max_diameter_mm, angle_deg, height_in,
// circumference_in}; null when the file cannot be read through `files` (the App's), the line runs
// past 64 KiB or is malformed. Never throws.
Json parse_ksj(platform::FileSystem& files, const std::string& path);

// Last test result per configured folder id (with "name" added), for the folder report.
class FolderCheckCache {
 public:
  explicit FolderCheckCache(core::App&) {}
  void store(const std::string& id, Json result);
  std::vector<std::pair<std::string, Json>> copy() const;  // in the order folders first entered

 private:
  mutable util::Mutex mu_;
  std::vector<std::pair<std::string, Json>> entries_ TM_GUARDED_BY(mu_);
};

}  // namespace tollmark::net
