#pragma once
// How the PCs of one shop recognise each other: three headers on every reply of the site routes and
// on every call to a sibling, naming the answering instance, its printer and its port.
#include <optional>
#include <string>

#include "core/http.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::site {

constexpr const char* SITE_INSTANCE_HEADER = "X-Quarvel-Site-Instance";
constexpr const char* SITE_NAME_HEADER = "X-Quarvel-Site-Name";
constexpr const char* SITE_PORT_HEADER = "X-Quarvel-Site-Port";
constexpr double SITE_POLL_INTERVAL_S = 10;

struct SiteIdentity {
  std::string instance;  // 32 hex digits, fresh for each start of the program
  std::string name;      // the printer's display name, checked with printer_name_ok
  int port = 0;
};

// This PC's identity.
SiteIdentity own_identity(core::App& app);
void add_identity_headers(core::App& app, core::Response& reply);

// Reads the identity headers of a sibling's reply (header name -> first value, names lower case):
// nullopt unless all three are there and well formed (instance 8 to 64 hex digits, a port from 1
// to 65535, a name that printer_name_ok accepts).
std::optional<SiteIdentity> parse_identity(const std::string& instance, const std::string& name, const std::string& port);

// Whether the RIP program runs on this PC, asked again only when the last answer is `max_age_s`
// old (the site poll interval).
bool onyx_running_cached(core::App& app, double max_age_s = SITE_POLL_INTERVAL_S);

}  // namespace tollmark::site
