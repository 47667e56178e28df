/*
 * Parses a network text and returns its canonical form, or nullopt when parsing fails.
 */
#include "net/lan_networks.hpp"

#include "web/ip_address.hpp"

namespace tollmark::net {

std::optional<std::string> canonical_network(std::string_view text) {
  auto n = parse_ip_network(text);
  if (!n) return std::nullopt;
  return n->text();
}

}  // namespace tollmark::net
