// The readers of address texts from the operator and from Windows tools: networks of the setting
// `lan_networks` (canonical form and the private-space check), single addresses, address ranges, and ipconfig output. The
// canonical form reads back as itself; a range becomes ascending networks that join up exactly.
#include <string>

#include "fuzz_support.hpp"
#include "net/lan/firewall.hpp"
#include "web/ip_address.hpp"
#include "web/lan_access.hpp"
#include "web/lan_network_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (auto c = web::check_lan_network(text); !c.canonical.empty()) {
    auto again = web::check_lan_network(c.canonical);
    fuzz::require(again.canonical == c.canonical && again.verdict == c.verdict,
                  "a canonical network reads back as itself, with the same verdict");
    auto n = web::parse_ip_network(c.canonical);
    fuzz::require(n && n->contains(n->address), "a network holds its own address");
    fuzz::require(!c.ok() || web::in_private_lan_space(n->address), "an accepted network starts in private space");
  }
  if (auto a = web::parse_ip_address(text)) {
    auto again = web::parse_ip_address(a->text());
    fuzz::require(again && again->version == a->version && again->value == a->value && again->zone == a->zone,
                  "an address reads back from its text");
  }
  auto nets = net::lan::remote_value_networks(text);
  fuzz::require(nets.size() <= 254, "a range gives at most 254 networks");
  for (size_t i = 1; i < nets.size(); ++i) {
    const auto& prev = nets[i - 1];
    const int bits = prev.address.bits();
    const web::Uint128 span = bits - prev.prefix >= 128 ? ~web::Uint128(0) : (web::Uint128(1) << (bits - prev.prefix)) - 1;
    fuzz::require(prev.address.value + span + 1 == nets[i].address.value, "range networks join up in order");
  }
  (void)web::parse_ipconfig_addresses(text);
  (void)web::netmask_prefix(text);
  return 0;
}
