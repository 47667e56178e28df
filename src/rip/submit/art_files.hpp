#pragma once
// The PDFs of pinned art folders: listing one folder and its direct sub-folders (with first-page
// sizes from a process-wide cache), marking files still being copied or already sent as jobs,
// the folder's group record, and whether one file is complete enough to send.
// Records are JSON objects whose keys are the replies' keys:
//   file:      name, path, size_bytes, modified, page_w_in, page_h_in [, copying, ripped_at, job_status]
//   subfolder: name, path, files
//   listing:   files, subfolders
// Safe from any thread; the page-size cache has its own lock.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::rip {

inline constexpr double ART_PAGE_SIZE_BUDGET_S = 1.5;  // new page sizes read per folder listing
inline constexpr double ART_FRESH_SECONDS = 60;        // younger files count as fresh
inline constexpr double ART_SETTLE_SECONDS = 1.2;      // how long a fresh file is watched before a send
inline constexpr size_t ART_PAGE_SIZES_MAX = 50000;    // past this the cache is emptied whole
inline constexpr uint64_t PDF_TAIL_BYTES = 4096;        // the end of a PDF looked at for its "%%EOF"

struct PageSize {
  std::optional<double> height_in, width_in;
};

// First page's media box in inches (3 decimals), height first; nullopt when it cannot be read.
std::optional<PageSize> pdf_first_page_inches(const std::string& path);

// First-page sizes cached per path text with the size and modification time they were read for.
// An App service: app.service<ArtPageSizes>().
class ArtPageSizes {
 public:
  explicit ArtPageSizes(core::App&) {}
  // The cached size when size and time match (deadline or not); else, unless `deadline` (on the
  // steady clock, util::steady_seconds()) has passed, reads the PDF outside the lock and stores the
  // result, failures included.
  PageSize lookup(const std::string& path, int64_t size_bytes, double mtime,
                  std::optional<double> deadline = std::nullopt);
  size_t size() const;

 private:
  struct Entry {
    int64_t size_bytes = 0;
    double mtime = 0;
    PageSize size;
  };
  mutable util::Mutex mu_;
  std::unordered_map<std::string, Entry> cache_ TM_GUARDED_BY(mu_);
};

// The job-index key of a path: Windows-normalised, lower case.
std::string art_job_key(std::string_view path);

// Key -> {"at", "status"} of the newest live job (removed_at NULL or empty) made from the path,
// read afresh; empty (after a debug line) when the database cannot be read.
std::map<std::string, Json> art_job_index(core::App& app);

// The PDFs directly in `folder` (a path text as configured), newest first; page sizes read until
// `page_deadline` (on the steady clock).
Json scan_pdfs(core::App& app, const std::string& folder, std::optional<double> page_deadline = std::nullopt);

// {files, subfolders} of an existing folder, page sizes read for 1.5 s from the start (the budget
// is a parameter for tests); nullopt when the path is not a folder.
std::optional<Json> art_scan_folder(core::App& app, const std::string& folder,
                                    double page_budget_s = ART_PAGE_SIZE_BUDGET_S);

// Adds copying / ripped_at / job_status to each file record against the previous listing of the
// same folder and the job index; answers `files`.
Json& art_annotate(Json& files, const Json& previous_files, const std::map<std::string, Json>& jobs,
                   double now_epoch);

// A folder's group record: path, name, files, subfolders, missing, state, last_seen, scanning, code, target.
Json art_group(const std::string& folder, const std::string& state, Json files = Json::array(),
               Json subfolders = Json::array(), Json last_seen = nullptr, const std::string& code = "");

// Whether a file may be sent now: (true, "") or (false, reason). Watches a fresh file for
// `settle_s` seconds; an old file without "%%EOF" in its last 4096 bytes passes with a warning.
// A look or read that failed is set in `read_error` (when given): a file that could not be read,
// not one still being copied.
std::pair<bool, std::string> art_file_ready(platform::FileSystem& files, const std::filesystem::path& path,
                                            double settle_s = ART_SETTLE_SECONDS, std::error_code* read_error = nullptr);

// Sets `complete` to whether the last PDF_TAIL_BYTES of the file hold "%%EOF"; the error of its
// look or read (then `complete` is false).
std::error_code pdf_tail_complete(platform::FileSystem& files, const std::filesystem::path& path, bool& complete);

}  // namespace tollmark::rip
