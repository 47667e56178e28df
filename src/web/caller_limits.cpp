/*
 * Keeps count of what callers hold and refuses or delays what would go past a share. A LAN caller
 * is counted twice, under its device and in the LAN total, and this PC once, so the sum of this PC
 * and the LAN total is what everyone holds. One mutex guards the counts, and the methods ending in
 * _locked expect it held. Each successful open, take or reserve must be given back with the same
 * Caller, and a release of body or disk bytes wakes those waiting for room.
 */
#include "web/caller_limits.hpp"

#include <algorithm>
#include <chrono>

#include "web/ip_address.hpp"
#include "web/lan_access.hpp"

namespace tollmark::web {
namespace {

constexpr int STOP_POLL_MS = 100;  // how often a body waiting for room looks whether the server stops

// True when `more` bytes beside the `held` ones stay within `bound`, for any `more`.
bool fits_within(uint64_t held, uint64_t more, uint64_t bound) { return held <= bound && more <= bound - held; }

}  // namespace

// The two constants make 1012 MiB. With 100 MiB pending, a write of 50 MiB needs at least 1162 MiB
// free. The first test keeps `keep + pending` from wrapping.
bool leaves_disk_margin(uint64_t free_disk, uint64_t bytes, uint64_t pending) {
  const uint64_t keep = FORM_FILES_DISK_MARGIN_BYTES + FORM_FILES_KEPT_FOR_THIS_PC_BYTES;
  return pending <= UINT64_MAX - keep && fits_within(keep + pending, bytes, free_disk);
}

std::string device_of(const std::string& address) {
  const auto ip = web::parse_ip_address(address);
  // An IPv4 address, or text that is no address, is its own key.
  if (!ip || ip->version != 6) return address;
  constexpr int MAPPED_V4_SHIFT = 32;
  if ((ip->value >> MAPPED_V4_SHIFT) == 0xffff) {
    // An IPv4 caller on a socket of both kinds: the IPv4 address alone.
    web::IpAddress v4;
    v4.value = ip->value & 0xffffffffu;
    return v4.text();
  }
  // A link-local address (fe80::/10) names its machine by the whole address: every device of the
  // link shares the one network.
  constexpr int LINK_LOCAL_SHIFT = 118;
  // The shift leaves the top ten bits, and 0x3fa is 1111111010, the start of fe80::.
  if ((ip->value >> LINK_LOCAL_SHIFT) == 0x3fa) return ip->text();
  web::IpNetwork network;
  network.address.version = 6;
  // Clears the low 64 bits, so fd00:1:2:3:a:b:c:d and fd00:1:2:3::9 both count as fd00:1:2:3::/64.
  network.address.value = ip->value & ~((web::Uint128{1} << (128 - DEVICE_NETWORK_PREFIX_V6)) - 1);
  network.prefix = DEVICE_NETWORK_PREFIX_V6;
  return network.text();
}

bool is_this_pc_socket(const std::string& remote, const std::string& local) {
  const auto ip = web::caller_ip(remote);
  if (!ip) return false;  // a caller the server cannot name is nobody
  if ((ip->version == 4 && (ip->value >> 24) == 127) || (ip->version == 6 && ip->value == 1)) return true;
  return remote == local;
}

namespace {
// body_fits_locked subtracts the kept part from the total, and the unsigned difference would wrap
// if the kept part were larger.
CallerShares checked(CallerShares s) {
  s.bodies_kept_for_this_pc = std::min(s.bodies_kept_for_this_pc, s.bodies_total);
  return s;
}
}  // namespace

// The half matters for small totals: of 2000 connections the LAN may use 1488, of 600 it may use
// 300.
CallerLimits::CallerLimits(size_t connections, size_t threads, CallerShares shares)
    : shares_(checked(shares)),
      connections_(connections),
      lan_connections_(connections - std::min(CONNECTIONS_KEPT_FOR_THIS_PC, connections / 2)),
      threads_(threads),
      lan_threads_(threads - std::min(HANDLER_THREADS_KEPT_FOR_THIS_PC, threads / 2)) {}

CallerLimits::Room CallerLimits::connection_room(const Caller& c) const {
  util::MutexLock lk(mu_);
  return connection_room_locked(c);
}

// The order of the tests decides which reason is given: the device's own share first, then the
// LAN's part, then the total. This PC is held to the total alone.
CallerLimits::Room CallerLimits::connection_room_locked(const Caller& c) const {
  const bool all_full = this_pc_.connections + lan_total_.connections >= connections_;
  if (c.this_pc) return all_full ? Room::All : Room::Free;
  auto it = lan_.find(device_of(c.address));
  if (it != lan_.end() && it->second.connections >= MAX_CONNECTIONS_PER_ADDRESS) return Room::Address;
  if (lan_total_.connections >= lan_connections_) return Room::Lan;
  return all_full ? Room::All : Room::Free;
}

bool CallerLimits::open_connection(const Caller& c) {
  util::MutexLock lk(mu_);
  // Tested and counted under one lock, so two callers cannot both take the last place; an earlier
  // answer of connection_room may be out of date by now.
  if (connection_room_locked(c) != Room::Free) return false;
  if (c.this_pc) {
    ++this_pc_.connections;
  } else {
    ++lan_[device_of(c.address)].connections;
    ++lan_total_.connections;
  }
  return true;
}

void CallerLimits::close_connection(const Caller& c) {
  util::MutexLock lk(mu_);
  if (c.this_pc) {
    // The counts are unsigned, so a close without its successful open would wrap them.
    --this_pc_.connections;
    return;
  }
  --lan_[device_of(c.address)].connections;
  --lan_total_.connections;
  forget_if_empty_locked(device_of(c.address));
}

bool CallerLimits::take_thread(const Caller& c) {
  util::MutexLock lk(mu_);
  if (this_pc_.threads + lan_total_.threads >= threads_) return false;
  if (c.this_pc) {
    ++this_pc_.threads;
    return true;
  }
  Held& mine = lan_[device_of(c.address)];
  if (lan_total_.threads >= lan_threads_ || mine.threads >= MAX_HANDLER_THREADS_PER_ADDRESS) {
    // The lookup above adds an entry for a device not seen before, and a refusal must not leave it
    // behind. `mine` may dangle after this call.
    forget_if_empty_locked(device_of(c.address));
    return false;
  }
  ++mine.threads;
  ++lan_total_.threads;
  return true;
}

void CallerLimits::give_thread(const Caller& c) {
  util::MutexLock lk(mu_);
  if (c.this_pc) {
    --this_pc_.threads;
    return;
  }
  --lan_[device_of(c.address)].threads;
  --lan_total_.threads;
  forget_if_empty_locked(device_of(c.address));
}

bool CallerLimits::body_fits_locked(const Caller& c, uint64_t bytes) const {
  // Each sum is compared as the room left, so that no size a caller declares can wrap it.
  const uint64_t all = this_pc_.body_bytes + lan_total_.body_bytes;
  if (!fits_within(all, bytes, shares_.bodies_total)) return false;
  if (c.this_pc) return true;
  auto it = lan_.find(device_of(c.address));
  const uint64_t mine = it == lan_.end() ? 0 : it->second.body_bytes;
  // With the default shares the LAN together gets 512 - 128 = 384 MiB and one device 128 MiB, so
  // three devices with full shares use up the LAN's part.
  return fits_within(lan_total_.body_bytes, bytes, shares_.bodies_total - shares_.bodies_kept_for_this_pc) &&
         fits_within(mine, bytes, shares_.bodies_per_address);
}

bool CallerLimits::wait_for_room_locked(util::MutexLock& lk, const Caller& c, uint64_t bytes, bool disk, int wait_ms,
                                        const std::atomic<bool>* stopping) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  // Room is tested before the stop flag and the deadline, so a body that fits is admitted even
  // with a wait of 0. The wait lets go of the mutex, so others can release meanwhile, and lasts at
  // most STOP_POLL_MS because setting the flag wakes nobody.
  while (!(disk ? disk_fits_locked(c, bytes) : body_fits_locked(c, bytes))) {
    if (stopping && stopping->load()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    lk.wait_for(body_room_,
                std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(STOP_POLL_MS)));
  }
  return true;
}

bool CallerLimits::reserve_body(const Caller& c, uint64_t bytes, int wait_ms, const std::atomic<bool>* stopping) {
  util::MutexLock lk(mu_);
  if (!wait_for_room_locked(lk, c, bytes, false, wait_ms, stopping)) return false;
  if (c.this_pc) {
    this_pc_.body_bytes += bytes;
  } else {
    lan_[device_of(c.address)].body_bytes += bytes;
    lan_total_.body_bytes += bytes;
  }
  return true;
}

void CallerLimits::release_body(const Caller& c, uint64_t bytes) {
  if (bytes == 0) return;
  {
    util::MutexLock lk(mu_);
    if (c.this_pc) {
      this_pc_.body_bytes -= bytes;
    } else {
      lan_[device_of(c.address)].body_bytes -= bytes;
      lan_total_.body_bytes -= bytes;
      forget_if_empty_locked(device_of(c.address));
    }
  }
  // Wakes all, since waiters want different sizes from different shares and a single one woken
  // might still not fit.
  body_room_.notify_all();
}

uint64_t CallerLimits::body_bytes() const {
  util::MutexLock lk(mu_);
  return this_pc_.body_bytes + lan_total_.body_bytes;
}

bool CallerLimits::disk_fits_locked(const Caller& c, uint64_t bytes) const {
  if (c.this_pc) return true;
  auto it = lan_.find(device_of(c.address));
  const uint64_t mine = it == lan_.end() ? 0 : it->second.disk_bytes;
  return fits_within(lan_total_.disk_bytes, bytes, shares_.files_lan) && fits_within(mine, bytes, shares_.files_per_address);
}

CallerLimits::DiskRoom CallerLimits::reserve_disk(const Caller& c, uint64_t bytes, std::optional<uint64_t> free_disk,
                                                  int wait_ms, const std::atomic<bool>* stopping) {
  util::MutexLock lk(mu_);
  if (free_disk && !c.this_pc) {
    // What the disk must keep beside a LAN form's bytes: the PC's last free space, room for its
    // own forms, and what the forms counted before have yet to write.
    if (!leaves_disk_margin(*free_disk, bytes, this_pc_.disk_unwritten + lan_total_.disk_unwritten)) return DiskRoom::Margin;
  }
  if (!wait_for_room_locked(lk, c, bytes, true, wait_ms, stopping)) return DiskRoom::Busy;
  Held& held = c.this_pc ? this_pc_ : lan_[device_of(c.address)];
  // Say 10 bytes are reserved, 4 written and then all released with 6 unwritten: disk_bytes goes
  // 10, 10, 0 and disk_unwritten 10, 6, 0.
  held.disk_bytes += bytes;
  held.disk_unwritten += bytes;
  if (!c.this_pc) {
    lan_total_.disk_bytes += bytes;
    lan_total_.disk_unwritten += bytes;
  }
  return DiskRoom::Free;
}

void CallerLimits::disk_written(const Caller& c, uint64_t bytes) {
  util::MutexLock lk(mu_);
  Held& held = c.this_pc ? this_pc_ : lan_[device_of(c.address)];
  // Stops at zero, so a report larger than what is outstanding cannot wrap the count.
  held.disk_unwritten -= std::min(held.disk_unwritten, bytes);
  if (!c.this_pc) lan_total_.disk_unwritten -= std::min(lan_total_.disk_unwritten, bytes);
}

void CallerLimits::release_disk(const Caller& c, uint64_t bytes, uint64_t unwritten) {
  if (bytes == 0) return;
  {
    util::MutexLock lk(mu_);
    Held& held = c.this_pc ? this_pc_ : lan_[device_of(c.address)];
    held.disk_bytes -= bytes;
    held.disk_unwritten -= std::min(held.disk_unwritten, unwritten);
    if (!c.this_pc) {
      lan_total_.disk_bytes -= bytes;
      lan_total_.disk_unwritten -= std::min(lan_total_.disk_unwritten, unwritten);
      // Comes last, as it may erase the entry `held` refers to.
      forget_if_empty_locked(device_of(c.address));
    }
  }
  body_room_.notify_all();
}

uint64_t CallerLimits::disk_bytes() const {
  util::MutexLock lk(mu_);
  return this_pc_.disk_bytes + lan_total_.disk_bytes;
}

void CallerLimits::forget_if_empty_locked(const std::string& address) {
  auto it = lan_.find(address);
  // An entry stays while its device holds anything of any kind, so closing a connection does not
  // lose the bytes of a body still counted.
  if (it != lan_.end() && it->second.empty()) lan_.erase(it);
}

}  // namespace tollmark::web
