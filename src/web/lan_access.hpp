#pragma once
// Who is asking, and by which address this PC is reached: private caller addresses, the primary LAN
// address, the LAN address list (from the cached LAN snapshot, else ipconfig), and the this-PC test.
// The LAN snapshots themselves are read by the LAN card's code above this folder; their cache lives
// here because the address list reads it. Safe from any thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "web/ip_address.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::web {

using tollmark::Json;

// "::ffff:1.2.3.4" -> "1.2.3.4"; "[::1]" -> "::1"; other texts trimmed and lower-cased.
std::string plain_address(const std::string& addr);

// A caller's address as the gates judge it: one whole address that names a host ("0.0.0.0" and
// "::" name none), IPv4 written in IPv6 as the IPv4 address, any zone kept; nullopt for anything
// else, which every gate takes for an outside caller.
std::optional<IpAddress> caller_ip(const std::string& text);

// The host of a Host header value: lower case, without port and brackets.
std::string host_of_header(const std::string& host_header);

// --- Private addresses and the primary LAN address -------------------------------------------

// An IPv4 address in the private-use set or in 100.64.0.0/10.
bool is_rfc1918_or_cgnat(const std::string& ip);
// IPv4, not loopback, not link-local, and private or shared.
bool is_usable_lan_ip(const std::string& ip);
// The first usable candidate, unchanged; "" when none is.
std::string select_lan_ip(const std::vector<std::string>& candidates);
// The primary LAN address, looked up now; never empty ("127.0.0.1" at worst).
std::string lan_ip(core::App& app);
// The same, cached for `max_age_s` seconds (of the cache clock).
std::string lan_ip_cached(core::App& app, double max_age_s = 60.0);
// Tests: fixes the primary LAN address (nullopt: look it up again).
void force_lan_ip(core::App& app, std::optional<std::string> ip);
// Tests: the primary LAN address is looked up by `lookup` instead of the system (empty: the
// system again); the cached one is dropped.
void set_lan_ip_lookup(core::App& app, std::function<std::string()> lookup);
// Whether a caller address counts as private (no remote-access code needed): loopback, the shop's
// address space and the stored LAN networks. An empty, unparsable or unspecified address ("",
// "0.0.0.0", "::") is an outside caller. Never throws.
bool is_private_addr(core::App& app, const std::string& addr);

// --- Cached LAN snapshots ---------------------------------------------------------------------

struct SnapshotEntry {
  std::shared_ptr<const Json> data;  // null until a read succeeded
  // Epoch seconds at the start of that read, as now less the entry's age on the cache clock: a
  // jump of the PC's clock since moves it along, so that `now_epoch() - at` stays the true age.
  double at = 0;
};
enum class SnapshotKind { lan, details };
SnapshotEntry snapshot_entry(core::App& app, SnapshotKind kind);
void store_snapshot(core::App& app, SnapshotKind kind, std::shared_ptr<const Json> data, double at);

// --- LAN address list -------------------------------------------------------------------------

// Records {ip, iface[, prefix]} of a snapshot's `addresses`.
Json addresses_from_snapshot(const Json& snap);
// Records {ip, iface[, prefix]} of ipconfig's output.
Json parse_ipconfig_addresses(const std::string& text);
// Prefix length (8..32) of a dotted subnet mask; nullopt otherwise.
std::optional<int> netmask_prefix(const std::string& value);
// Whether `adapter_name` names the interface that `alias` (the longer form) denotes.
bool iface_matches(const std::string& alias, const std::string& adapter_name);
// A new list with the first record of `primary_ip` first and its other records dropped.
Json order_addresses_primary_first(const Json& addrs, const std::string& primary_ip);
// This PC's LAN address records {ip, iface[, prefix][, category]}; possibly empty.
Json lan_addresses(core::App& app);
// `ip` of every record of a list.
std::vector<std::string> address_ips(const Json& addrs);
// True for loopback and this PC's own addresses: every address of every adapter (IPv4 and IPv6,
// virtual adapters included) and the LAN card's list (the list is kept 60 s of the cache clock). Never for an empty,
// unparsable or unspecified address: a caller the server cannot name is not this PC.
bool lan_is_this_pc(core::App& app, const std::string& addr);
// Tests: the adapter addresses come from `source` instead of the system (empty: the system again).
void set_adapter_addresses(core::App& app, std::function<std::vector<std::string>()> source);
// Tests: loopback addresses other than 127.0.0.1 and ::1 count as devices on the LAN, not as this
// PC, so that one machine can stand in for several callers.
void count_loopback_as_lan(core::App& app, bool on = true);

// _as_list: null -> [], a list -> itself, anything else -> [it].
Json as_list(const Json& x);
// The text of a member as the LAN readers take it: absent -> fallback, null -> "None", booleans
// -> "True"/"False", numbers in decimal, texts unchanged.
std::string member_text(const Json& obj, const char* key, const std::string& fallback = "");

}  // namespace tollmark::web
