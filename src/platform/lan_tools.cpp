#include "platform/lan_tools.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace tollmark::platform {
namespace {

std::string v4_text(const sockaddr* sa) {
  char buf[INET_ADDRSTRLEN] = {0};
  auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  if (!inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return {};
  return buf;
}

}  // namespace

std::vector<AdapterAddress> adapter_addresses() {
  std::vector<AdapterAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr) continue;
    const int family = it->ifa_addr->sa_family;
    char buf[INET6_ADDRSTRLEN] = {0};
    const void* src = family == AF_INET    ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr)
                      : family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr)
                                           : nullptr;
    if (!src || !inet_ntop(family, src, buf, sizeof buf)) continue;
    AdapterAddress a{it->ifa_name ? it->ifa_name : "", buf};
    if (std::none_of(out.begin(), out.end(), [&](const AdapterAddress& b) { return b.adapter == a.adapter && b.ip == a.ip; }))
      out.push_back(std::move(a));
  }
  freeifaddrs(list);
  return out;
}

std::string ipconfig_text_from_adapters() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // Adapter name -> its IPv4 address and mask lines, in the order first seen.
  std::vector<std::string> order;
  std::map<std::string, std::string> lines;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name) continue;
    std::string name = it->ifa_name;
    if (!lines.count(name)) order.push_back(name);
    std::string addr = v4_text(it->ifa_addr);
    std::string mask = it->ifa_netmask ? v4_text(it->ifa_netmask) : "";
    std::string& text = lines[name];
    text += "   IPv4 Address. . . . . . . . . . . : " + addr + "\r\n";
    if (!mask.empty()) text += "   Subnet Mask . . . . . . . . . . . : " + mask + "\r\n";
  }
  freeifaddrs(list);
  std::string out = "\r\nWindows IP Configuration\r\n\r\n";
  for (const auto& name : order) {
    bool loop = name == "lo" || name.rfind("lo", 0) == 0;
    out += std::string(loop ? "Unknown adapter " : "Ethernet adapter ") + name + ":\r\n\r\n" + lines[name] + "\r\n";
  }
  return out;
}

std::optional<std::string> run_ipconfig(std::string* error) {
  if (!find_tool("ipconfig")) return ipconfig_text_from_adapters();
  RunOptions o;
  o.timeout_s = IPCONFIG_TIMEOUT_S;
  auto r = run_tool("ipconfig", {}, o);
  if (!r.started) {
    if (error) *error = r.error;
    return std::nullopt;
  }
  if (r.timed_out) {
    if (error) *error = "ipconfig timed out after 10 seconds";
    return std::nullopt;
  }
  if (r.exit_code != 0) {
    if (error) *error = "ipconfig ended with exit status " + std::to_string(r.exit_code);
    return std::nullopt;
  }
  return r.out;
}

std::optional<int> console_oem_code_page() { return std::nullopt; }

CommandResult run_powershell(const std::string& script, double timeout_s) {
  RunOptions o;
  o.timeout_s = timeout_s;
  return run_tool("powershell", {"-NoProfile", "-NonInteractive", "-Command", script}, o);
}

CommandResult run_netsh(const std::vector<std::string>& args, double timeout_s) {
  RunOptions o;
  o.timeout_s = timeout_s;
  return run_tool("netsh", args, o);
}

std::string shell_execute_runas(const std::string& file, const std::string& parameters) {
  // Here the elevated program is the tool of the same name without ".exe".
  std::string name = file;
  if (name.size() > 4 && (name.ends_with(".exe") || name.ends_with(".EXE"))) name.resize(name.size() - 4);
  auto tool = find_tool(name);
  if (!tool) return "'" + file + "' could not be started: the file was not found";
  std::error_code ec;
  auto perms = std::filesystem::status(*tool, ec).permissions();
  if (ec || (perms & std::filesystem::perms::owner_exec) == std::filesystem::perms::none)
    return "'" + file + "' could not be started: not a program";
  if (!spawn_detached({tool->string(), parameters})) return "'" + file + "' could not be started";
  return {};
}

std::string host_name() {
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string fully_qualified_host_name() {
  std::string name = host_name();
  if (name.empty()) return name;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return name;
  std::string fqdn = res->ai_canonname ? res->ai_canonname : name;
  freeaddrinfo(res);
  // A canonical name without a dot adds nothing over the host name.
  return fqdn.find('.') == std::string::npos ? name : fqdn;
}

std::vector<std::string> host_name_ipv4_addresses() {
  std::vector<std::string> out;
  std::string name = host_name();
  if (name.empty()) return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return out;
  for (addrinfo* it = res; it; it = it->ai_next) {
    if (!it->ai_addr || it->ai_family != AF_INET) continue;
    std::string a = v4_text(it->ai_addr);
    if (!a.empty() && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  freeaddrinfo(res);
  return out;
}

std::optional<std::string> outward_route_ipv4() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  inet_pton(AF_INET, "8.8.8.8", &to.sin_addr);
  std::optional<std::string> out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in me{};
    socklen_t len = sizeof me;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) == 0) {
      std::string a = v4_text(reinterpret_cast<sockaddr*>(&me));
      if (!a.empty()) out = a;
    }
  }
  ::close(fd);
  return out;
}

std::string running_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace tollmark::platform
