#pragma once
// The host allow-list: a request addressed to a host name that cannot be this PC (a public DNS
// name, say) is answered 421 with an empty body before any other hook runs. IP literals,
// "localhost", single-label names, local-network endings, this PC's own names, the host of the
// external remote-access address and, on a PC in a Tailscale network, Tailscale machine names pass.
// The own names are learned on a short-lived "host-allowlist" worker, at most every 300 s, while
// requests arrive. Safe from any thread.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace tollmark::core {
class App;
}
namespace tollmark::core {
struct Request;
struct Response;
}  // namespace tollmark::core

namespace tollmark::web {

constexpr double HOST_REFRESH_S = 300.0;
// A refused host is logged once in this many seconds.
constexpr double HOST_REFUSED_LOG_WINDOW_S = 600.0;
constexpr const char* TAILSCALE_SUFFIX = ".ts.net";

// (name, is_ip) of a Host value: lower case, port, brackets and trailing dots removed.
std::pair<std::string, bool> host_name_of(const std::string& host);
bool host_allowed(const std::string& host, const std::set<std::string>& names = {}, bool tailscale = false,
                  const std::string& external = "");
// This PC's own names: host name, fully qualified name, their first labels, "<label>.local".
std::set<std::string> host_own_names();
bool host_has_tailscale(core::App& app);
// The lower-case host of the setting `remote_external_url`, or "".
std::string host_external(core::App& app);
// (names, tailscale) for a request; starts a refresh when one is due. The set is shared, never
// changed after it is made.
std::pair<std::shared_ptr<const std::set<std::string>>, bool> host_names(core::App& app);
// Tests: waits until no refresh runs (true) or `seconds` passed (false).
bool host_names_idle(core::App& app, double seconds);

// The before-request hook.
std::optional<core::Response> host_gate(core::App& app, const core::Request& req);

}  // namespace tollmark::web
