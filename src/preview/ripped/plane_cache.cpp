/*
 * Decodes the planes of a ripped file, turns them to match a reference picture and shares the
 * result between threads. get_or_build looks in the cache, then takes the build lock of its key,
 * looks again, and only then decodes, so threads that want the same key wait for one build. The
 * list order_ holds the entries by last use and index_ points into it; both change together under
 * mu_. Decoding and rendering run without mu_, so hits on other keys are not held up by a build.
 */
#include "preview/ripped/plane_cache.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/app.hpp"
#include "platform/file_reads.hpp"
#include "isi/ink_profiles.hpp"
#include "platform/paths.hpp"
#include "preview/render/preview_cache.hpp"
#include "preview/render/upright_page.hpp"
#include "preview/ripped/print_simulation.hpp"
#include "preview/ripped/ripped_inputs.hpp"
#include "util/log.hpp"
#include "util/scope_guard.hpp"

namespace tollmark::preview {

namespace fs = std::filesystem;

namespace {

constexpr int REFERENCE_HEIGHT = 300;
constexpr int THUMB_PLANE_HEIGHT = 200;

double mtime_or_throw(platform::FileSystem& files, const fs::path& path) {
  platform::FileStatus st;
  if (const std::error_code ec = files.status(path, st)) throw std::system_error(ec, "cannot examine " + path.string());
  return mtime_seconds(st);
}

}  // namespace

std::optional<Image> ripped_view_image(const PlaneEntry& entry, const std::string& channel,
                                       const std::string& substrate) {
  if (channel == "composite") {
    if (entry.images.empty()) return Image(1, 1, 3, 255);
    return composite(entry.images, ripped_substrate_rgb(substrate));
  }
  for (const auto& [key, img] : entry.images) {
    if (key != channel) continue;
    // Works on a copy, because the cached entry is shared with other threads. A plane value of 0
    // becomes 255, white.
    Image inv = img;
    for (auto& v : inv.pixels) v = static_cast<uint8_t>(255 - v);
    return inv;
  }
  return std::nullopt;
}

PlaneEntryPtr RippedPlaneCache::get(const PlaneKey& key) {
  util::MutexLock lk(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // splice moves the node without invalidating iterators, so index_ needs no update.
  order_.splice(order_.end(), order_, it->second);
  return it->second->second;
}

void RippedPlaneCache::put(const PlaneKey& key, PlaneEntryPtr entry) {
  util::MutexLock lk(mu_);
  // The old node goes first, so a key never has two nodes in order_.
  if (auto it = index_.find(key); it != index_.end()) {
    order_.erase(it->second);
    index_.erase(it);
  }
  order_.emplace_back(key, std::move(entry));
  index_[key] = std::prev(order_.end());
  while (order_.size() > RIPPED_PLANE_CACHE_MAX) {
    // The index entry is erased before pop_front because its key is read from the front node.
    // Callers that still hold an evicted entry keep it alive through their shared pointer.
    index_.erase(order_.front().first);
    order_.pop_front();
  }
}

size_t RippedPlaneCache::size() {
  util::MutexLock lk(mu_);
  return order_.size();
}

size_t RippedPlaneCache::build_locks() {
  util::MutexLock lk(mu_);
  return locks_.size();
}

std::shared_ptr<RippedPlaneCache::BuildLock> RippedPlaneCache::acquire_build_lock(const PlaneKey& key) {
  util::MutexLock lk(mu_);
  auto& slot = locks_[key];
  if (!slot) slot = std::make_shared<BuildLock>();
  // Counted under mu_ before the caller waits on the build lock, so a lock somebody waits for is
  // not dropped from the map.
  ++slot->users;
  return slot;
}

void RippedPlaneCache::release_build_lock(const PlaneKey& key) {
  util::MutexLock lk(mu_);
  auto it = locks_.find(key);
  if (it != locks_.end() && --it->second->users == 0) locks_.erase(it);
}

PlaneEntryPtr RippedPlaneCache::get_or_build(const fs::path& isi_path, const isi::IsiHeader& header,
                                             const std::string& source_path, int page_num, int height) {
  // The modification time in the key makes a rewritten file miss its old entry. source_path and
  // page_num are not part of it, so a hit returns the orientation found when the entry was built.
  const PlaneKey key{platform::normalize_path(isi_path.string()), mtime_or_throw(app_->files(), isi_path), height};
  if (auto hit = get(key)) return hit;

  auto lock = acquire_build_lock(key);
  // Declared before the build mutex is locked, so on every exit, exceptions included, the mutex is
  // unlocked first and the user count drops after. The local shared pointer keeps the mutex alive
  // through both.
  const util::ScopeGuard release([this, &key] { release_build_lock(key); });
  util::MutexLock build(lock->mu);
  // A thread that waited finds the finished entry here. If the other build threw, nothing was
  // cached and this thread builds in its turn.
  if (auto hit = get(key)) return hit;

  std::vector<std::string> order = header.colormap;
  if (order.empty()) order = isi::machine_profile(app_->settings).binary_order;
  RasterFacts facts{header.hdots, header.vdots, header.hdpi, header.vdpi, header.preview_size, header.compression};
  DecodedPlanes decoded = decode_planes(app_->files(), isi_path, facts, order, height);
  ++builds_;

  std::optional<Image> reference = reference_image(source_path, page_num);
  if (!reference) reference = embedded_preview(app_->files(), isi_path, header.preview_size);
  auto entry = std::make_shared<PlaneEntry>();
  std::optional<std::string> turn;
  // The composite of all planes is compared with the reference, and the one transform found goes
  // to every plane so they stay aligned.
  if (reference && !decoded.images.empty()) turn = orientation_like(composite(decoded.images), reference);
  if (turn)
    for (auto& [name, img] : decoded.images) img = transpose_image(img, *turn);
  entry->images = std::move(decoded.images);
  entry->empty = std::move(decoded.empty);
  entry->orientation = turn.value_or("none");
  // Stored while the build lock is still held, so the next waiter's second look finds it.
  put(key, entry);
  return entry;
}

PlaneEntryPtr RippedPlaneCache::planes_for_thumb(const fs::path& isi_path, const isi::IsiHeader& header) {
  // If the time cannot be read, get_or_build below examines the file itself and throws when that
  // fails too.
  if (auto mtime = file_mtime_seconds(app_->files(), isi_path)) {
    const std::string norm = platform::normalize_path(isi_path.string());
    std::vector<int> heights;
    {
      // Only the heights are gathered under mu_, as get locks it again. An entry may be evicted in
      // between; get then returns null and the next height is tried.
      util::MutexLock lk(mu_);
      for (const auto& [key, it] : index_)
        if (std::get<0>(key) == norm && std::get<1>(key) == *mtime) heights.push_back(std::get<2>(key));
    }
    std::sort(heights.begin(), heights.end());
    for (int h : heights)
      if (auto hit = get(PlaneKey{norm, *mtime, h})) return hit;
  }
  return get_or_build(isi_path, header, "", 0, THUMB_PLANE_HEIGHT);
}

std::optional<Image> RippedPlaneCache::reference_image(const std::string& source_path, int page_num) {
  if (source_path.empty()) return std::nullopt;
  const fs::path path = platform::local_path(source_path);
  if (!platform::is_file(app_->files(), path)) return std::nullopt;
  // A failed render costs only this reference; get_or_build then turns to the embedded preview.
  try {
    return render_page_upright(*app_, path, page_num, REFERENCE_HEIGHT);
  } catch (const std::exception& e) {
    log::debug("Ripped orientation reference render failed for " + source_path + ": " + e.what());
    return std::nullopt;
  }
}

}  // namespace tollmark::preview
