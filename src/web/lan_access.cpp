#include "web/lan_access.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

#include "core/app.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::net {
namespace {

constexpr auto ADDRESS_CACHE_TTL = std::chrono::seconds(30);
constexpr size_t MAX_NOTED_CALLERS = 200;

// Per-App caches of the adapter addresses and the refused gate callers.
struct LanState {
  explicit LanState(core::App&) {}
  std::mutex mu;
  std::vector<std::string> addresses;
  std::chrono::steady_clock::time_point fetched{};
  bool have_addresses = false;
  std::deque<Json> refused;
};

std::vector<std::string> read_adapter_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr) continue;
    char buf[INET6_ADDRSTRLEN] = {0};
    if (it->ifa_addr->sa_family == AF_INET) {
      auto* sa = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
      if (inet_ntop(AF_INET, &sa->sin_addr, buf, sizeof buf)) out.emplace_back(buf);
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      auto* sa = reinterpret_cast<sockaddr_in6*>(it->ifa_addr);
      if (inet_ntop(AF_INET6, &sa->sin6_addr, buf, sizeof buf)) out.emplace_back(util::to_lower(buf));
    }
  }
  freeifaddrs(list);
  return out;
}

std::optional<uint32_t> ipv4_value(const std::string& addr) {
  in_addr a{};
  if (inet_pton(AF_INET, addr.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

bool is_ipv6(const std::string& addr) {
  in6_addr a{};
  return inet_pton(AF_INET6, addr.c_str(), &a) == 1;
}

bool in_network(uint32_t ip, const std::string& cidr) {
  auto slash = cidr.find('/');
  auto base = ipv4_value(util::trim(cidr.substr(0, slash)));
  if (!base) return false;
  int bits = 32;
  if (slash != std::string::npos) {
    auto b = util::parse_int(util::trim(cidr.substr(slash + 1)));
    if (!b || *b < 0 || *b > 32) return false;
    bits = int(*b);
  }
  uint32_t mask = bits == 0 ? 0 : (0xFFFFFFFFu << (32 - bits));
  return (ip & mask) == (*base & mask);
}

}  // namespace

std::string plain_address(const std::string& addr) {
  std::string a = util::trim(addr);
  if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
  if (util::starts_with_ci(a, "::ffff:") && ipv4_value(a.substr(7))) a = a.substr(7);
  return util::to_lower(a);
}

std::vector<std::string> own_addresses(core::App& app) {
  auto st = app.service<LanState>();
  std::lock_guard lk(st->mu);
  auto now = std::chrono::steady_clock::now();
  if (!st->have_addresses || now - st->fetched > ADDRESS_CACHE_TTL) {
    st->addresses = read_adapter_addresses();
    st->fetched = now;
    st->have_addresses = true;
  }
  return st->addresses;
}

bool lan_is_this_pc(core::App& app, const std::string& addr) {
  const std::string a = plain_address(addr);
  if (a.empty() || a == "::1" || a.rfind("127.", 0) == 0) return true;
  auto own = own_addresses(app);
  return std::find(own.begin(), own.end(), a) != own.end();
}

bool is_private_addr(core::App& app, const std::string& addr) {
  const std::string a = plain_address(addr);
  if (a.empty() || a == "127.0.0.1" || a == "::1") return true;
  for (const char* prefix : {"10.", "192.168.", "169.254.", "fe80:", "fd", "fc"})
    if (a.rfind(prefix, 0) == 0) return true;
  auto ip = ipv4_value(a);
  if (!ip) return false;
  if (in_network(*ip, "172.16.0.0/12") || in_network(*ip, "100.64.0.0/10")) return true;
  Json nets = app.settings.get("lan_networks", Json::array());
  if (nets.is_array())
    for (const auto& n : nets)
      if (n.is_string() && in_network(*ip, n.get<std::string>())) return true;
  for (const auto& own : own_addresses(app)) {
    auto o = ipv4_value(own);
    if (o && (*o >> 24) != 127 && (*o & 0xFFFFFF00u) == (*ip & 0xFFFFFF00u)) return true;
  }
  return false;
}

std::string host_of_header(const std::string& host_header) {
  std::string h = util::to_lower(util::trim(host_header));
  if (!h.empty() && h.front() == '[') {
    auto close = h.find(']');
    return close == std::string::npos ? h.substr(1) : h.substr(1, close - 1);
  }
  // A bare IPv6 address has several colons and no port.
  if (std::count(h.begin(), h.end(), ':') > 1) return h;
  return h.substr(0, h.find(':'));
}

bool host_allowed(const std::string& host) {
  if (host.empty() || host == "localhost") return true;
  if (ipv4_value(host) || is_ipv6(host)) return true;
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) == 0 && name[0]) {
    std::string own = util::to_lower(name);
    if (own.size() > 6 && own.compare(own.size() - 6, 6, ".local") == 0) own.resize(own.size() - 6);
    if (host == own || host == own + ".local") return true;
  }
  return false;
}

void lan_note_gate_caller(core::App& app, const std::string& ip, const std::string& ra, bool ra_ok) {
  try {
    if (ra_ok) return;
    const std::string token = app.settings.get_text("remote_access_token");
    if (!ra.empty() && !token.empty() && ra.size() == token.size() &&
        CRYPTO_memcmp(ra.data(), token.data(), ra.size()) == 0)
      return;
    auto st = app.service<LanState>();
    std::lock_guard lk(st->mu);
    st->refused.push_back(Json{{"ip", ip}, {"reason", "no_remote_code"}, {"at", util::now_local()}});
    while (st->refused.size() > MAX_NOTED_CALLERS) st->refused.pop_front();
  } catch (...) {
  }
}

Json refused_gate_callers(core::App& app) {
  auto st = app.service<LanState>();
  std::lock_guard lk(st->mu);
  Json out = Json::array();
  for (const auto& e : st->refused) out.push_back(e);
  return out;
}

}  // namespace tollmark::net
