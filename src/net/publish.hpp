#pragma once
// Crash-safe placing of files into folders that other programs watch (printer part folders, hot
// folders, scan-code and seed folders). Every copy is written under a temporary name in the target
// folder and renamed into place, so a reader sees the complete file or none; the never-overwriting
// placements pick the first free numbered name ("Part_A_2.isi"). Leftover temporary files older
// than an hour, and at once those that an earlier start of this program folder left (its end cut
// them: placement_starts.hpp), are swept by the next publish into the folder.
//
// Paths are native (map Windows texts with platform::local_path first). Failures throw OsError
// (net_errors.hpp); turn them into a code and a sentence with net_error_code/net_error_sentence.
// Copies, renames, removals, looks and mode and time changes go through the FileSystem they are
// given (the App's).
// Safe from any thread; no lock is taken (placements that race move on to the next free name).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.hpp"

namespace tollmark::net {

namespace fs = std::filesystem;

constexpr const char* PUBLISH_TEMP_SUFFIX = ".qvtmp";     // every temporary copy in a target folder
constexpr const char* PUBLISH_CHECK_SUFFIX = ".qvcheck";  // the folder test's check files
constexpr double PUBLISH_TEMP_MAX_AGE_S = 3600.0;         // older temporary files are swept
constexpr int PLACE_NAME_LIMIT = 1000;                    // numbered names run from 2 up to 999

// Copies `src` into `folder` as `target_name`, replacing a file of that name. Returns the final
// path. A refused replace (read-only or locked target) throws with quarvel_code "target_in_use"
// and leaves the old file untouched.
fs::path publish_file(platform::FileSystem& files, const fs::path& src, const fs::path& folder, const std::string& target_name);

// Copies `src` into `folder` under `target_name` or the first free numbered variant; never
// overwrites. Returns the path used. Throws EEXIST "no free name" when all 999 names are taken.
fs::path publish_new_file(platform::FileSystem& files, const fs::path& src, const fs::path& folder, const std::string& target_name);

// Renames `src` itself into `folder` under the first free name (no copy, no sweep). On failure the
// source stays where it was.
fs::path move_new_file(platform::FileSystem& files, const fs::path& src, const fs::path& folder, const std::string& target_name);

// The name a placement of the start `start_id` gives its temporary copy of `target_name`:
// "<target>.<8 hex>.<this PC's tag (8 hex)>s<start id (12 hex)>.qvtmp"; without `start_id`, this
// start's (this_start_id()).
std::string temporary_copy_name(const std::string& target_name, const std::string& start_id);
std::string temporary_copy_name(const std::string& target_name);
// The name earlier versions gave a copy of process `pid` of this PC: "<target>.<8 hex>.<this PC's
// tag>p<pid>.qvtmp". Such copies are still read: one whose process no longer runs is swept at once.
std::string temporary_copy_name(const std::string& target_name, int pid);

// Deletes files ending in PUBLISH_TEMP_SUFFIX or PUBLISH_CHECK_SUFFIX (case-sensitive) whose
// modification time is more than an hour old, and at once a temporary copy that an earlier start
// of this program folder left (or, named the earlier way, one of a process of this PC that no longer
// runs): its start's end cut the copy; and one of this start that no placement is writing (its
// removal failed). Another PC's or program folder's copy may still be on its
// way, so only the hour sweeps those. Returns how many files it removed. Throws when the folder
// cannot be listed; a failure on one entry is logged and skipped.
size_t sweep_publish_temp_files(platform::FileSystem& files, const fs::path& folder);

// Renames `src` to `dest` without ever replacing an existing `dest` (throws EEXIST then).
void place_new(platform::FileSystem& files, const fs::path& src, const fs::path& dest);
// The same, with the folder then synced, so that a new file an answer tells of survives a power
// cut; a failed sync throws (the file stands under its name).
void place_new_durably(platform::FileSystem& files, const fs::path& src, const fs::path& dest);

// Renames `src` to the first free candidate name in `folder`; returns it.
fs::path place_under_a_new_name(platform::FileSystem& files, const fs::path& src, const fs::path& folder, const std::string& target_name);

// The n-th candidate name: n <= 1 gives the name itself, else stem + "_" + n + extension.
std::string numbered_name(std::string_view name, int n);

// Calls `fn` with each candidate path (name, name_2 ... name_{limit-1}) until it returns true.
void for_each_new_name(const fs::path& folder, const std::string& fname, const std::function<bool(const fs::path&)>& fn,
                       int limit = PLACE_NAME_LIMIT);

// The first path in `folder` for `fname` at which nothing exists (no upper limit); creates nothing.
// A path that cannot be examined counts as free. `folder` may be a Windows text.
std::string dedupe_target_path(platform::FileSystem& files, const std::string& folder, const std::string& fname);

}  // namespace tollmark::net
