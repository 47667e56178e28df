#pragma once
// The routes of the LAN card and the remote-access card: addresses, firewall verdict and fix, QR
// codes, reach test, details, and the remote-access code with its links.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::net::lan {

// Makes and saves the remote-access code when none is stored (in one settings change, so two
// first readers get one code); returns the stored code.
std::string ensure_remote_token(core::App& app);
// ".local" name of this PC.
std::string hostname_local();

void register_lan_handlers(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::net::lan
