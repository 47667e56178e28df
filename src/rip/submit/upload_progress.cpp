/*
 * Keeps a mutex-guarded table from upload token to page counts, filled by the request that
 * prepares an upload and read by separate polling requests. follow() inserts a token and hands
 * back an owning entry; report() on that entry updates the counts, and its destruction erases the
 * token. The entry shares ownership of the table, so the table outlives every entry that still has
 * to erase itself.
 */
#include "rip/submit/upload_progress.hpp"

#include <utility>

#include "core/app.hpp"

namespace tollmark::rip {

bool progress_token_ok(std::string_view token) {
  if (token.size() < PROGRESS_TOKEN_MIN_CHARS || token.size() > PROGRESS_TOKEN_MAX_CHARS) return false;
  for (char c : token) {
    // Plain ASCII ranges keep the test independent of the locale: "abcd-123" passes, "abcd 123"
    // fails on the space.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

UploadProgressEntry::UploadProgressEntry(std::shared_ptr<UploadProgress> table, std::string token)
    : table_(std::move(table)), token_(std::move(token)) {}

UploadProgressEntry::UploadProgressEntry(UploadProgressEntry&& other) noexcept
    : table_(std::move(other.table_)), token_(std::move(other.token_)) {
  other.table_.reset();
}

UploadProgressEntry& UploadProgressEntry::operator=(UploadProgressEntry&& other) noexcept {
  if (this != &other) {
    // The token held so far is dropped before it is overwritten, otherwise it would occupy a place
    // in the table with no owner left. The self-assignment test keeps a live entry from dropping
    // itself.
    if (table_) table_->drop(token_);
    table_ = std::move(other.table_);
    token_ = std::move(other.token_);
    other.table_.reset();
  }
  return *this;
}

UploadProgressEntry::~UploadProgressEntry() {
  if (table_) table_->drop(token_);
}

void UploadProgressEntry::report(int prepared, int pages) const {
  // The argument order turns round here: report(3, 10) stores pages 10 and prepared 3.
  if (table_) table_->set(token_, UploadPages{pages, prepared});
}

UploadProgressEntry UploadProgress::follow(const std::string& token) {
  if (!progress_token_ok(token)) return {};
  {
    util::MutexLock lk(mu_);
    // Checked under the same lock as the insertion, so two requests cannot both take the last
    // place or the same token. A shared token would let the first upload to end erase the other's
    // progress.
    if (entries_.size() >= UPLOAD_PROGRESS_MAX || entries_.count(token)) return {};
    entries_.emplace(token, UploadPages{});
  }
  return UploadProgressEntry(shared_from_this(), token);
}

std::optional<UploadPages> UploadProgress::find(const std::string& token) const {
  util::MutexLock lk(mu_);
  auto it = entries_.find(token);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

size_t UploadProgress::size() const {
  util::MutexLock lk(mu_);
  return entries_.size();
}

void UploadProgress::set(const std::string& token, UploadPages pages) {
  util::MutexLock lk(mu_);
  auto it = entries_.find(token);
  // Only an existing token is updated, so a late report cannot bring back a dropped one.
  if (it != entries_.end()) it->second = pages;
}

void UploadProgress::drop(const std::string& token) {
  util::MutexLock lk(mu_);
  entries_.erase(token);
}

void register_upload_progress_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["process_progress"] = [&app](core::Request& req) {
    const std::string token = req.query_arg(PROGRESS_TOKEN_FIELD);
    if (!progress_token_ok(token))
      throw core::HttpError(400, "err_invalid_field", "", Json{{"field", PROGRESS_TOKEN_FIELD}});
    // A token not followed (yet, or any more) is no error: the page asks from the moment its body
    // has gone out, which can be before the server has begun to read the upload or after it ended.
    const auto found = app.service<UploadProgress>()->find(token);
    if (!found) return core::Response::json(Json{{"following", false}, {"pages", 0}, {"prepared", 0}});
    return core::Response::json(Json{{"following", true}, {"pages", found->pages}, {"prepared", found->prepared}});
  };
}

}  // namespace tollmark::rip
