// The reader of a caller's address, as the accept gave it and the gates judge it: one line of the
// input is the caller's address, a second the address its socket was reached on. An address that
// reads as none (empty, unparsable, unspecified) is never this PC and never the shop's network; one
// that reads reads back as itself; an IPv6 caller is one device across its whole /64, whatever
// interface identifier it picks, and another /64 is another device.
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "fuzz_support.hpp"
#include "web/caller_limits.hpp"
#include "web/ip_address.hpp"
#include "web/lan_access.hpp"

namespace {

using namespace tollmark;

// An App whose adapters name fixed addresses, so that no input waits on the system's tools.
core::App& app() {
  static core::App* a = [] {
    auto* made = new core::App(core::AppPaths{fuzz::scratch_dir(), fuzz::scratch_dir()});
    web::set_adapter_addresses(*made, [] { return std::vector<std::string>{"192.168.7.20", "fd00:7::20"}; });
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string remote(input.substr(0, cut));
  const std::string local(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));

  const auto ip = web::caller_ip(remote);
  if (!ip) {
    fuzz::require(!web::is_this_pc_socket(remote, local), "an address that reads as none is never this PC");
    fuzz::require(!web::is_this_pc_socket(remote, remote), "not even on a socket reached on the same text");
    fuzz::require(!web::lan_is_this_pc(app(), remote), "an address that reads as none is no address of this PC");
    fuzz::require(!web::is_private_addr(app(), remote), "an address that reads as none is no caller of the shop's network");
    return 0;
  }
  const auto again = web::caller_ip(ip->text());
  fuzz::require(again && again->version == ip->version && again->value == ip->value, "an address reads back from its text");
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
    const std::string same = with_bits(*ip, low, ~ip->value);
    const std::string other = with_bits(*ip, ~low, ip->value ^ (web::Uint128(1) << 64));
    if (web::caller_ip(same)) fuzz::require(web::device_of(same) == device, "one /64 is one device");
    if (web::caller_ip(other)) fuzz::require(web::device_of(other) != device, "another /64 is another device");
  }
  return 0;
}
