#pragma once
#include <string>

namespace tollmark::app {

struct BoundSocket {
  int fd = -1;
  int port = 0;
  std::string listens;  // where it takes callers, for the banner: "every interface, IPv4 and IPv6", "127.0.0.1"
  bool ok() const { return fd >= 0; }
};

constexpr const char* EVERY_INTERFACE_HOST = "0.0.0.0";  // the host that means every interface, IPv4 and IPv6

// Binds the first port of [base_port, base_port + span) that can be taken exclusively, logging one
// "Port <p> skipped: <reason>" line per port that cannot. Ports above 65535 are not tried.
// EVERY_INTERFACE_HOST binds one socket for IPv4 and IPv6 callers ("::", taking both), or IPv4's
// alone on a PC without IPv6; `listens` says which.
BoundSocket bind_serving_socket(const std::string& host, int base_port, int span = 10);

// The reason text for a failed bind: "in use by another program (errno 98)" and so on.
std::string bind_failure_reason(int err);

}  // namespace tollmark::app
