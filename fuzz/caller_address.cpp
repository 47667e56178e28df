// The reader of a caller's address, as the accept gave it and the gates judge it: one line of the
// input is the caller's address, a second the address its socket was reached on. Every answer of
// the reader and of the gates (this PC's socket, this PC's addresses, the shop's network) is held
// to a reference written out below, both ways: an address that reads as none (empty, unparsable,
// unspecified) is never this PC and never the shop's network; one that reads reads back as itself,
// is this PC when it is loopback or one of this PC's adapters, and is the shop's when it lies in
// the private blocks; the IPv4-mapped form of an IPv4 address gets the same answers. An IPv6
// caller is one device across its whole /64, whatever interface identifier it picks, and another
// /64 is another device.
#include <string>
#include <string_view>
#include <vector>

#include "core/app.hpp"
#include "fuzz_support.hpp"
#include "web/caller_limits.hpp"
#include "web/ip_address.hpp"
#include "web/lan_access.hpp"

namespace {

using namespace tollmark;

const std::vector<std::string> ADAPTERS = {"192.168.7.20", "fd00:7::20"};

// An App whose adapters name fixed addresses, so that no input waits on the system's tools.
core::App& app() {
  static core::App* a = [] {
    auto* made = new core::App(core::AppPaths{fuzz::scratch_dir(), fuzz::scratch_dir()});
    web::set_adapter_addresses(*made, [] { return ADAPTERS; });
    web::force_lan_ip(*made, "192.168.7.20");
    return made;
  }();
  return *a;
}

// The address with the bits under `mask` replaced by those of `bits`.
std::string with_bits(const web::IpAddress& a, web::Uint128 mask, web::Uint128 bits) {
  web::IpAddress b = a;
  b.value = (a.value & ~mask) | (bits & mask);
  return b.text();
}

// --- The reference ------------------------------------------------------------------------------

struct Address {
  int version;
  web::Uint128 value;
};

web::Uint128 v6(uint64_t high, uint64_t low = 0) { return (web::Uint128(high) << 64) | low; }

struct Block {
  int version;
  web::Uint128 start;
  int prefix;
};
// The address space of a shop's own network.
const Block PRIVATE_BLOCKS[] = {
    {4, 0x0A000000u, 8},                   // 10.0.0.0/8
    {4, 0xAC100000u, 12},                  // 172.16.0.0/12
    {4, 0xC0A80000u, 16},                  // 192.168.0.0/16
    {4, 0x64400000u, 10},                  // 100.64.0.0/10
    {4, 0xA9FE0000u, 16},                  // 169.254.0.0/16
    {6, v6(0xFC00000000000000ull), 7},     // fc00::/7
    {6, v6(0xFE80000000000000ull), 10},    // fe80::/10
};

bool in_block(const Address& a, const Block& b) {
  if (a.version != b.version) return false;
  const int bits = a.version == 4 ? 32 : 128;
  const int host = bits - b.prefix;
  return (a.value >> host) == (b.start >> host);
}

// How the reference reads a caller: the address parser's reading of the plain text, an IPv6 form
// of an IPv4 address (::ffff:a.b.c.d) taken as that IPv4 address, and the unspecified address
// (0.0.0.0, ::) as none.
std::optional<Address> reference_read(const std::string& text) {
  const auto parsed = web::parse_ip_address(web::plain_address(text));
  if (!parsed) return std::nullopt;
  Address a{parsed->version, parsed->value};
  if (a.version == 6 && (a.value >> 32) == 0xFFFF) a = {4, a.value & 0xFFFFFFFFu};
  if (a.value == 0) return std::nullopt;
  return a;
}

bool same(const Address& a, const Address& b) { return a.version == b.version && a.value == b.value; }
bool loopback(const Address& a) { return a.version == 4 ? (a.value >> 24) == 127 : a.value == 1; }
bool loopback_itself(const Address& a) { return a.version == 4 ? a.value == 0x7F000001u : a.value == 1; }

// This PC's addresses: its adapters and whatever the LAN card's list held when the run began.
const std::vector<Address>& own_addresses() {
  static const std::vector<Address> own = [] {
    std::vector<Address> out;
    std::vector<std::string> texts = ADAPTERS;
    for (const auto& ip : web::address_ips(web::lan_addresses(app()))) texts.push_back(ip);
    for (const auto& t : texts)
      if (auto a = reference_read(t)) out.push_back(*a);
    return out;
  }();
  return own;
}

struct Answers {
  bool socket_this_pc, this_pc, shop;
};

Answers reference_answers(const std::optional<Address>& a, bool same_text) {
  if (!a) return {false, false, false};
  bool own = loopback(*a);
  for (const auto& o : own_addresses()) own = own || same(*a, o);
  bool shop = loopback_itself(*a);
  for (const auto& b : PRIVATE_BLOCKS) shop = shop || in_block(*a, b);
  return {loopback(*a) || same_text, own, shop};
}

void check_gates(const std::string& remote, const std::string& local, const char* form) {
  const Answers want = reference_answers(reference_read(remote), remote == local);
  const std::string why = std::string(" (") + form + ")";
  fuzz::require(web::is_this_pc_socket(remote, local) == want.socket_this_pc,
                ("is_this_pc_socket answers as the reference" + why).c_str());
  fuzz::require(web::lan_is_this_pc(app(), remote) == want.this_pc, ("lan_is_this_pc answers as the reference" + why).c_str());
  fuzz::require(web::is_private_addr(app(), remote) == want.shop, ("is_private_addr answers as the reference" + why).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string remote(input.substr(0, cut));
  const std::string local(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));

  const auto want = reference_read(remote);
  const auto ip = web::caller_ip(remote);
  fuzz::require(ip.has_value() == want.has_value(), "an address reads exactly when the reference reads it");
  check_gates(remote, local, "as given");
  check_gates(remote, remote, "on a socket reached on the same text");
  if (!ip) return 0;
  fuzz::require(ip->version == want->version && ip->value == want->value, "an address reads as the reference reads it");
  const auto again = web::caller_ip(ip->text());
  fuzz::require(again && again->version == ip->version && again->value == ip->value, "an address reads back from its text");
  if (ip->version == 4) {
    // The IPv4-mapped forms a dual-stack socket reports are the same caller.
    for (const std::string& mapped : {"::ffff:" + ip->text(), "[::ffff:" + ip->text() + "]"}) {
      check_gates(mapped, local, "mapped");
      fuzz::require(web::device_of(web::plain_address(mapped)) == web::device_of(web::plain_address(ip->text())),
                    "a mapped address is its IPv4 address's device");
    }
  }
  // The server counts a caller by its plain address (as the accept gave it, brackets and IPv4 in
  // IPv6 taken off).
  const std::string device = web::device_of(web::plain_address(remote));
  fuzz::require(!device.empty(), "a caller that reads is some device");
  fuzz::require(web::device_of(web::plain_address(ip->text())) == device, "an address and its canonical text are one device");

  const web::IpAddress link_local = *web::caller_ip("fe80::");
  const bool is_link_local = ip->version == 6 && (ip->value >> 118) == (link_local.value >> 118);
  // The /64 of zeros holds loopback and the IPv4 forms, which are no device network.
  if (ip->version == 6 && !is_link_local && (ip->value >> 64) != 0 && ip->zone.empty()) {
    const web::Uint128 low = (web::Uint128(1) << 64) - 1;
    // Every other interface identifier of the /64, and a /64 next to it.
    const std::string same_net = with_bits(*ip, low, ~ip->value);
    const std::string other = with_bits(*ip, ~low, ip->value ^ (web::Uint128(1) << 64));
    if (web::caller_ip(same_net)) fuzz::require(web::device_of(same_net) == device, "one /64 is one device");
    if (web::caller_ip(other)) fuzz::require(web::device_of(other) != device, "another /64 is another device");
  }
  return 0;
}
