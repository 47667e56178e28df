#pragma once
// The content-addressed file library: ProcessedPDFs/Library/<2 hex>/<64 hex digest>/<display name>.
// Every submitted file is stored once per distinct content; a later store of the same bytes returns
// the existing copy. Object files appear only by renaming a finished copy written under the
// program's temporary name (platform::temporary_name), which the start sweeps when a kill left it.
//
// One library mutex (LibraryLock, per App) serialises a store's reuse-or-rename with the collector's
// reference read and delete (db/library_gc.hpp), so a file just stored is never collected.
// Safe from any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/write_error.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::db {

constexpr const char* LIBRARY_LEGACY_TEMP_PREFIX = ".tmp-";  // the temporary copies of earlier builds, never an object
constexpr size_t LIBRARY_SHARD_CHARS = 2;
constexpr size_t LIBRARY_DIGEST_CHARS = 64;

// A stored or reused object is not collected for this long, so its caller can write the record
// that names it first.
constexpr double LIBRARY_STORE_GRACE_S = 120.0;

// The per-App library mutex and the objects handed out lately.
class LibraryLock {
 public:
  explicit LibraryLock(core::App&) {}
  std::mutex mu;

  // The following need mu held.
  // Answers the hand-out's number: a later hand-out of the same folder gets another.
  uint64_t note_handed_out(const std::string& object_dir);
  bool handed_out_lately(const std::string& object_dir);
  // The folder was handed out last by hand-out `number` (no one got it since).
  bool last_handed_out_by(const std::string& object_dir, uint64_t number);
  void forget_handed_out(const std::string& object_dir) { recent_.erase(object_dir); }
  void set_grace_s(double s) {
    std::lock_guard lk(mu);
    grace_s_ = s;
  }
  // Object folders a collection passed over because they were handed out lately; a later sweep
  // takes them up again. Need mu held.
  void note_deferred(const std::string& object_dir) { deferred_.insert(object_dir); }
  std::set<std::string> take_deferred() { return std::exchange(deferred_, {}); }

 private:
  struct HandOut {
    std::chrono::steady_clock::time_point at;
    uint64_t number = 0;
  };
  // guarded by mu
  std::map<std::string, HandOut> recent_;
  uint64_t hand_outs_ = 0;
  std::set<std::string> deferred_;
  double grace_s_ = LIBRARY_STORE_GRACE_S;
};

// BASE_DIR/ProcessedPDFs/Library (not created here).
std::filesystem::path library_root(core::App& app);

// The safe name under which a new object file is created: the last component of the display name
// (or of the source path), made safe; "file.pdf" when nothing is left; ".pdf" added for a PDF source.
std::string library_display_name(const std::string& display_name, const std::string& src_path);

struct LibraryPut {
  std::string path;     // the library path, or the source text unchanged when nothing was stored
  bool reused = false;  // the content was already in the library
  std::string error;    // why a source that exists was not stored (empty when it was)
  bool disk_full = false;  // ... because the disk is full
  platform::WriteError write_error;  // ... the failed write (or read) of the copy
  uint64_t hand_out = 0;  // the store's hand-out (LibraryLock::note_handed_out); 0 when none
};

// Stores the file. A missing or non-regular source comes back unchanged (no log); a file-system
// failure is logged as a warning and also gives the source back.
LibraryPut library_put_ex(core::App& app, const std::string& src_path, const std::string& display_name = "");
std::string library_put(core::App& app, const std::string& src_path, const std::string& display_name = "");
// For a source that will not outlive the request: stores it or throws platform::WriteFailed (the
// copy could not be made whole), so nothing names a file that is about to go.
std::string library_put_checked(core::App& app, const std::string& src_path, const std::string& display_name = "");

// The object folder (normalised root / shard / digest, as text) that `path` lies in, or nullopt.
// Pure path arithmetic; the root is compared ignoring letter case and separator style.
std::optional<std::string> library_object_dir(core::App& app, const std::string& path);
std::optional<std::string> library_object_dir(const std::filesystem::path& root, const std::string& path);

// A member of a row object, or null when the row is not an object or lacks the key.
Json row_value(const Json& row, const std::string& key);

}  // namespace tollmark::db
