#include "net/lan_networks.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace tollmark::net {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Four decimal octets 0..255, no leading zeros.
std::optional<uint32_t> parse_ipv4(std::string_view s) {
  uint32_t value = 0;
  int parts = 0;
  size_t pos = 0;
  while (parts < 4) {
    size_t dot = s.find('.', pos);
    std::string_view part = s.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (!all_digits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    int octet = std::stoi(std::string(part));
    if (octet > 255) return std::nullopt;
    value = (value << 8) | static_cast<uint32_t>(octet);
    ++parts;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  if (parts != 4 || pos > s.size() || s.find('.', pos) != std::string_view::npos) return std::nullopt;
  return value;
}

std::optional<int> parse_prefix(std::string_view s, int max_bits) {
  if (!all_digits(s) || s.size() > 3) return std::nullopt;
  int n = std::stoi(std::string(s));
  if (n > max_bits) return std::nullopt;
  return n;
}

// Prefix length of a contiguous mask (ones then zeros), or -1.
int mask_length(uint32_t mask) {
  int ones = 0;
  while (ones < 32 && (mask & (0x80000000u >> ones))) ++ones;
  uint32_t expect = ones == 0 ? 0 : (0xFFFFFFFFu << (32 - ones));
  return mask == expect ? ones : -1;
}

std::string ipv4_text(uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
         "." + std::to_string(v & 255);
}

std::optional<std::string> canonical_ipv4(std::string_view addr, std::optional<std::string_view> suffix) {
  auto ip = parse_ipv4(addr);
  if (!ip) return std::nullopt;
  int prefix = 32;
  if (suffix) {
    if (auto n = parse_prefix(*suffix, 32)) {
      prefix = *n;
    } else if (auto mask = parse_ipv4(*suffix)) {
      prefix = mask_length(*mask);
      if (prefix < 0) prefix = mask_length(~*mask);  // a host mask (the inverse) reads too
      if (prefix < 0) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  const uint32_t net_mask = prefix == 0 ? 0 : (0xFFFFFFFFu << (32 - prefix));
  return ipv4_text(*ip & net_mask) + "/" + std::to_string(prefix);
}

std::optional<std::string> canonical_ipv6(std::string_view addr, std::optional<std::string_view> suffix) {
  std::array<unsigned char, 16> bytes{};
  if (addr.find('%') != std::string_view::npos) return std::nullopt;
  if (inet_pton(AF_INET6, std::string(addr).c_str(), bytes.data()) != 1) return std::nullopt;
  int prefix = 128;
  if (suffix) {
    auto n = parse_prefix(*suffix, 128);
    if (!n) return std::nullopt;
    prefix = *n;
  }
  for (int i = 0; i < 16; ++i) {
    const int keep = std::clamp(prefix - i * 8, 0, 8);
    bytes[i] &= static_cast<unsigned char>(keep == 0 ? 0 : (0xFF << (8 - keep)) & 0xFF);
  }
  char out[INET6_ADDRSTRLEN] = {0};
  if (!inet_ntop(AF_INET6, bytes.data(), out, sizeof out)) return std::nullopt;
  return std::string(out) + "/" + std::to_string(prefix);
}

}  // namespace

std::optional<std::string> canonical_network(std::string_view text) {
  std::string_view addr = text;
  std::optional<std::string_view> suffix;
  if (auto slash = text.find('/'); slash != std::string_view::npos) {
    addr = text.substr(0, slash);
    suffix = text.substr(slash + 1);
  }
  if (addr.find(':') != std::string_view::npos) return canonical_ipv6(addr, suffix);
  return canonical_ipv4(addr, suffix);
}

}  // namespace tollmark::net
