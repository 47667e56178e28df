/*
 * Turns address and network text into integers held in Uint128, and answers range questions by
 * masking and comparing those integers. Parsing runs from parse_ip_network through
 * parse_ip_address to the IPv4 or IPv6 reader, and a syntax failure at any depth comes back as
 * nullopt. Networks are built by make_net, which clears the host bits; contains and covers rely on
 * that. The two address sets are static lists, built from text at first use and not changed
 * afterwards.
 */
#include "web/ip_address.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tollmark::web {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no hex digit; test for it before the result is shifted into a
// value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint32_t> parse_v4(std::string_view s) {
  uint32_t value = 0;
  int parts = 0;
  size_t pos = 0;
  while (true) {
    size_t dot = s.find('.', pos);
    std::string_view part = s.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // The length limit also keeps octet small enough for int. "01" is refused, while a lone "0"
    // passes. A trailing dot leaves an empty last part and fails here.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    int octet = 0;
    for (char c : part) {
      if (!is_digit(c)) return std::nullopt;
      octet = octet * 10 + (c - '0');
    }
    if (octet > 255) return std::nullopt;
    value = (value << 8) | static_cast<uint32_t>(octet);
    if (++parts > 4) return std::nullopt;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  if (parts != 4) return std::nullopt;
  return value;
}

// Groups before "::" go to head and those after it to tail; the zeros between them come from the
// zero-filled array. "fe80::1" gives head {fe80} and tail {1}, placed at indexes 0 and 7.
std::optional<Uint128> parse_v6(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::vector<uint16_t> head, tail;
  bool seen_gap = false;
  std::string_view rest = s;
  if (auto gap = s.find("::"); gap != std::string_view::npos) {
    // The search restarts one character after the first hit, so ":::" is refused as well as two
    // separate gaps.
    if (s.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    seen_gap = true;
  }
  // Split into groups; an IPv4 tail may end the text.
  auto read_groups = [](std::string_view part, std::vector<uint16_t>& out, bool allow_v4_tail) -> bool {
    // An empty side is valid next to a gap, as in "::1" or "fe80::". Without a gap, the count of
    // eight in the caller refuses empty text.
    if (part.empty()) return true;
    size_t pos = 0;
    while (true) {
      size_t colon = part.find(':', pos);
      std::string_view g = part.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
      if (colon == std::string_view::npos && allow_v4_tail && g.find('.') != std::string_view::npos) {
        auto v4 = parse_v4(g);
        if (!v4) return false;
        out.push_back(static_cast<uint16_t>(*v4 >> 16));
        out.push_back(static_cast<uint16_t>(*v4 & 0xFFFF));
        return true;
      }
      if (g.empty() || g.size() > 4) return false;
      unsigned v = 0;
      for (char c : g) {
        int h = hex_value(c);
        if (h < 0) return false;
        v = v * 16 + unsigned(h);
      }
      out.push_back(static_cast<uint16_t>(v));
      if (colon == std::string_view::npos) return true;
      pos = colon + 1;
    }
  };
  if (seen_gap) {
    size_t gap = s.find("::");
    std::string_view left = s.substr(0, gap), right = s.substr(gap + 2);
    if (!read_groups(left, head, false) || !read_groups(right, tail, true)) return std::nullopt;
    // At most seven written groups, so that "::" stands for at least one zero group.
    if (head.size() + tail.size() > 7) return std::nullopt;
  } else {
    if (!read_groups(rest, head, true) || head.size() != 8) return std::nullopt;
  }
  std::array<uint16_t, 8> groups{};
  for (size_t i = 0; i < head.size(); ++i) groups[i] = head[i];
  for (size_t i = 0; i < tail.size(); ++i) groups[8 - tail.size() + i] = tail[i];
  Uint128 v = 0;
  for (auto g : groups) v = (v << 16) | g;
  return v;
}

// The mask is cut to the address width. For 32 bits and prefix 24, the shift by 8 runs past bit 31
// and the final & brings it back to 0xFFFFFF00. Prefix 0 returns early because shifting a 128-bit
// value by 128 is undefined.
Uint128 mask_of(int bits, int prefix) {
  if (prefix <= 0) return 0;
  Uint128 all = bits == 32 ? Uint128(0xFFFFFFFFu) : ~Uint128(0);
  return (all << (bits - prefix)) & all;
}

// Prefix length of a contiguous 32-bit netmask, or -1.
int v4_mask_length(uint32_t mask) {
  int ones = 0;
  while (ones < 32 && (mask & (0x80000000u >> ones))) ++ones;
  // Zero ones is handled apart, since a 32-bit value must not be shifted by 32.
  uint32_t expect = ones == 0 ? 0 : (0xFFFFFFFFu << (32 - ones));
  return mask == expect ? ones : -1;
}

IpNetwork make_net(const IpAddress& a, int prefix) {
  IpNetwork n;
  n.address = a;
  n.address.value &= mask_of(a.bits(), prefix);
  n.prefix = prefix;
  return n;
}

}  // namespace

std::string IpAddress::text() const {
  if (version == 4) {
    auto v = static_cast<uint32_t>(value);
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
           "." + std::to_string(v & 255);
  }
  std::array<unsigned, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = unsigned((value >> (16 * (7 - i))) & 0xFFFF);
  // RFC 5952: the longest run (two or more) of zero groups, the first on a tie, becomes "::".
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // The strict comparison keeps the first of two equal runs: 2001:db8:0:0:1:0:0:1 is written
    // 2001:db8::1:0:0:1. A single zero group stays "0".
    if (j - i > best_len && j - i >= 2) { best = i; best_len = j - i; }
    i = j;
  }
  static const char* HEX = "0123456789abcdef";
  auto group_text = [&](unsigned v) {
    std::string s;
    bool started = false;
    for (int sh = 12; sh >= 0; sh -= 4) {
      unsigned d = (v >> sh) & 15;
      // Leading zeros are dropped, but the last digit is written even when it is 0, so a zero
      // group is not left blank.
      if (d || started || sh == 0) { s += HEX[d]; started = true; }
    }
    return s;
  };
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // One less than the run length, because the loop's own ++i takes the last step.
      i += best_len - 1;
      continue;
    }
    // No separator at the very start or right after "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    out += group_text(g[i]);
  }
  if (!zone.empty()) out += "%" + zone;
  return out;
}

std::string IpNetwork::text() const { return address.text() + "/" + std::to_string(prefix); }

// Compares against the stored address unmasked, so a network whose host bits were not cleared
// would match nothing.
bool IpNetwork::contains(const IpAddress& a) const {
  if (a.version != address.version) return false;
  return (a.value & mask_of(a.bits(), prefix)) == address.value;
}

// Once the prefix is no longer than the other's, testing the other's first address is enough: both
// networks are aligned blocks, so one holds the other or they are apart.
bool IpNetwork::covers(const IpNetwork& other) const {
  return other.version() == version() && prefix <= other.prefix && contains(other.address);
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Any colon selects IPv6. A zone on an IPv4 address is therefore refused, as parse_v4 accepts no
  // '%'.
  if (text.find(':') == std::string_view::npos) {
    auto v4 = parse_v4(text);
    if (!v4) return std::nullopt;
    return IpAddress{4, *v4, {}};
  }
  std::string_view addr = text;
  std::string zone;
  if (auto pct = text.find('%'); pct != std::string_view::npos) {
    zone = std::string(text.substr(pct + 1));
    // A zone names an interface: a blank or a control character in it names none (and a text that
    // ends in one would not read back as the same address).
    const bool odd = std::any_of(zone.begin(), zone.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b <= 0x20 || b == 0x7f || c == '%' || c == '/';
    });
    if (zone.empty() || odd) return std::nullopt;
    addr = text.substr(0, pct);
  }
  auto v6 = parse_v6(addr);
  if (!v6) return std::nullopt;
  return IpAddress{6, *v6, zone};
}

std::optional<IpNetwork> parse_ip_network(std::string_view text) {
  std::string_view addr = text;
  std::optional<std::string_view> suffix;
  if (auto slash = text.find('/'); slash != std::string_view::npos) {
    addr = text.substr(0, slash);
    suffix = text.substr(slash + 1);
    if (suffix->find('/') != std::string_view::npos) return std::nullopt;
  }
  auto a = parse_ip_address(addr);
  if (!a) return std::nullopt;
  int prefix = a->bits();
  if (suffix) {
    std::string_view s = *suffix;
    // Three digits at most, so stoi cannot overflow. An empty suffix is not a number and ends as
    // nullopt for either version.
    bool digits = !s.empty() && s.size() <= 3;
    for (char c : s) digits = digits && is_digit(c);
    if (digits) {
      prefix = std::stoi(std::string(s));
      if (prefix > a->bits()) return std::nullopt;
    } else if (a->version == 4) {
      auto mask = parse_v4(s);
      if (!mask) return std::nullopt;
      prefix = v4_mask_length(*mask);
      if (prefix < 0) prefix = v4_mask_length(~*mask);
      if (prefix < 0) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return make_net(*a, prefix);
}

std::optional<std::vector<IpNetwork>> summarize_ip_range(const IpAddress& first, const IpAddress& last) {
  if (first.version != last.version || first.value > last.value) return std::nullopt;
  const int bits = first.bits();
  const Uint128 top = mask_of(bits, bits);
  std::vector<IpNetwork> out;
  Uint128 start = first.value;
  while (true) {
    // The largest aligned block at `start` that ends no later than `last`.
    int size_bits = 0;
    while (size_bits < bits) {
      const int next = size_bits + 1;
      // The full-width block is written out because a 128-bit shift by 128 is undefined.
      const Uint128 block = next >= 128 ? ~Uint128(0) : (Uint128(1) << next) - 1;  // block size - 1
      if ((start & block) != 0) break;
      // Compared as a distance, so nothing can overflow near the top of the address space; start
      // never exceeds last here.
      if (block > last.value - start) break;
      size_bits = next;
    }
    IpAddress a{first.version, start, {}};
    out.push_back(make_net(a, bits - size_bits));
    const Uint128 span = size_bits >= 128 ? ~Uint128(0) : (Uint128(1) << size_bits) - 1;
    const Uint128 end = start + span;
    // Stopping before end + 1 keeps start from wrapping to 0 when the range reaches the highest
    // address.
    if (end >= last.value || end == top) break;
    start = end + 1;
  }
  return out;
}

bool is_loopback_v4(const IpAddress& a) { return a.version == 4 && (a.value >> 24) == 127; }
bool is_link_local_v4(const IpAddress& a) { return a.version == 4 && (a.value >> 16) == 0xA9FE; }

bool in_private_use_set(const IpAddress& a) {
  if (a.version != 4) return false;
  if (a.value == 0xC0000009u || a.value == 0xC000000Au) return false;  // 192.0.0.9, 192.0.0.10
  // Built once, on the first call, and thread-safe as a function-local static. Each literal is
  // dereferenced without a check, so an added entry must be one that parse_ip_network accepts.
  static const std::vector<IpNetwork> NETS = [] {
    std::vector<IpNetwork> v;
    for (const char* n : {"0.0.0.0/8", "10.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12", "192.0.0.0/24",
                          "192.0.0.170/31", "192.0.2.0/24", "192.168.0.0/16", "198.18.0.0/15", "198.51.100.0/24",
                          "203.0.113.0/24", "240.0.0.0/4", "255.255.255.255/32"})
      v.push_back(*parse_ip_network(n));
    return v;
  }();
  for (const auto& n : NETS)
    if (n.contains(a)) return true;
  return false;
}

namespace {

// The one list behind both the address test and the network test, so the two cannot drift apart.
// IPv4 and IPv6 may be mixed because contains compares versions first.
const std::vector<IpNetwork>& private_lan_blocks() {
  static const std::vector<IpNetwork> BLOCKS = [] {
    std::vector<IpNetwork> v;
    for (const char* n : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "169.254.0.0/16",
                          "fc00::/7", "fe80::/10"})
      v.push_back(*parse_ip_network(n));
    return v;
  }();
  return BLOCKS;
}

}  // namespace

// An IPv4-mapped IPv6 address matches no block here; convert it to version 4 first, as caller_ip
// does.
bool in_private_lan_space(const IpAddress& a) {
  for (const auto& b : private_lan_blocks())
    if (b.contains(a)) return true;
  return false;
}

// A single block must cover the whole network. No two of the blocks adjoin, so no network is
// missed for being split between them.
bool private_lan_space_covers(const IpNetwork& n) {
  for (const auto& b : private_lan_blocks())
    if (b.covers(n)) return true;
  return false;
}

}  // namespace tollmark::web
