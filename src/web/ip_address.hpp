#pragma once
// IPv4 and IPv6 addresses and networks as the LAN checks use them: strict parsing (dotted decimal
// without leading zeros; the RFC 4291 text forms with an optional "%zone"), canonical text forms
// (RFC 5952 for IPv6), containment, covering and range summaries. Pure; safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollmark::web {

using Uint128 = unsigned __int128;

struct IpAddress {
  int version = 4;       // 4 or 6
  Uint128 value = 0;     // 32 bits for version 4
  std::string zone;      // version 6 only; no part in containment
  std::string text() const;
  int bits() const { return version == 4 ? 32 : 128; }
};

struct IpNetwork {
  IpAddress address;     // host bits cleared
  int prefix = 32;
  int version() const { return address.version; }
  std::string text() const;  // "192.168.1.0/24", "fd00::/8"
  bool contains(const IpAddress& a) const;
  // Every address of `other` lies in this network (same version, prefix not longer).
  bool covers(const IpNetwork& other) const;
};

// The whole text must be one address; nothing is trimmed.
std::optional<IpAddress> parse_ip_address(std::string_view text);
// An address, or an address, "/" and a prefix (decimal; for IPv4 also a dotted netmask or host
// mask). Host bits are cleared, never refused.
std::optional<IpNetwork> parse_ip_network(std::string_view text);
// The fewest networks that make up exactly first..last, ascending; nullopt for mixed versions or
// first after last.
std::optional<std::vector<IpNetwork>> summarize_ip_range(const IpAddress& first, const IpAddress& last);

// IPv4 tests (false for IPv6).
bool is_loopback_v4(const IpAddress& a);
bool is_link_local_v4(const IpAddress& a);
// The IPv4 private-use set: the RFC 1918 ranges plus loopback, link-local, documentation,
// benchmarking and reserved networks (not 100.64.0.0/10).
bool in_private_use_set(const IpAddress& a);

// The address space a shop's own network may use: 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16,
// 100.64.0.0/10, 169.254.0.0/16, fc00::/7 and fe80::/10. Neither loopback nor any public address
// belongs to it.
bool in_private_lan_space(const IpAddress& a);
// Every address of `n` lies in that space (so 0.0.0.0/0 or 10.0.0.0/7 do not).
bool private_lan_space_covers(const IpNetwork& n);

}  // namespace tollmark::web
