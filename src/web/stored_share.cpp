/*
 * Counts the bytes each calling device has stored and refuses more once its share or the disk's
 * margin is used up. Work of known size goes through reserve_stored and give_back_stored; work
 * whose size shows only as it runs holds a StoredHold, which reserves first, may grow, and is
 * settled by keep or undone by its destructor. Both book into the App's StoredShares, which also
 * remembers bytes per thing so that forget can return them when the thing goes. Callers on this PC
 * are not counted.
 */
#include "web/stored_share.hpp"

#include <algorithm>
#include <optional>

#include "core/app.hpp"
#include "core/http.hpp"
#include "platform/file_reads.hpp"
#include "platform/system.hpp"
#include "util/digest.hpp"
#include "web/caller_limits.hpp"
#include "web/form_upload.hpp"
#include "web/request_origin.hpp"

namespace tollmark::web {

namespace {

// What a thing is remembered by: a digest of its name (a name may be as long as a folder's path),
// so that every remembered count takes the same small room.
std::string thing_key(const std::string& thing) { return util::sha256_hex(thing).substr(0, 32); }

}  // namespace

// Books all of the bytes or none. The limit is compared by subtraction because mine + bytes could
// wrap: with 10 bytes of the share left, 10 pass and 11 are refused.
bool StoredShares::take(const std::string& device, uint64_t bytes, const std::string& thing) {
  util::MutexLock lk(mu_);
  uint64_t& mine = held_[device];
  if (mine > STORED_PER_DEVICE_BYTES || bytes > STORED_PER_DEVICE_BYTES - mine) {
    // The lookup above created an entry for an unknown device; a refusal must not leave it behind
    // at zero.
    if (mine == 0) held_.erase(device);
    return false;
  }
  mine += bytes;
  if (thing.empty() || bytes == 0) return true;
  const std::string key = thing_key(thing);
  auto& devices = by_thing_[key];
  // remembered_ counts pairs of thing and device, so a known pair grows even when the table is
  // full. A new pair that finds no room is still counted against the device, but forget cannot
  // return its bytes later.
  if (auto it = devices.find(device); it != devices.end()) {
    it->second += bytes;
  } else if (remembered_ < STORED_THINGS_REMEMBERED) {
    devices.emplace(device, bytes);
    ++remembered_;
  } else if (devices.empty()) {
    // Removes the empty entry that by_thing_[key] has just made.
    by_thing_.erase(key);
  }
  return true;
}

// Must be given the same thing as take, or the device's total and the thing's record drift apart.
// Subtractions stop at zero, so returning too much cannot wrap the unsigned counts.
void StoredShares::give_back(const std::string& device, uint64_t bytes, const std::string& thing) {
  util::MutexLock lk(mu_);
  auto it = held_.find(device);
  if (it == held_.end()) return;
  it->second -= std::min(it->second, bytes);
  if (it->second == 0) held_.erase(it);
  if (thing.empty()) return;
  auto t = by_thing_.find(thing_key(thing));
  if (t == by_thing_.end()) return;
  auto d = t->second.find(device);
  if (d == t->second.end()) return;
  d->second -= std::min(d->second, bytes);
  if (d->second > 0) return;
  t->second.erase(d);
  --remembered_;
  if (t->second.empty()) by_thing_.erase(t);
}

// Returns to every device remembered for the thing what it had booked there, whoever asks.
void StoredShares::forget(const std::string& thing) {
  const std::string key = thing_key(thing);
  util::MutexLock lk(mu_);
  auto t = by_thing_.find(key);
  if (t == by_thing_.end()) return;
  for (const auto& [device, bytes] : t->second) {
    auto it = held_.find(device);
    if (it == held_.end()) continue;
    it->second -= std::min(it->second, bytes);
    if (it->second == 0) held_.erase(it);
  }
  // One for each device in the record, matching the increments in take.
  remembered_ -= t->second.size();
  by_thing_.erase(t);
}

uint64_t StoredShares::held(const std::string& device) const {
  util::MutexLock lk(mu_);
  auto it = held_.find(device);
  return it == held_.end() ? 0 : it->second;
}

size_t StoredShares::remembered() const {
  util::MutexLock lk(mu_);
  return remembered_;
}

namespace {

// The free space of the disk that holds `where`, looked at from the nearest folder that exists.
std::optional<uint64_t> free_space_at(platform::FileSystem& files, std::filesystem::path where) {
  // Climbs towards the root until a folder answers, so a target not yet created can be asked
  // about. The root is its own parent, which ends the climb; a relative path ends at the empty
  // one.
  for (int up = 0; up < 64 && !where.empty(); ++up) {
    if (auto free = platform::available_bytes(files, where)) return free;
    if (where == where.parent_path()) break;
    where = where.parent_path();
  }
  return std::nullopt;
}

}  // namespace

// Returns what was booked, which may exceed `bytes` for a new item; that figure, not the size, is
// what give_back_stored must get. Unknown free space skips both disk checks, but the share still
// applies.
uint64_t reserve_stored(core::App& app, const core::Request& req, uint64_t bytes, const std::filesystem::path& where,
                        bool new_item, const std::string& thing) {
  const uint64_t counted = new_item ? std::max(bytes, STORED_ITEM_MIN_BYTES) : bytes;
  const std::optional<uint64_t> free = free_space_at(app.files(), where);
  // Stands before the exemption for this PC, since nobody can write to a disk without room. It
  // compares the real size, not the raised minimum.
  if (free && *free < bytes) throw core::HttpError(507, "err_disk_full", "disk_full");
  if (request_from_this_pc(app, req)) return 0;
  if (free && !leaves_disk_margin(*free, counted)) throw core::HttpError(413, DISK_MARGIN_KEY, "disk_margin");
  if (!app.service<StoredShares>()->take(device_of(req.remote_addr), counted, thing))
    throw core::HttpError(413, STORED_SHARE_KEY, "stored_share", Json{{"max", STORED_PER_DEVICE_BYTES}});
  return counted;
}

void give_back_stored(core::App& app, const core::Request& req, uint64_t bytes, const std::string& thing) {
  if (bytes == 0 || request_from_this_pc(app, req)) return;
  app.service<StoredShares>()->give_back(device_of(req.remote_addr), bytes, thing);
}

void forget_stored(core::App& app, const std::string& thing) { app.service<StoredShares>()->forget(thing); }

// Takes the codes that grow hands out; any code but "disk_margin" is answered as a used-up share.
void throw_stored_refusal(const std::string& code) {
  if (code == "disk_margin") throw core::HttpError(413, DISK_MARGIN_KEY, "disk_margin");
  throw core::HttpError(413, STORED_SHARE_KEY, "stored_share", Json{{"max", STORED_PER_DEVICE_BYTES}});
}

// A hold without shares_ is the exempt one: grow always agrees, and keep and the destructor do
// nothing.
std::shared_ptr<StoredHold> StoredHold::ask(core::App& app, const core::Request& req, uint64_t bytes,
                                            const std::filesystem::path& where, const std::string& thing) {
  auto hold = std::make_shared<StoredHold>();
  if (request_from_this_pc(app, req)) return hold;
  const uint64_t counted = std::max(bytes, STORED_ITEM_MIN_BYTES);
  // What work may take at most is no disk's need yet: a disk with less free than that is the
  // margin's refusal, never a full disk's.
  const std::optional<uint64_t> free = free_space_at(app.files(), where);
  if (free && !leaves_disk_margin(*free, counted)) throw_stored_refusal("disk_margin");
  auto shares = app.service<StoredShares>();
  const std::string device = device_of(req.remote_addr);
  if (!shares->take(device, counted, thing)) throw_stored_refusal("stored_share");
  // Filled only after take succeeded, so a refused hold is destroyed without giving back bytes it
  // never booked.
  hold->app_ = &app;
  hold->shares_ = std::move(shares);
  hold->device_ = device;
  hold->thing_ = thing;
  util::MutexLock lk(hold->mu_);
  hold->counted_ = counted;
  return hold;
}

std::shared_ptr<StoredHold> StoredHold::ask(core::App& app, const core::Request& req,
                                            const std::function<uint64_t()>& at_most, const std::filesystem::path& where,
                                            const std::string& thing) {
  if (request_from_this_pc(app, req)) return std::make_shared<StoredHold>();
  // at_most is called only here, so callers on this PC are spared working out the size.
  return ask(app, req, at_most(), where, thing);
}

// Work that ends without keep, by an exception for instance, returns everything it had booked.
StoredHold::~StoredHold() {
  util::MutexLock lk(mu_);
  if (shares_ && counted_ > 0 && !settled_) shares_->give_back(device_, counted_, thing_);
}

uint64_t StoredHold::counted() const {
  util::MutexLock lk(mu_);
  return counted_;
}

// `bytes` is the addition, not the new total. On refusal the earlier booking stands, and the
// caller may go on with what it has or drop the hold.
bool StoredHold::grow(uint64_t bytes, const std::filesystem::path& where, const char** refused_code) {
  if (!shares_ || bytes == 0) return true;
  util::MutexLock lk(mu_);
  if (settled_) return true;
  const char* code = nullptr;
  const std::optional<uint64_t> free = free_space_at(app_->files(), where);
  if (free && !leaves_disk_margin(*free, bytes)) code = "disk_margin";
  else if (!shares_->take(device_, bytes, thing_)) code = "stored_share";
  if (code) {
    if (refused_code) *refused_code = code;
    return false;
  }
  counted_ += bytes;
  return true;
}

// Null means refused, while an exempt hold yields another exempt one. The new booking names no
// thing, so forget will not return it.
std::shared_ptr<StoredHold> StoredHold::another(uint64_t bytes, const std::filesystem::path& where) const {
  auto hold = std::make_shared<StoredHold>();
  if (!shares_) return hold;
  const uint64_t counted = std::max(bytes, STORED_ITEM_MIN_BYTES);
  const std::optional<uint64_t> free = free_space_at(app_->files(), where);
  if (free && !leaves_disk_margin(*free, counted)) return nullptr;
  if (!shares_->take(device_, counted)) return nullptr;
  hold->app_ = app_;
  hold->shares_ = shares_;
  hold->device_ = device_;
  util::MutexLock lk(hold->mu_);
  hold->counted_ = counted;
  return hold;
}

// Settles once; later calls change nothing. With a minimum of M and 5M booked, 2M written returns
// 3M, and a new item of M/2 still keeps M. Writing more than was booked keeps only the booking, so
// work must grow the hold first.
void StoredHold::keep(uint64_t written, bool new_item) {
  util::MutexLock lk(mu_);
  if (!shares_ || settled_) return;
  settled_ = true;
  const uint64_t kept = std::min(counted_, new_item ? std::max(written, STORED_ITEM_MIN_BYTES) : written);
  shares_->give_back(device_, counted_ - kept, thing_);
  counted_ = kept;
}

}  // namespace tollmark::web
