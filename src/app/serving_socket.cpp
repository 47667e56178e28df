/*
 * Finds a port to serve on by trying a range in ascending order and keeping the first that binds.
 * Each failure's error number becomes the reason in the log.
 */
#include "app/serving_socket.hpp"

#include <cerrno>
#include <cstring>

#include "util/log.hpp"
#include "web/server.hpp"

namespace tollmark::app {

// Accepts Windows socket numbers as well as errno values, and the label follows the number: 10048
// reads "WinError 10048".
std::string bind_failure_reason(int err) {
  if (err == 10048 || err == EADDRINUSE)
    return "in use by another program (" + std::string(err == 10048 ? "WinError" : "errno") + " " + std::to_string(err) + ")";
  if (err == 10013 || err == EACCES)
    return "reserved or blocked (" + std::string(err == 10013 ? "WinError" : "errno") + " " + std::to_string(err) +
           "; see netsh interface ipv4 show excludedportrange protocol=tcp)";
  return "OSError: " + std::string(std::strerror(err));
}

namespace {

// Every interface means those of IPv6 too: one socket for both kinds, unless the PC has no IPv6.
int bind_port(const std::string& host, int port, int& err, std::string& listens) {
  if (host == EVERY_INTERFACE_HOST) {
    listens = "every interface, IPv4 and IPv6";
    const int fd = web::bind_listen_socket("::", port, web::LISTEN_QUEUE, err);
    // Only errors that mean IPv6 is unavailable lead on to IPv4. A port in use returns here, so it
    // is skipped rather than taken for IPv4 alone.
    if (fd >= 0 || (err != EAFNOSUPPORT && err != EADDRNOTAVAIL && err != EPROTONOSUPPORT)) return fd;
    listens = "every IPv4 interface (this PC has no IPv6)";
  } else {
    listens = host;
  }
  return web::bind_listen_socket(host, port, web::LISTEN_QUEUE, err);
}

}  // namespace

BoundSocket bind_serving_socket(const std::string& host, int base_port, int span) {
  for (int p = base_port; p < base_port + span; ++p) {
    // With base 65530 and span 10, only 65530 to 65535 are tried.
    if (p < 1 || p > 65535) continue;
    int err = 0;
    std::string listens;
    int fd = bind_port(host, p, err, listens);
    if (fd >= 0) return {fd, p, listens};
    log::info("Port " + std::to_string(p) + " skipped: " + bind_failure_reason(err));
  }
  // No port could be bound: fd stays -1 and ok() is false.
  return {};
}

}  // namespace tollmark::app
