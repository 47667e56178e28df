#pragma once
// Proxy PDFs of heavy pages on disk (PreviewCache/proxies/v3-<sha256>-<page>.pdf, named by the
// SHA-256 of all the source's bytes and the page), an in-memory index from each version of a
// source page (path, modification time, size, page) to its proxy or to "none", and background
// builds on two workers, one per version at a time and one per proxy file. One per App
// (app.service<ProxyStore>()); safe from any thread.
//
// The ink-channel views ask it with Ask::Wait (build now on this thread) and render from the
// answer: page 0 of the proxy, or the source page itself.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "core/work_queue.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::preview {

inline constexpr const char* PROXY_CACHE_FORMAT = "v3";
inline constexpr uint64_t PROXY_CACHE_BYTES = 2000000000;
inline constexpr size_t PROXY_INDEX_MAX_KEYS = 10000;        // newest versions the index keeps
inline constexpr size_t PROXY_DIGESTS_MAX = 1000;            // newest file versions whose digest is kept

class ProxyStore {
 public:
  enum class Ask {
    Look,   // a proxy already known or on disk; nothing is built
    Start,  // as Look, and a missing proxy is built in the background
    Wait,   // a missing proxy is built now on this thread
  };

  explicit ProxyStore(core::App& app);
  ~ProxyStore();

  // (proxy path, 0) when the page is to be rendered from its proxy, else (pdf_path, page_num).
  // Never throws on file-system errors.
  std::pair<std::filesystem::path, int> source(const std::filesystem::path& pdf_path, int page_num, Ask ask);

  std::filesystem::path dir() const;
  // The proxy file for the page of the source as it is now. Reads all of the source once per
  // version (path, modification time, size); throws on file-system errors.
  std::filesystem::path file_for(const std::filesystem::path& pdf_path, int page_num);
  void prune() const;

  size_t index_size() const;
  // Whether a background build of this source page is queued or running.
  bool building(const std::filesystem::path& pdf_path, int page_num);

 private:
  using VersionKey = std::tuple<std::string, long long, uint64_t, int>;
  using FileVersion = std::tuple<std::string, long long, uint64_t>;  // path, modification time (ns), size
  struct Known {
    std::optional<std::filesystem::path> proxy;  // nullopt: the page has no proxy
  };
  static std::string key_text(const VersionKey& key);
  std::filesystem::path file_for(const VersionKey& key, const std::filesystem::path& pdf_path);
  std::string content_digest(const FileVersion& version, const std::filesystem::path& pdf_path);
  std::optional<Known> lookup(const VersionKey& key) const;
  void record(const VersionKey& key, Known value);
  std::pair<std::filesystem::path, int> build(const VersionKey& key, const std::filesystem::path& path,
                                              const std::filesystem::path& pdf_path, int page_num);
  core::KeyedWorkQueue& queue();

  core::App& app_;
  std::filesystem::path base_dir_;
  mutable util::Mutex mu_;
  std::map<VersionKey, Known> index_ TM_GUARDED_BY(mu_);
  std::deque<VersionKey> order_ TM_GUARDED_BY(mu_);  // index keys, oldest first
  std::map<FileVersion, std::string> digests_ TM_GUARDED_BY(mu_);
  std::deque<FileVersion> digest_order_ TM_GUARDED_BY(mu_);  // digest keys, oldest first
  core::KeyedLocks file_locks_;
  std::unique_ptr<core::KeyedWorkQueue> queue_ TM_GUARDED_BY(mu_);  // made on first use
};

}  // namespace tollmark::preview
