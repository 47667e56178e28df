/*
 * Finds a display name for the device behind a request: the name in its signed cookie, this PC's
 * own name, a reverse lookup of its address, the address itself, or a fixed fallback. Lookups run
 * on worker threads and callers wait a limited time, sharing one running lookup per address. mu_
 * guards the cache and the pending table, while each lookup has its own lock for its answer; the
 * two are not held together.
 */
#include "rip/submit/device_names.hpp"

#include <chrono>

#include "core/app.hpp"
#include "core/http.hpp"
#include "isi/isi_naming.hpp"
#include "platform/reverse_lookup.hpp"
#include "rip/submit/art_drop_store.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "web/request_origin.hpp"
#include "web/session.hpp"

namespace tollmark::rip {

namespace {

constexpr const char* COOKIE_DEVICE_KEY = "device";

double steady_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string before_first_dot(const std::string& s) { return s.substr(0, s.find('.')); }

std::string short_reverse_name(const std::optional<std::string>& name) {
  // Addresses are ruled out before the cut at the first dot, which would otherwise turn one into
  // its first number. press-3.shop.lan gives press-3.
  if (!name || name->empty() || platform::is_ip_address(*name)) return "";
  const std::string lower = util::to_lower(*name);
  if (lower == "localhost" || lower == "localhost.localdomain") return "";
  return before_first_dot(*name);
}

}  // namespace

DeviceNames::DeviceNames(core::App& app) : resolver(platform::reverse_lookup), app_(app) {}

void DeviceNames::finish_lookup(const std::string& address, const std::optional<std::string>& name) {
  util::MutexLock lk(mu_);
  // Leaving the pending table and entering the cache happen under one lock, so a caller arriving
  // meanwhile finds the address in one or the other and starts no second lookup.
  pending_.erase(address);
  if (cache_.size() >= REVERSE_NAME_CACHE_MAX) {
    const double now = steady_now();
    std::erase_if(cache_, [now](const auto& kv) { return kv.second.expires <= now; });
    if (cache_.size() >= REVERSE_NAME_CACHE_MAX) cache_.clear();
  }
  cache_[address] = Cached{short_reverse_name(name), steady_now() + cache_s};
}

std::string DeviceNames::reverse_name(const std::string& address) {
  std::shared_ptr<Lookup> lookup;
  {
    util::MutexLock lk(mu_);
    auto hit = cache_.find(address);
    // An empty name is a hit as well, so a failed lookup is not repeated until its entry expires.
    if (hit != cache_.end() && hit->second.expires > steady_now()) return hit->second.name;
    auto running = pending_.find(address);
    if (running != pending_.end()) {
      lookup = running->second;
    } else {
      if (pending_.size() >= MAX_PENDING_LOOKUPS) return "";
      lookup = std::make_shared<Lookup>();
      pending_[address] = lookup;
      try {
        // The worker writes only into its own lookup record and the cache, so an answer that comes
        // after the caller stopped waiting affects no request.
        app_.workers.spawn(ART_DROP_LOOKUP_THREAD, [this, address, lookup, resolve = resolver](core::Worker&) {
          std::optional<std::string> name;
          try {
            name = resolve(address);
          } catch (const std::exception&) {
            name.reset();
          }
          {
            util::MutexLock rl(lookup->mu);
            lookup->done = true;
            lookup->name = name;
          }
          lookup->cv.notify_all();
          finish_lookup(address, name);
        });
      } catch (const std::exception&) {
        // A record left behind here would make later callers wait for an answer no worker will
        // give.
        pending_.erase(address);
        return "";
      }
    }
  }
  util::MutexLock rl(lookup->mu);
  // The condition also covers an answer that came before the wait began. On a timeout the caller
  // gets an empty name, and the worker still fills the cache for later requests.
  rl.wait_for(lookup->cv, std::chrono::duration<double>(lookup_wait_s),
              [&]() TM_REQUIRES(lookup->mu) { return lookup->done; });
  return lookup->done ? short_reverse_name(lookup->name) : "";
}

std::string art_drop_client_ip(const core::Request& req) {
  std::string ip = req.header("Cf-Connecting-Ip");
  if (ip.empty()) {
    ip = req.header("X-Forwarded-For");
    ip = ip.substr(0, ip.find(','));
  }
  ip = util::trim(ip);
  return ip.empty() ? req.remote_addr : ip;
}

std::string device_cookie_value(core::App& app, const std::string& device) {
  return web::sign_session(app.service<web::SessionKey>()->get(), Json{{COOKIE_DEVICE_KEY, device}}, std::nullopt);
}

std::optional<std::string> device_from_cookie(core::App& app, const std::string& value) {
  if (value.empty()) return std::nullopt;
  const auto payload =
      web::open_session(app.service<web::SessionKey>()->get(), value, static_cast<int64_t>(util::now_epoch()));
  if (!payload || !payload->is_object()) return std::nullopt;
  const auto it = payload->find(COOKIE_DEVICE_KEY);
  if (it == payload->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string art_drop_device_name(core::App& app, const core::Request& req) {
  if (auto signed_name = device_from_cookie(app, req.cookie(DEVICE_COOKIE))) {
    // The cookie's name goes through the same limit as a looked-up one; if nothing is left of it,
    // the name is worked out as if there were no cookie.
    std::string name = win_safe_name(*signed_name, DEVICE_NAME_LIMIT);
    if (!name.empty()) return name;
  }
  std::string raw;
  if (web::request_from_this_pc(app, req)) {
    raw = before_first_dot(isi::host_display_name());
  } else {
    const std::string ip = art_drop_client_ip(req);
    raw = ip.empty() ? "" : app.service<DeviceNames>()->reverse_name(ip);
    // Also reached while a lookup is still running, so a device can show its address first and its
    // name on a later request.
    if (raw.empty()) raw = ip;
  }
  std::string name = win_safe_name(raw, DEVICE_NAME_LIMIT);
  return name.empty() ? DEVICE_FALLBACK_NAME : name;
}

}  // namespace tollmark::rip
