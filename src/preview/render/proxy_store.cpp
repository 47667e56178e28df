/*
 * Finds or builds the lighter copy of a page and answers with the file and page index to render.
 * source() turns the file's status into a version key, asks the in-memory index, then looks on
 * disk under a name made from the content digest. Failing both, it may hand the page to build(),
 * on the calling thread or on the queue. build() writes the file and records its outcome,
 * including "none". The mutex covers the index, the digests and the queue pointer but no file
 * work; build() holds its per-file lock around it.
 */
#ifndef POINTERHOLDER_TRANSITION
// qpdf's headers read this macro, so it must be defined before QPDF.hh is included.
#define POINTERHOLDER_TRANSITION 4
#endif
#include "preview/render/proxy_store.hpp"

#include <qpdf/QPDF.hh>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "core/app.hpp"
#include "pdf/qpdf_io.hpp"
#include "platform/file_digest.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "preview/render/cache_folder.hpp"
#include "preview/render/preview_heights.hpp"
#include "preview/render/proxy_builder.hpp"
#include "util/log.hpp"

namespace tollmark::preview {

namespace fs = std::filesystem;

ProxyStore::ProxyStore(core::App& app) : app_(app), base_dir_(app.paths.base_dir) {}

ProxyStore::~ProxyStore() {
  // Queued jobs capture this, so the queue is stopped while the index, digests and locks they use
  // still exist.
  if (queue_) queue_->stop();
}

fs::path ProxyStore::dir() const { return base_dir_ / "PreviewCache" / "proxies"; }

std::string ProxyStore::key_text(const VersionKey& key) {
  return std::get<0>(key) + "|" + std::to_string(std::get<1>(key)) + "|" + std::to_string(std::get<2>(key)) + "|" +
         std::to_string(std::get<3>(key));
}

// The mutex is released while the file is hashed, so a long read does not hold up lookups. Two
// threads may therefore hash the same new version at once.
std::string ProxyStore::content_digest(const FileVersion& version, const fs::path& pdf_path) {
  {
    util::MutexLock lk(mu_);
    if (auto it = digests_.find(version); it != digests_.end()) return it->second;
  }
  // Every byte counts: two files alike in size, head and tail must not share a proxy.
  std::unique_ptr<platform::ReadableFile> file;
  if (const std::error_code ec = app_.files().open_for_reading(pdf_path, file)) throw fs::filesystem_error("cannot read", pdf_path, ec);
  const auto read = platform::sha256_of(*file);
  if (!read) throw fs::filesystem_error("cannot read", pdf_path, std::make_error_code(std::errc::io_error));
  const std::string digest = *read;
  util::MutexLock lk(mu_);
  // Only the thread whose insert succeeds appends, which keeps each version in digest_order_ once
  // and the two containers the same size.
  if (digests_.emplace(version, digest).second) {
    digest_order_.push_back(version);
    while (digest_order_.size() > PROXY_DIGESTS_MAX) {
      digests_.erase(digest_order_.front());
      digest_order_.pop_front();
    }
  }
  return digest;
}

// The source's path and time are not in the name, so identical copies in two folders share one
// proxy per page, and a file merely touched finds its old one.
fs::path ProxyStore::file_for(const VersionKey& key, const fs::path& pdf_path) {
  const FileVersion version{std::get<0>(key), std::get<1>(key), std::get<2>(key)};
  return dir() / (std::string(PROXY_CACHE_FORMAT) + "-" + content_digest(version, pdf_path) + "-" +
                  std::to_string(std::get<3>(key)) + ".pdf");
}

fs::path ProxyStore::file_for(const fs::path& pdf_path, int page_num) {
  platform::FileStatus st;
  if (const std::error_code ec = app_.files().status(pdf_path, st)) throw fs::filesystem_error("cannot read", pdf_path, ec);
  return file_for({platform::normalize_path(pdf_path.string()), platform::write_time_ns(st), st.size, page_num}, pdf_path);
}

std::optional<ProxyStore::Known> ProxyStore::lookup(const VersionKey& key) const {
  util::MutexLock lk(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

void ProxyStore::record(const VersionKey& key, Known value) {
  util::MutexLock lk(mu_);
  // Replacing an outcome keeps the key's old place in order_, so eviction goes by first insertion,
  // not by last use.
  auto [it, added] = index_.insert_or_assign(key, std::move(value));
  if (!added) return;
  order_.push_back(key);
  while (order_.size() > PROXY_INDEX_MAX_KEYS) {
    index_.erase(order_.front());
    order_.pop_front();
  }
}

size_t ProxyStore::index_size() const {
  util::MutexLock lk(mu_);
  return index_.size();
}

core::KeyedWorkQueue& ProxyStore::queue() {
  util::MutexLock lk(mu_);
  if (!queue_) queue_ = std::make_unique<core::KeyedWorkQueue>(app_.workers, "preview-proxy", 2);
  return *queue_;
}

bool ProxyStore::building(const fs::path& pdf_path, int page_num) {
  platform::FileStatus st;
  if (app_.files().status(pdf_path, st)) return false;
  // Must yield the same text as the key source() submits. Once the file changes, a build of its
  // earlier version no longer counts here.
  return queue().busy(key_text({platform::normalize_path(pdf_path.string()), platform::write_time_ns(st), st.size, page_num}));
}

std::pair<fs::path, int> ProxyStore::source(const fs::path& pdf_path, int page_num, Ask ask) {
  const std::pair<fs::path, int> itself{pdf_path, page_num};
  platform::FileStatus st;
  if (app_.files().status(pdf_path, st) || st.kind != platform::FileKind::file) return itself;
  const VersionKey key{platform::normalize_path(pdf_path.string()), platform::write_time_ns(st), st.size, page_num};
  if (auto known = lookup(key)) {
    if (!known->proxy) return itself;
    // A proxy deleted since it was recorded falls through, to be found or built again.
    if (platform::is_file(app_.files(), *known->proxy)) return {*known->proxy, 0};
  }
  fs::path path;
  try {
    // The first call for a version hashes the whole file on this thread, even for Ask::Look.
    path = file_for(key, pdf_path);
  } catch (const std::exception&) {
    return itself;
  }
  if (platform::is_file(app_.files(), path)) {
    // The entry's place in the prune order only: a time that cannot be set leaves it older.
    const auto now = fs::file_time_type::clock::now();
    (void)app_.files().set_times(path, now, now);
    record(key, Known{path});
    return {path, 0};
  }
  if (ask == Ask::Wait) return build(key, path, pdf_path, page_num);
  if (ask == Ask::Look) return itself;
  auto& q = queue();
  // The job outlives this call, so it captures copies of the key and paths. The caller gets the
  // source page for now.
  q.submit(key_text(key), [this, key, path, pdf_path, page_num] { build(key, path, pdf_path, page_num); });
  return itself;
}

std::pair<fs::path, int> ProxyStore::build(const VersionKey& key, const fs::path& path, const fs::path& pdf_path,
                                           int page_num) {
  // Versions with equal content have different keys but the same path, so the lock goes by path.
  // Whoever waited here checks the index and the disk again before building.
  auto guard = file_locks_.lock(path.string());
  if (auto known = lookup(key)) {
    if (!known->proxy) return {pdf_path, page_num};
    if (platform::is_file(app_.files(), *known->proxy)) return {*known->proxy, 0};
  }
  std::optional<fs::path> result;
  try {
    if (platform::is_file(app_.files(), path)) {
      result = path;
    } else {
      bool wanted = false;
      {
        QPDF pdf;
        pdf::open_pdf(pdf, pdf_path);
        const int count = static_cast<int>(pdf.getAllPages().size());
        // needs_proxy leaves the range check to its caller, so the index is tested first. The
        // document is closed at the end of this block, before build_page_proxy opens the file
        // itself.
        wanted = page_num >= 0 && page_num < count && needs_proxy(pdf, page_num, PROXY_TARGET_PX);
      }
      if (wanted) {
        const auto t0 = std::chrono::steady_clock::now();
        ProxyResult built = build_page_proxy(pdf_path, page_num, PROXY_TARGET_PX);
        write_cache_entry(app_.files(), path, built.pdf_bytes);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        char took[32];
        std::snprintf(took, sizeof took, "%.1f", secs);
        const long long shrunk = built.stats.count("shrunk") ? built.stats.at("shrunk") : 0;
        log::info("Preview proxy for " + pdf_path.filename().string() + " page " + std::to_string(page_num + 1) + ": " +
                  std::to_string(shrunk) + " images resampled in " + took + "s");
        prune();
        result = path;
      }
    }
  } catch (const std::exception& e) {
    log::warning("Preview proxy failed for " + pdf_path.string() + " page " + std::to_string(page_num) + ": " +
                 e.what());
    result.reset();
  }
  // Failures are recorded as "none" too, so a page that cannot be built is not tried at every
  // request, only after its file version changes or its key is evicted.
  record(key, Known{result});
  if (result) return {*result, 0};
  return {pdf_path, page_num};
}

void ProxyStore::prune() const { prune_cache_folder(app_.files(), dir(), PROXY_CACHE_FORMAT, ".pdf", PROXY_CACHE_BYTES); }

}  // namespace tollmark::preview
