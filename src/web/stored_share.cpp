#include "web/stored_share.hpp"

#include <algorithm>
#include <optional>

#include "core/app.hpp"
#include "core/http.hpp"
#include "platform/file_reads.hpp"
#include "platform/system.hpp"
#include "web/caller_limits.hpp"
#include "web/form_upload.hpp"
#include "web/request_origin.hpp"

namespace tollmark::web {

bool StoredShares::take(const std::string& device, uint64_t bytes) {
  util::MutexLock lk(mu_);
  uint64_t& mine = held_[device];
  if (mine > STORED_PER_DEVICE_BYTES || bytes > STORED_PER_DEVICE_BYTES - mine) {
    if (mine == 0) held_.erase(device);
    return false;
  }
  mine += bytes;
  return true;
}

void StoredShares::give_back(const std::string& device, uint64_t bytes) {
  util::MutexLock lk(mu_);
  auto it = held_.find(device);
  if (it == held_.end()) return;
  it->second -= std::min(it->second, bytes);
  if (it->second == 0) held_.erase(it);
}

uint64_t StoredShares::held(const std::string& device) const {
  util::MutexLock lk(mu_);
  auto it = held_.find(device);
  return it == held_.end() ? 0 : it->second;
}

namespace {

// The free space of the disk that holds `where`, looked at from the nearest folder that exists.
std::optional<uint64_t> free_space_at(platform::FileSystem& files, std::filesystem::path where) {
  for (int up = 0; up < 64 && !where.empty(); ++up) {
    if (auto free = platform::available_bytes(files, where)) return free;
    if (where == where.parent_path()) break;
    where = where.parent_path();
  }
  return std::nullopt;
}

}  // namespace

uint64_t reserve_stored(core::App& app, const core::Request& req, uint64_t bytes, const std::filesystem::path& where,
                        bool new_item) {
  const uint64_t counted = new_item ? std::max(bytes, STORED_ITEM_MIN_BYTES) : bytes;
  const std::optional<uint64_t> free = free_space_at(app.files(), where);
  if (free && *free < bytes) throw core::HttpError(507, "err_disk_full", "disk_full");
  if (request_from_this_pc(app, req)) return 0;
  if (free && !leaves_disk_margin(*free, counted)) throw core::HttpError(413, DISK_MARGIN_KEY, "disk_margin");
  if (!app.service<StoredShares>()->take(device_of(req.remote_addr), counted))
    throw core::HttpError(413, STORED_SHARE_KEY, "stored_share", Json{{"max", STORED_PER_DEVICE_BYTES}});
  return counted;
}

void give_back_stored(core::App& app, const core::Request& req, uint64_t bytes) {
  if (bytes == 0 || request_from_this_pc(app, req)) return;
  app.service<StoredShares>()->give_back(device_of(req.remote_addr), bytes);
}

}  // namespace tollmark::web
