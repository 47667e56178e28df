/*
 * Turns a preview request into a JSON key, hashes such keys into entity tags, and holds encoded
 * images in a list ordered by last use, with a map from key text to list position. List, map and
 * byte total change together under one mutex, while file times are read before it is taken. An
 * entry is served only while the file's modification time equals the one stored with it, so a
 * changed file is noticed at the next lookup.
 */
#include "preview/render/preview_cache.hpp"

#include <algorithm>
#include <cctype>

#include "core/app.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "preview/render/cache_folder.hpp"

namespace tollmark::preview {

namespace {

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string_view strip_weak(std::string_view s) { return s.rfind("W/", 0) == 0 ? s.substr(2) : s; }

// Invalid UTF-8 becomes "?" so that any name gives a stable text.
std::string key_text(const Json& key) { return key.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

double mtime_seconds(const platform::FileStatus& status) {
  const int64_t ns = platform::write_time_ns(status);
  return static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
}

std::optional<double> file_mtime_seconds(platform::FileSystem& files, const std::filesystem::path& path) {
  platform::FileStatus st;
  if (files.status(path, st)) return std::nullopt;
  return mtime_seconds(st);
}

Json preview_cache_key(std::string_view path, const Json& page, std::vector<std::string> hide, std::string_view mode,
                       const Json& height) {
  // Sorting makes the key independent of the order the names came in: B,A and A,B share one cached
  // image and one tag.
  std::sort(hide.begin(), hide.end());
  return Json::array({platform::normalize_path(path), page, hide, std::string(mode), height});
}

std::string preview_etag(const Json& parts, bool weak) {
  std::string tag = "\"" + sha1_hex(key_text(parts)).substr(0, 16) + "\"";
  return weak ? "W/" + tag : tag;
}

bool preview_etag_matches(std::string_view if_none_match, std::string_view etag) {
  if (if_none_match.empty()) return false;
  if (trim(if_none_match) == "*") return true;
  std::string_view target = strip_weak(etag);
  size_t start = 0;
  // Tests one comma-separated piece at a time: for the header "a", W/"b" and the tag W/"b", the
  // first piece fails and the second matches once both have lost their W/.
  while (start <= if_none_match.size()) {
    size_t comma = if_none_match.find(',', start);
    if (comma == std::string_view::npos) comma = if_none_match.size();
    std::string piece = trim(if_none_match.substr(start, comma - start));
    if (strip_weak(piece) == target) return true;
    start = comma + 1;
  }
  return false;
}

core::Response preview_not_modified(const std::string& etag) {
  core::Response r = core::Response::empty(304);
  r.set_header("ETag", etag);
  r.set_header("Cache-Control", PREVIEW_CACHE_CONTROL);
  return r;
}

PreviewMemoryCache::PreviewMemoryCache(core::App& app) : files_(&app.files()) {}

// The caller holds mu_. The list node goes last, because its key and byte count are still read for
// the two updates before it.
void PreviewMemoryCache::erase_locked(std::list<Entry>::iterator it) {
  total_ -= it->bytes.size();
  index_.erase(it->key);
  order_.erase(it);
}

std::optional<std::pair<std::string, std::string>> PreviewMemoryCache::get(const Json& key,
                                                                           const std::filesystem::path& file_path) {
  // The file is examined before the lock: a share that hangs stalls only this request.
  auto mtime = file_mtime_seconds(*files_, file_path);
  std::string text = key_text(key);
  std::lock_guard lk(mu_);
  auto found = index_.find(text);
  if (found == index_.end() || !mtime) return std::nullopt;
  auto it = found->second;
  if (*mtime != it->mtime) {
    erase_locked(it);
    return std::nullopt;
  }
  // Splicing moves the node to the back without copying it, and the iterator kept in index_ stays
  // valid.
  order_.splice(order_.end(), order_, it);
  return std::make_pair(it->bytes, it->mime);
}

void PreviewMemoryCache::put(const Json& key, const std::filesystem::path& file_path, std::string img_bytes,
                             std::string mime) {
  // With 0 stored for an unreadable file, get() drops the entry once the file can be read again
  // with another time.
  double mtime = file_mtime_seconds(*files_, file_path).value_or(0.0);
  std::string text = key_text(key);
  std::lock_guard lk(mu_);
  if (auto found = index_.find(text); found != index_.end()) erase_locked(found->second);
  // The size is added before the bytes are moved into the entry, since a moved-from string no
  // longer tells it.
  total_ += img_bytes.size();
  order_.push_back(Entry{text, std::move(img_bytes), std::move(mime), mtime});
  index_[text] = std::prev(order_.end());
  while (total_ > max_bytes_ && order_.size() > 1) erase_locked(order_.begin());
}

size_t PreviewMemoryCache::bytes() const {
  std::lock_guard lk(mu_);
  return total_;
}

size_t PreviewMemoryCache::size() const {
  std::lock_guard lk(mu_);
  return order_.size();
}

}  // namespace tollmark::preview
