#pragma once
// How far the preparation of an upload has come, for the page that sent it. An upload is one
// request that answers only when every page is prepared and placed; the page makes a random token,
// sends it with the form (field PROGRESS_TOKEN_FIELD) and, while it waits for the reply, reads
// GET /api/process?progress_token=<token>: {"following": true, "pages": n, "prepared": k} (n is 0
// until the page count is known); {"following": false, "pages": 0, "prepared": 0} before the upload
// is followed, once it has ended or when it was never followed.
//
// Bounded: an entry lives exactly as long as its upload's request (UploadProgressEntry removes it)
// and at most UPLOAD_PROGRESS_MAX uploads are followed at once; an upload whose token is not well
// formed, already in use or over the cap is simply not followed. Following never changes what an
// upload does or answers. Safe from any thread.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/router.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

constexpr size_t UPLOAD_PROGRESS_MAX = 64;           // uploads followed at once
constexpr size_t PROGRESS_TOKEN_MIN_CHARS = 8;
constexpr size_t PROGRESS_TOKEN_MAX_CHARS = 64;
constexpr const char* PROGRESS_TOKEN_FIELD = "progress_token";  // form field and query argument

// 8 to 64 characters, each a letter, a digit, '-' or '_'.
bool progress_token_ok(std::string_view token);

struct UploadPages {
  int pages = 0;     // pages of the upload; 0 while not known yet
  int prepared = 0;  // pages prepared so far
};

class UploadProgress;

// The entry of one followed upload; removes it when destroyed. A default (empty) entry follows
// nothing and ignores reports.
class UploadProgressEntry {
 public:
  UploadProgressEntry() = default;
  UploadProgressEntry(std::shared_ptr<UploadProgress> table, std::string token);
  UploadProgressEntry(UploadProgressEntry&& other) noexcept;
  UploadProgressEntry& operator=(UploadProgressEntry&& other) noexcept;
  UploadProgressEntry(const UploadProgressEntry&) = delete;
  ~UploadProgressEntry();

  bool followed() const { return table_ != nullptr; }
  void report(int prepared, int pages) const;

 private:
  std::shared_ptr<UploadProgress> table_;
  std::string token_;
};

// The App's table of followed uploads (app.service<UploadProgress>()).
class UploadProgress : public std::enable_shared_from_this<UploadProgress> {
 public:
  explicit UploadProgress(core::App&) {}
  UploadProgress() = default;

  // Starts following the upload of `token`; an empty entry when the token is not well formed, is
  // in use or UPLOAD_PROGRESS_MAX uploads are followed already.
  UploadProgressEntry follow(const std::string& token);
  // The progress of a followed upload, nullopt when none has this token.
  std::optional<UploadPages> find(const std::string& token) const;
  size_t size() const;

 private:
  friend class UploadProgressEntry;
  void set(const std::string& token, UploadPages pages);
  void drop(const std::string& token);

  mutable util::Mutex mu_;
  std::map<std::string, UploadPages> entries_ TM_GUARDED_BY(mu_);
};

// Adds the handler "process_progress" (GET /api/process): 400 for a missing or malformed token,
// 404 when no upload with that token is being prepared.
void register_upload_progress_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::rip
