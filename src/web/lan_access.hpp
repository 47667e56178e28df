#pragma once
// Who is asking: the addresses of this PC, the private address ranges and the host names this
// server answers to. Safe from any thread.
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}
namespace tollmark::web {
struct Request;
struct Response;
}  // namespace tollmark::web

namespace tollmark::net {

// "::ffff:1.2.3.4" -> "1.2.3.4"; "[::1]" -> "::1"; other texts unchanged.
std::string plain_address(const std::string& addr);

// The addresses of this PC's own network adapters (loopback included), refreshed at most every 30 s.
std::vector<std::string> own_addresses(core::App& app);

// True for an empty address, loopback addresses and the addresses of this PC's own adapters.
bool lan_is_this_pc(core::App& app, const std::string& addr);

// True for an empty address, loopback, the private, link-local and shared ranges, the networks of
// the setting `lan_networks` ("a.b.c.d/n" texts) and the /24 of this PC's own IPv4 addresses.
bool is_private_addr(core::App& app, const std::string& addr);

// The host of a Host header value: lower case, without port and brackets.
std::string host_of_header(const std::string& host_header);

// True when `host` (as host_of_header gives it) names this server: empty, "localhost", an IP
// address written as such, or this PC's host name (with or without ".local").
bool host_allowed(const std::string& host);

// Notes a remote caller that has neither a grant nor the right code (kept for the LAN page; the
// newest 200). Never throws.
void lan_note_gate_caller(core::App& app, const std::string& ip, const std::string& ra, bool ra_ok);
// The noted refusals, oldest first: [{ip, reason, at}, ...].
Json refused_gate_callers(core::App& app);

}  // namespace tollmark::net
