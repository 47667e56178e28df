#include "net/folder_trust.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

#include "net/net_paths.hpp"
#include "platform/lan_tools.hpp"
#include "platform/paths.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace tollmark::net {
namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The real path of a local path, links followed; the part that does not exist is kept lexically.
std::optional<fs::path> real_path(const fs::path& p) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  return real;
}

bool has_control_char(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && util::to_lower(std::string(s.substr(0, prefix.size()))) == prefix;
}

// True for a host name that names this PC: localhost, a loopback address, or its own name (with or
// without the network's domain).
bool names_this_pc(std::string_view host, std::string_view own_host) {
  const std::string h = util::to_lower(std::string(host));
  if (h == "localhost" || h == "::1" || h == "[::1]" || h == "0--1.ipv6-literal.net" || h == "127.0.0.1") return true;
  if (h.rfind("127.", 0) == 0 && std::all_of(h.begin(), h.end(), [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)); }))
    return true;
  const std::string own = util::to_lower(std::string(own_host));
  if (own.empty()) return false;
  const std::string own_label = own.substr(0, own.find('.'));
  return h == own || h.substr(0, h.find('.')) == own_label;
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

NamedFolder windows_folder_named(std::string_view text, std::string_view own_host) {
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
  if (host_end == std::string::npos || !names_this_pc(host, own_host)) return out;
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

FolderRefusal folder_refusal(std::string_view folder, const fs::path& program_dir) {
  return folder_refusal(folder, program_dir, platform::host_name());
}

FolderRefusal folder_refusal(std::string_view given, const fs::path& program_dir, std::string_view own_host) {
  if (has_control_char(given)) return FolderRefusal::control_chars;
  const NamedFolder named = windows_folder_named(given, own_host);
  if (named.own_share) return FolderRefusal::own_share;
  const std::string_view folder = named.text;
  if (FolderRefusal r = text_refusal(folder); r != FolderRefusal::none) return r;
  const std::string text = normalize_folder_path(folder);
  const std::string program_text = normalize_folder_path(program_dir.string());
  if (path_inside_folder(program_text, text) || path_inside_folder(text, program_text)) return FolderRefusal::program;
  // A network folder is judged by its text: resolving it could wait on a share that does not answer.
  if (path_is_remote(text)) return FolderRefusal::none;
  // The folder as it really is here: a link to a root or to the program's own folder counts as that.
  const auto real = real_path(platform::local_path(text));
  const auto program = real_path(program_dir);
  if (!real || !program) return FolderRefusal::none;
  if (*real == real->root_path()) return FolderRefusal::root;
  if (util::lies_within(*program, *real) || util::lies_within(*real, *program)) return FolderRefusal::program;
  return FolderRefusal::none;
}

}  // namespace tollmark::net
