#include "preview/render/thumb_disk_cache.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "core/app.hpp"
#include "util/log.hpp"

namespace tollmark::preview {

namespace fs = std::filesystem;

namespace {

std::string sha1_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

ThumbDiskCache::ThumbDiskCache(core::App& app) : base_dir_(app.paths.base_dir) {}
ThumbDiskCache::ThumbDiskCache(fs::path base_dir) : base_dir_(std::move(base_dir)) {}

fs::path ThumbDiskCache::dir() const { return base_dir_ / "PreviewCache" / "thumbs"; }

std::optional<fs::path> ThumbDiskCache::file(const Json& key, const fs::path& source) const {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return std::nullopt;
  long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  Json triple = Json::array({key, static_cast<long long>(st.st_size), ns});
  std::string text = triple.dump(-1, ' ', false, Json::error_handler_t::replace);
  return dir() / (std::string(THUMB_CACHE_FORMAT) + "-" + sha1_hex(text) + ".jpg");
}

std::optional<std::string> ThumbDiskCache::get(const Json& key, const fs::path& source) const {
  auto path = file(key, source);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string data = ss.str();
  std::error_code ec;
  fs::last_write_time(*path, fs::file_time_type::clock::now(), ec);
  if (data.empty()) return std::nullopt;
  return data;
}

void ThumbDiskCache::put(const Json& key, const fs::path& source, const std::string& data) {
  auto path = file(key, source);
  if (!path) return;
  try {
    fs::create_directories(dir());
    std::ostringstream tmp_name;
    tmp_name << path->stem().string() << "." << ::getpid() << "." << std::hash<std::thread::id>{}(std::this_thread::get_id())
             << ".tmp";
    fs::path tmp = dir() / tmp_name.str();
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      if (!out) throw fs::filesystem_error("cannot create", tmp, std::make_error_code(std::errc::io_error));
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
      out.flush();
      if (!out) throw fs::filesystem_error("cannot write", tmp, std::make_error_code(std::errc::io_error));
    }
    fs::rename(tmp, *path);
  } catch (const std::exception& e) {
    log::debug("Thumb disk cache write failed for " + source.string() + ": " + e.what());
    return;
  }
  uint64_t n = ++writes_;
  if (n % THUMB_PRUNE_EVERY == 1) prune();
}

void ThumbDiskCache::prune() const {
  std::error_code ec;
  fs::directory_iterator it(dir(), ec), end;
  if (ec) return;
  double now = now_seconds();
  std::vector<std::tuple<double, uint64_t, fs::path>> entries;
  const std::string prefix = std::string(THUMB_CACHE_FORMAT) + "-";
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) continue;
    double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    std::string ext = p.extension().string();
    std::error_code del;
    if (ext == ".tmp") {
      if (now - mtime > THUMB_STALE_TEMP_SECONDS) fs::remove(p, del);
    } else if (ext == ".jpg") {
      if (p.filename().string().rfind(prefix, 0) != 0)
        fs::remove(p, del);
      else
        entries.emplace_back(mtime, static_cast<uint64_t>(st.st_size), p);
    }
  }
  std::sort(entries.begin(), entries.end());
  uint64_t total = 0;
  for (auto& e : entries) total += std::get<1>(e);
  for (auto& e : entries) {
    if (total <= THUMB_CACHE_BYTES) break;
    std::error_code del;
    if (fs::remove(std::get<2>(e), del) && !del) total -= std::get<1>(e);
  }
}

}  // namespace tollmark::preview
