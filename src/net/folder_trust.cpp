#include "net/folder_trust.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>
#include <system_error>

#include "net/net_paths.hpp"
#include "platform/containment.hpp"
#include "platform/lan_tools.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"
#include "web/ip_address.hpp"

namespace tollmark::net {
namespace fs = std::filesystem;

namespace {

constexpr auto THIS_PC_NAMES_TTL = std::chrono::seconds(60);

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_control_char(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && util::to_lower(std::string(s.substr(0, prefix.size()))) == prefix;
}

// An IPv4 address in any of the forms Windows' resolver reads: one to four parts, each decimal,
// octal (a leading 0) or hexadecimal (0x), the last filling the bits left ("127.1", "2130706433",
// "0x7f.0.0.1"); nullopt for any other text.
std::optional<uint32_t> numeric_ipv4(const std::string& h) {
  const auto parts = util::split(h, '.');
  if (parts.empty() || parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> values;
  for (const auto& p : parts) {
    std::string digits(p);
    int base = 10;
    if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      base = 16;
      digits = digits.substr(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
      base = 8;
      digits = digits.substr(1);
    }
    if (digits.empty() && base != 16) return std::nullopt;
    if (digits.size() > 11) return std::nullopt;
    uint64_t v = 0;
    for (char c : digits) {
      const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) ? std::tolower(c) - 'a' + 10
                                                                                    : 99;
      if (d >= base) return std::nullopt;
      v = v * base + d;
    }
    values.push_back(v);
  }
  uint64_t out = 0;
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    if (values[i] > 255) return std::nullopt;
    out |= values[i] << (24 - 8 * i);
  }
  const int last_bits = 32 - 8 * static_cast<int>(values.size() - 1);
  if (values.back() >= (uint64_t{1} << last_bits)) return std::nullopt;
  return static_cast<uint32_t>(out | values.back());
}

// The address a host text of a share path names, as the address reader writes it (no zone,
// IPv4-mapped IPv6 as IPv4): IPv4 in any numeric form, IPv6 bare, in brackets or in the
// ipv6-literal.net form ("fe80--1s4.ipv6-literal.net"); nullopt for a name.
std::optional<web::IpAddress> host_address(std::string h) {
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  constexpr std::string_view LITERAL = ".ipv6-literal.net";
  if (h.ends_with(LITERAL)) {
    h.resize(h.size() - LITERAL.size());
    std::replace(h.begin(), h.end(), '-', ':');
    std::replace(h.begin(), h.end(), 's', '%');
  }
  if (auto v4 = numeric_ipv4(h)) return web::IpAddress{4, *v4, ""};
  auto a = web::parse_ip_address(h);
  if (!a) return std::nullopt;
  a->zone.clear();
  if (a->version == 6 && (a->value >> 32) == 0xffff) return web::IpAddress{4, a->value & 0xffffffffu, ""};
  return a;
}

// A host text without the dots (and blanks) Windows drops from its end: "localhost." is localhost.
std::string plain_host(std::string_view host) {
  std::string h = util::to_lower(std::string(host));
  while (!h.empty() && (h.back() == '.' || h.back() == ' ')) h.pop_back();
  return h;
}

// True for a host text that names this PC: localhost, a loopback or unspecified address, one of
// its own addresses, or one of its own names (with or without the network's domain).
bool names_this_pc(std::string_view host, const ThisPcNames& own) {
  const std::string h = plain_host(host);
  if (h.empty()) return false;
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  if (auto a = host_address(h)) {
    if (a->version == 4 && ((a->value >> 24) == 127 || a->value == 0)) return true;
    if (a->version == 6 && a->value <= 1) return true;  // ::1, and :: that names no other host
    const std::string text = a->text();
    return std::any_of(own.addresses.begin(), own.addresses.end(), [&text](const std::string& mine) {
      auto m = host_address(plain_host(mine));
      return m && m->text() == text;
    });
  }
  const std::string label = h.substr(0, h.find('.'));
  return std::any_of(own.names.begin(), own.names.end(), [&](const std::string& name) {
    const std::string n = plain_host(name);
    return !n.empty() && (h == n || label == n.substr(0, n.find('.')));
  });
}

// A drive's administrative share: one letter and "$", with the dots and blanks Windows drops from
// the end of a name ("C$." is C$).
bool is_drive_share(std::string_view share) {
  while (!share.empty() && (share.back() == '.' || share.back() == ' ')) share.remove_suffix(1);
  return share.size() == 2 && share[1] == '$' && std::isalpha(static_cast<unsigned char>(share[0]));
}

// How many names a Windows path holds after its prefix as Windows reads them: a name loses the
// dots and blanks it ends with ("Art. " is "Art"), "." and what is left empty name nothing, and ".."
// takes the name before it away ("\\host\share\.." is the host).
size_t windows_names(std::string_view rest) {
  size_t names = 0;
  for (auto part : util::split(rest, '\\')) {
    std::string name(part);
    if (name == "..") {
      if (names > 0) --names;
      continue;
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (!name.empty()) ++names;
  }
  return names;
}

// The refusal the folder's text alone decides: relative paths and roots.
FolderRefusal text_refusal(std::string_view text) {
  if (!text.empty() && text[0] == '\\' && (text.size() < 2 || !is_separator(text[1])))
    return FolderRefusal::relative;  // "\Art" names a folder of whatever drive is current
  const std::string folder = normalize_folder_path(text);
  if (folder.rfind("\\\\", 0) == 0) {
    const std::string_view rest = std::string_view(folder).substr(2);
    const size_t names = windows_names(rest);
    if (names < 2) return FolderRefusal::root;  // a host alone is no folder; its shares are
    const auto parts = util::split(rest, '\\');
    // \\host\C$ is the whole drive C: of that host.
    return names == 2 && parts.size() >= 2 && is_drive_share(parts[1]) ? FolderRefusal::root : FolderRefusal::none;
  }
  if (folder.size() >= 2 && folder[1] == ':' && std::isalpha(static_cast<unsigned char>(folder[0]))) {
    if (folder.size() == 2 || folder[2] != '\\') return FolderRefusal::relative;  // "D:Art"
    return windows_names(std::string_view(folder).substr(3)) == 0 ? FolderRefusal::root : FolderRefusal::none;
  }
  if (folder.empty() || folder[0] != '/') return FolderRefusal::relative;
  return folder == "/" ? FolderRefusal::root : FolderRefusal::none;
}

}  // namespace

bool path_inside_folder(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (is_separator(folder.back())) return path.rfind(folder, 0) == 0;
  if (path == folder) return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         is_separator(path[folder.size()]);
}

ThisPcNames this_pc_names() {
  // Read again at most once a minute: the fully qualified name may ask the resolver.
  static std::mutex mu;
  static std::optional<ThisPcNames> kept;
  static std::chrono::steady_clock::time_point at;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lk(mu);
    if (kept && now - at < THIS_PC_NAMES_TTL) return *kept;
  }
  ThisPcNames own;
  for (std::string name : {platform::host_name(), platform::fully_qualified_host_name()})
    if (!util::trim(name).empty()) own.names.push_back(util::trim(name));
  for (const auto& a : platform::adapter_addresses()) own.addresses.push_back(a.ip);
  std::lock_guard lk(mu);
  kept = own;
  at = now;
  return own;
}

NamedFolder windows_folder_named(std::string_view text, std::string_view own_host) {
  return windows_folder_named(text, ThisPcNames{{std::string(own_host)}, {}});
}

NamedFolder windows_folder_named(std::string_view text, const ThisPcNames& own) {
  NamedFolder out{std::string(text)};
  std::string& s = out.text;
  if (s.size() < 2 || !is_separator(s[0]) || !is_separator(s[1])) return out;
  std::replace(s.begin(), s.end(), '/', '\\');
  // \\?\C:\x and \\.\C:\x are C:\x; \\?\UNC\host\share is \\host\share (and so on, as often as given).
  while (s.rfind("\\\\?\\", 0) == 0 || s.rfind("\\\\.\\", 0) == 0) {
    const std::string rest = s.substr(4);
    s = starts_with_nocase(rest, "unc\\") ? "\\\\" + rest.substr(4) : rest;
  }
  if (s.rfind("\\\\", 0) != 0) return out;
  const size_t host_end = s.find('\\', 2);
  const std::string host = s.substr(2, host_end == std::string::npos ? std::string::npos : host_end - 2);
  if (host_end == std::string::npos || !names_this_pc(host, own)) return out;
  const size_t share_end = s.find('\\', host_end + 1);
  const std::string share = s.substr(host_end + 1, share_end == std::string::npos ? std::string::npos : share_end - host_end - 1);
  if (share.empty()) return out;
  if (!is_drive_share(share)) {
    out.own_share = true;
    return out;
  }
  s = std::string(1, share[0]) + ":\\" + (share_end == std::string::npos ? std::string() : s.substr(share_end + 1));
  return out;
}

FolderRefusal folder_refusal(platform::FileSystem& files, std::string_view folder, const fs::path& program_dir) {
  return folder_refusal(files, folder, program_dir, this_pc_names());
}

FolderRefusal folder_refusal(platform::FileSystem& files, std::string_view folder, const fs::path& program_dir,
                             std::string_view own_host) {
  return folder_refusal(files, folder, program_dir, ThisPcNames{{std::string(own_host)}, {}});
}

FolderRefusal folder_refusal(platform::FileSystem& files, std::string_view given, const fs::path& program_dir,
                             const ThisPcNames& own) {
  if (has_control_char(given)) return FolderRefusal::control_chars;
  const NamedFolder named = windows_folder_named(given, own);
  if (named.own_share) return FolderRefusal::own_share;
  const std::string_view folder = named.text;
  if (FolderRefusal r = text_refusal(folder); r != FolderRefusal::none) return r;
  const std::string text = normalize_folder_path(folder);
  const std::string program_text = normalize_folder_path(program_dir.string());
  // Windows names a folder in any case ("c:\program files" is C:\Program Files).
  const auto windows_form = [](const std::string& t) { return (t.size() >= 2 && t[1] == ':') || t.rfind("\\\\", 0) == 0; };
  const bool any_case = windows_form(text) && windows_form(program_text);
  const std::string named_text = any_case ? util::to_lower(text) : text;
  const std::string program_named = any_case ? util::to_lower(program_text) : program_text;
  if (path_inside_folder(program_named, named_text) || path_inside_folder(named_text, program_named)) return FolderRefusal::program;
  // A network folder is judged by its text: resolving it could wait on a share that does not answer.
  if (path_is_remote(text)) return FolderRefusal::none;
  // The folder as it really is here: a link to a root or to the program's own folder counts as that.
  // One that cannot be resolved is judged by its text alone (its use then meets the same error).
  fs::path real, program;
  if (files.real_path(platform::local_path(text), real) || files.real_path(program_dir, program)) return FolderRefusal::none;
  if (real == real.root_path()) return FolderRefusal::root;
  if (platform::lies_within(program.string(), real.string()) || platform::lies_within(real.string(), program.string()))
    return FolderRefusal::program;
  return FolderRefusal::none;
}

}  // namespace tollmark::net
