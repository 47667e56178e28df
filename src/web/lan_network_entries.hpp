#pragma once
// Entries of the setting `lan_networks`: callers from these networks are served without the
// remote-access code and the firewall fix opens the port to them, so an entry must name a network
// that lies wholly inside the private address space of a shop's LAN. One check for every way a
// list gets in: the settings route, the settings load and the import of an earlier install.
// Pure apart from log lines; safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tollmark::web {

using tollmark::Json;

struct LanNetworkEntry {
  enum class Verdict { ok, not_a_network, not_private };
  Verdict verdict = Verdict::not_a_network;
  std::string canonical;  // "192.168.1.0/24" when it reads as a network
  bool ok() const { return verdict == Verdict::ok; }
};

// Reads one entry (blanks around it ignored) as a network and judges it.
LanNetworkEntry check_lan_network(std::string_view text);

// Keeps the entries of `doc["lan_networks"]` that pass the check, in canonical form and in their
// order, and drops every other one (texts that are no private network, non-texts) with a WARNING
// line naming the entry and `where`. A `lan_networks` that is not a list is left to the caller.
// Returns the dropped entries as texts (JSON text of a non-text entry); empty when nothing was
// dropped. The document is changed only when an entry was dropped or rewritten.
std::vector<std::string> drop_unsafe_lan_networks(Json& doc, std::string_view where);

}  // namespace tollmark::web
