#pragma once
// The system resolver's reverse lookup of an address. Blocks for as long as the resolver takes;
// callers that must answer quickly run it on a worker and wait a bounded time. Safe from any thread.
#include <optional>
#include <string>

namespace tollmark::platform {

// The primary host name that the resolver gives for an IPv4 or IPv6 address text; nullopt when the
// text is not an address or the resolver has no name for it. Never throws.
std::optional<std::string> reverse_lookup(const std::string& address);

// Whether the text is an IPv4 or IPv6 address.
bool is_ip_address(const std::string& text);

}  // namespace tollmark::platform
