#pragma once
// References into the file library and its garbage collection. An object folder lives while any
// record names it: a job row (source_path, output_path and the entries of rip_snapshot_paths and
// split_output_paths), a print-queue item (source_path), an art drop or a designer send
// (library_path). Callers that delete records commit first, then hand the object folders the
// records named to library_gc. Safe from any thread (holds the library mutex while it reads and deletes).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/file_library.hpp"
#include "platform/file_system.hpp"
#include "platform/write_error.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::db {

constexpr const char* JOB_PATH_COLUMNS[] = {"source_path", "output_path"};
constexpr const char* JOB_PATH_LIST_COLUMNS[] = {"rip_snapshot_paths", "split_output_paths"};

// source_path, output_path, then the entries of the two list columns; empty values skipped.
std::vector<std::string> job_paths(const Json& row);
// The object folders (as library_object_dir gives them) that a job row names.
std::set<std::string> job_library_refs(core::App& app, const Json& row);
// Object folder -> number of records naming it, the job rows whose ids are in `except_jobs` left
// out. Throws when any reference table cannot be read.
std::map<std::string, int64_t> library_reference_counts(core::App& app, const std::set<std::string>& except_jobs = {});

// (regular files, bytes) under a folder at any depth, as `files` tells them, links neither counted
// nor entered; (0, 0) for a missing folder. Never throws.
std::pair<int64_t, int64_t> dir_file_size(platform::FileSystem& files, const std::filesystem::path& path);

// Deletes the candidate object folders (or every object folder when nullopt) that nothing references,
// each removal synced. Returns (files removed, bytes freed). Deletes nothing when the references
// cannot be read. The first removal the disk refused goes to `refused` when given (a folder that
// stays is tried again by the next collection).
std::pair<int64_t, int64_t> library_gc(core::App& app,
                                       const std::optional<std::vector<std::string>>& candidate_dirs = std::nullopt,
                                       platform::WriteError* refused = nullptr);

// What library_gc would delete of the candidate object folders once the job rows of `leaving`
// named nothing: the existing folders no other record references and none handed out lately.
// Folder -> bytes. Empty when the references cannot be read.
std::map<std::string, int64_t> library_collectable(core::App& app, const std::set<std::string>& candidates,
                                                   const std::set<std::string>& leaving);

// The later sweep: collects the object folders earlier collections passed over because they had
// just been stored, once that time is over (folders still that young wait for the next sweep).
// Run with the periodic work. Returns (files removed, bytes freed).
std::pair<int64_t, int64_t> library_sweep_deferred(core::App& app);

// Takes back the object folder `put` made (never one it reused) for a send that was not taken:
// removed unless another store has been handed it since or a record names it. Never throws; a
// folder the disk will not remove is logged and left to the next collection.
void library_withdraw(core::App& app, const LibraryPut& put) noexcept;

// A new library object held for a send until the send is taken: withdrawn when the holder goes
// without keep() (the send was refused, or threw).
class HeldLibraryObject {
 public:
  explicit HeldLibraryObject(core::App& app) : app_(app) {}
  HeldLibraryObject(const HeldLibraryObject&) = delete;
  HeldLibraryObject& operator=(const HeldLibraryObject&) = delete;
  ~HeldLibraryObject() {
    if (!kept_) library_withdraw(app_, put_);
  }
  // Holds what a store made and answers its library path; throws platform::WriteFailed when the
  // store failed (the copy could not be made whole).
  const std::string& hold(LibraryPut put) {
    put_ = std::move(put);
    platform::throw_if_failed(put_.write_error);
    return put_.path;
  }
  void keep() { kept_ = true; }

 private:
  core::App& app_;
  LibraryPut put_;
  bool kept_ = false;
};

}  // namespace tollmark::db
