/*
 * Judges whether a text names a network inside the private LAN space, and filters the
 * `lan_networks` list of a settings document by that check.
 */
#include "web/lan_network_entries.hpp"

#include "util/log.hpp"
#include "util/text.hpp"
#include "web/ip_address.hpp"

namespace tollmark::web {

LanNetworkEntry check_lan_network(std::string_view text) {
  LanNetworkEntry out;
  auto n = parse_ip_network(util::trim(text));
  if (!n) return out;
  // Set before the verdict, so an entry refused as not private still carries its canonical text.
  out.canonical = n->text();
  out.verdict = private_lan_space_covers(*n) ? LanNetworkEntry::Verdict::ok : LanNetworkEntry::Verdict::not_private;
  return out;
}

std::vector<std::string> drop_unsafe_lan_networks(Json& doc, std::string_view where) {
  std::vector<std::string> dropped;
  if (!doc.is_object()) return dropped;
  auto list = doc.find("lan_networks");
  if (list == doc.end() || !list->is_array()) return dropped;
  Json kept = Json::array();
  for (const auto& e : *list) {
    // A non-text entry is shown as JSON, so the number 5 is reported as "5".
    const std::string text = e.is_string() ? e.get<std::string>() : e.dump();
    if (e.is_string()) {
      LanNetworkEntry c = check_lan_network(text);
      if (c.ok()) {
        kept.push_back(c.canonical);
        continue;
      }
    }
    log::warning("Dropped the LAN network '" + text + "' (" + std::string(where) +
                 "): only networks inside 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 100.64.0.0/10, "
                 "169.254.0.0/16, fc00::/7 or fe80::/10 count as the shop's LAN");
    dropped.push_back(text);
  }
  // One comparison catches both dropped and rewritten entries. The list is replaced only after the
  // loop, which still refers to its elements.
  if (kept != *list) *list = std::move(kept);
  return dropped;
}

}  // namespace tollmark::web
