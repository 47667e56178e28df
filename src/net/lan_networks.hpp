#pragma once
// Network texts of the setting `lan_networks`: an IPv4 or IPv6 network written by the operator,
// read leniently (host bits allowed, a bare address is a one-address network, an IPv4 prefix may be
// a dotted mask or its inverse) and stored in canonical form ("192.168.1.0/24"). Pure; thread-safe.
#include <optional>
#include <string>
#include <string_view>

namespace tollmark::net {

// The canonical "address/prefix" text of `text` (no blanks around it), or nullopt when it does not
// read as a network. IPv4 octets with leading zeros do not read.
std::optional<std::string> canonical_network(std::string_view text);

}  // namespace tollmark::net
