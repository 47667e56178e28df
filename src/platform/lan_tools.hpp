#pragma once
// The Windows facts and tools behind the LAN card, as this machine can answer them:
// - `ipconfig`, `powershell` and `netsh` are the tools of QUARVEL_TOOL_DIR (tests put fakes there);
//   without an `ipconfig` tool, the output is written here in ipconfig's form from the adapters
//   this machine has (getifaddrs), so the same reader always runs;
// - the console's OEM code page does not exist here (nullopt): console output is UTF-8;
// - the elevated start of cmd.exe ("runas") is the tool `cmd` of QUARVEL_TOOL_DIR, started
//   detached with the parameter line as its one argument; an absent tool is a failed launch;
// - the host name, its fully qualified form and its IPv4 addresses; the local address of the
//   outward route (a UDP socket connected without sending);
// - every address of every adapter (getifaddrs here; the adapter list of Windows there);
// - the running program's file (/proc/self/exe).
// Safe from any thread.
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace tollmark::platform {

constexpr double IPCONFIG_TIMEOUT_S = 10.0;

// ipconfig's standard output (bytes); nullopt on a missing tool, a time-out or a non-zero exit.
// `error` receives the reason.
std::optional<std::string> run_ipconfig(std::string* error = nullptr);

// The OEM code page of the console; nullopt here.
std::optional<int> console_oem_code_page();

// Runs `powershell -NoProfile -NonInteractive -Command <script>`.
CommandResult run_powershell(const std::string& script, double timeout_s);
// Runs `netsh <args...>`.
CommandResult run_netsh(const std::vector<std::string>& args, double timeout_s);

// Asks Windows to run `file` elevated with `parameters`, window hidden. Returns an empty text when
// the launch was handed over, else the reason it failed.
std::string shell_execute_runas(const std::string& file, const std::string& parameters);

// The host name (gethostname), "" when unknown.
std::string host_name();
// The fully qualified name of the host name (the host name itself when the resolver knows none).
std::string fully_qualified_host_name();
// The distinct IPv4 address texts the host name resolves to, in resolver order; empty on failure.
std::vector<std::string> host_name_ipv4_addresses();
// The local IPv4 address of the route towards 8.8.8.8 (nothing is sent); nullopt on failure.
std::optional<std::string> outward_route_ipv4();

// The running program's file; "" when unknown.
std::string running_exe();

// One address of one of this machine's adapters.
struct AdapterAddress {
  std::string adapter;  // the adapter's name
  std::string ip;       // IPv4 or IPv6 text, without a zone
};
// Every address of every adapter: IPv4 and IPv6, loopback, virtual and disconnected adapters
// included, in the system's order, each adapter and address once; empty when the system cannot say.
std::vector<AdapterAddress> adapter_addresses();

// ipconfig-form text of this machine's IPv4 adapters (used when no ipconfig tool is present).
std::string ipconfig_text_from_adapters();

}  // namespace tollmark::platform
