#include "web/caller_limits.hpp"

#include <algorithm>
#include <chrono>

#include "web/lan_access.hpp"

namespace tollmark::web {
namespace {

constexpr int STOP_POLL_MS = 100;  // how often a body waiting for room looks whether the server stops

}  // namespace

std::string device_of(const std::string& address) {
  auto ip = net::caller_ip(address);
  if (!ip || ip->version != 6) return address;
  ip->zone.clear();
  ip->value &= ~((net::Uint128(1) << 64) - 1);
  return ip->text() + "/64";
}

bool is_this_pc_socket(const std::string& remote, const std::string& local) {
  const auto ip = net::caller_ip(remote);
  if (!ip) return false;  // a caller the server cannot name is nobody
  if ((ip->version == 4 && (ip->value >> 24) == 127) || (ip->version == 6 && ip->value == 1)) return true;
  return remote == local;
}

CallerLimits::CallerLimits(size_t connections, size_t threads)
    : connections_(connections),
      lan_connections_(connections - std::min(CONNECTIONS_KEPT_FOR_THIS_PC, connections / 2)),
      threads_(threads),
      lan_threads_(threads - std::min(HANDLER_THREADS_KEPT_FOR_THIS_PC, threads / 2)) {}

CallerLimits::Room CallerLimits::connection_room(const Caller& c) const {
  util::MutexLock lk(mu_);
  return connection_room_locked(c);
}

CallerLimits::Room CallerLimits::connection_room_locked(const Caller& c) const {
  const bool all_full = this_pc_.connections + lan_total_.connections >= connections_;
  if (c.this_pc) return all_full ? Room::All : Room::Free;
  auto it = lan_.find(c.device);
  if (it != lan_.end() && it->second.connections >= MAX_CONNECTIONS_PER_ADDRESS) return Room::Address;
  if (lan_total_.connections >= lan_connections_) return Room::Lan;
  return all_full ? Room::All : Room::Free;
}

bool CallerLimits::open_connection(const Caller& c) {
  util::MutexLock lk(mu_);
  if (connection_room_locked(c) != Room::Free) return false;
  if (c.this_pc) {
    ++this_pc_.connections;
  } else {
    ++lan_[c.device].connections;
    ++lan_total_.connections;
  }
  return true;
}

void CallerLimits::close_connection(const Caller& c) {
  util::MutexLock lk(mu_);
  if (c.this_pc) {
    --this_pc_.connections;
    return;
  }
  --lan_[c.device].connections;
  --lan_total_.connections;
  forget_if_empty_locked(c.device);
}

bool CallerLimits::take_thread(const Caller& c) {
  util::MutexLock lk(mu_);
  if (this_pc_.threads + lan_total_.threads >= threads_) return false;
  if (c.this_pc) {
    ++this_pc_.threads;
    return true;
  }
  Held& mine = lan_[c.device];
  if (lan_total_.threads >= lan_threads_ || mine.threads >= MAX_HANDLER_THREADS_PER_ADDRESS) {
    forget_if_empty_locked(c.device);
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
  --lan_[c.device].threads;
  --lan_total_.threads;
  forget_if_empty_locked(c.device);
}

bool CallerLimits::body_fits_locked(const Caller& c, uint64_t bytes) const {
  const uint64_t all = this_pc_.body_bytes + lan_total_.body_bytes;
  if (all + bytes > MEMORY_BODIES_BUDGET_BYTES) return false;
  if (c.this_pc) return true;
  auto it = lan_.find(c.device);
  const uint64_t mine = it == lan_.end() ? 0 : it->second.body_bytes;
  return lan_total_.body_bytes + bytes <= MEMORY_BODIES_BUDGET_BYTES - MEMORY_BODIES_KEPT_FOR_THIS_PC_BYTES &&
         mine + bytes <= MEMORY_BODIES_PER_ADDRESS_BYTES;
}

bool CallerLimits::reserve_body(const Caller& c, uint64_t bytes, int wait_ms, const std::atomic<bool>* stopping) {
  util::MutexLock lk(mu_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (!body_fits_locked(c, bytes)) {
    if (stopping && stopping->load()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    lk.wait_for(body_room_,
                std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(STOP_POLL_MS)));
  }
  if (c.this_pc) {
    this_pc_.body_bytes += bytes;
  } else {
    lan_[c.device].body_bytes += bytes;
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
      lan_[c.device].body_bytes -= bytes;
      lan_total_.body_bytes -= bytes;
      forget_if_empty_locked(c.device);
    }
  }
  body_room_.notify_all();
}

uint64_t CallerLimits::body_bytes() const {
  util::MutexLock lk(mu_);
  return this_pc_.body_bytes + lan_total_.body_bytes;
}

void CallerLimits::forget_if_empty_locked(const std::string& address) {
  auto it = lan_.find(address);
  if (it != lan_.end() && it->second.empty()) lan_.erase(it);
}

}  // namespace tollmark::web
