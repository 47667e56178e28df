/*
 * Works on folder paths as text, so that typed, mapped and UNC spellings of a place can be
 * compared and joined. The remote test and unc_host first resolve a mapped drive, then turn
 * slashes into backslashes and look for a leading double backslash. Apart from the drive lookup,
 * the environment variable and platform::normalize_path for other path styles, the results depend
 * on the text alone, and no state is kept here.
 */
#include "net/net_paths.hpp"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "platform/paths.hpp"
#include "platform/win_net.hpp"
#include "util/text.hpp"

namespace tollmark::net {
namespace {

std::string backslashes(std::string_view t) {
  std::string s(t);
  for (auto& c : s)
    if (c == '/') c = '\\';
  return s;
}

bool is_drive_prefix(std::string_view s) {
  // The cast matters: isalpha is undefined for negative char values.
  return s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]));
}

std::vector<std::string> components(std::string_view s) {
  std::vector<std::string> out;
  for (auto& part : util::split(s, '\\'))
    if (!part.empty()) out.push_back(part);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "%20" to a blank. A percent sign without two hex digits after it stays as it is, so
// "100%" is unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

bool is_windows_style(std::string_view path) {
  if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) return true;
  return is_drive_prefix(path);
}

std::string resolve_mapped_drive(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return std::string(path);
  auto unc = platform::mapped_drive_unc(path[0]);
  // The rest keeps its leading backslash: Z:\Jobs with Z: mapped to \\NAS\Art gives
  // \\NAS\Art\Jobs.
  if (unc && !unc->empty()) return *unc + std::string(path.substr(2));
  return std::string(path);
}

std::string resolve_network_path(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return std::string(path);
  // Looks up only the drive root, in upper case so that the comparison below can tell an unmapped
  // drive. For "c:\x" the answer "C:\" loses its backslash, equals "C:", and the path returns with
  // its own case.
  std::string designator = util::to_upper(path.substr(0, 2));
  std::string answer = resolve_mapped_drive(designator + "\\");
  if (!answer.empty()) answer.pop_back();
  if (!answer.empty() && answer != designator) return answer + std::string(path.substr(2));
  return std::string(path);
}

bool path_is_remote(std::string_view path) {
  if (path.empty()) return false;
  std::string resolved = backslashes(resolve_network_path(path));
  if (resolved.rfind("\\\\", 0) == 0) return true;
  const char* env = std::getenv("QUARVEL_TREAT_REMOTE");
  if (env && *env) {
    for (const auto& item : util::split(env, ';')) {
      // An empty prefix, as from ";;", would match every path.
      if (item.empty()) continue;
      // Compares the path as given, not the resolved form.
      if (path.substr(0, item.size()) == item) return true;
    }
  }
  return false;
}

// With Z: mapped to \\NAS\Art, Z:\Jobs\a gives \\NAS\Art.
std::string unc_host(std::string_view path) {
  if (path.empty()) return std::string(path);
  std::string resolved = backslashes(resolve_network_path(path));
  if (resolved.rfind("\\\\", 0) != 0) return std::string(path);
  auto parts = components(resolved);
  if (parts.size() >= 2) return "\\\\" + parts[0] + "\\" + parts[1];
  if (parts.size() == 1) return "\\\\" + parts[0];
  return std::string(path);
}

std::optional<std::string> bare_host(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::string text = backslashes(path);
  if (text.rfind("\\\\", 0) != 0) return std::nullopt;
  auto parts = components(text);
  if (parts.empty()) return std::nullopt;
  return util::to_lower(parts[0]);
}

// Removes blanks and quotes first, then turns address forms into paths, and only then fixes
// slashes and the end, because the address forms still contain forward slashes at that point.
std::string normalize_typed_folder_path(std::string_view input) {
  std::string text = util::trim(input);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = util::trim(std::string_view(text).substr(1, text.size() - 2));
  if (text.empty()) return "";
  std::string lower = util::to_lower(text);
  if (lower.rfind("file://", 0) == 0) {
    std::string rest = text.substr(7);
    auto slash = rest.find('/');
    std::string host = slash == std::string::npos ? rest : rest.substr(0, slash);
    std::string upath = slash == std::string::npos ? "" : rest.substr(slash);
    // Cut before decoding, so an encoded "%23" survives as a # in a folder name.
    auto cut = upath.find_first_of("?#");
    if (cut != std::string::npos) upath = upath.substr(0, cut);
    upath = percent_decode(upath);
    if (!host.empty() && util::to_lower(host) != "localhost") {
      text = "\\\\" + host + upath;
    } else {
      if (upath.size() >= 3 && upath[0] == '/' && std::isalpha(static_cast<unsigned char>(upath[1])) && upath[2] == ':')
        upath = upath.substr(1);
      text = upath;
    }
  } else if (lower.rfind("smb://", 0) == 0) {
    text = "\\\\" + text.substr(6);
  } else if (lower.rfind("//", 0) == 0) {
    text = "\\\\" + text.substr(2);
  }
  if (text.rfind("\\\\", 0) == 0 || (is_drive_prefix(text) && text.size() >= 3 && (text[2] == '/' || text[2] == '\\')))
    text = backslashes(text);
  // "C:\" keeps its backslash, because "C:" alone means the current folder of that drive.
  bool drive_root = text.size() == 3 && is_drive_prefix(text) && text[2] == '\\';
  if (!text.empty() && text.back() == '\\' && !drive_root) {
    while (!text.empty() && text.back() == '\\') text.pop_back();
  }
  return text;
}

// Splits off a prefix that ".." cannot remove, resolves the remaining segments on a stack and
// joins them again. C:\a\.\b\..\c gives C:\a\c.
std::string normalize_folder_path(std::string_view text) {
  if (text.empty()) return "";
  if (!is_windows_style(text)) return platform::normalize_path(text);
  std::string s = backslashes(text);
  std::string prefix;
  std::string rest;
  bool rooted = false;
  if (s.rfind("\\\\", 0) == 0) {
    auto parts = components(s);
    if (parts.empty()) return "\\\\";
    prefix = "\\\\" + parts[0];
    size_t used = 1;
    // The share belongs to the prefix, so \\NAS\Art\..\x stays inside it as \\NAS\Art\x.
    if (parts.size() >= 2) {
      prefix += "\\" + parts[1];
      used = 2;
    }
    rooted = true;
    for (size_t i = used; i < parts.size(); ++i) rest += "\\" + parts[i];
  } else {
    prefix = s.substr(0, 2);
    rest = s.substr(2);
    rooted = !rest.empty() && rest[0] == '\\';
  }
  std::vector<std::string> out;
  for (auto& seg : components(rest)) {
    if (seg == ".") continue;
    if (seg == "..") {
      // With nothing left to remove, ".." is dropped below a root but kept in a drive-relative
      // path: C:a\..\..\b gives C:..\b.
      if (!out.empty() && out.back() != "..") out.pop_back();
      else if (!rooted) out.push_back("..");
      continue;
    }
    out.push_back(seg);
  }
  std::string result = prefix;
  if (prefix.rfind("\\\\", 0) == 0) {
    for (auto& seg : out) result += "\\" + seg;
    return result;
  }
  if (rooted) result += "\\";
  result += util::join(out, "\\");
  return result;
}

std::string join_folder_path(std::string_view folder, std::string_view name) {
  std::string f(folder);
  if (f.empty()) return std::string(name);
  char sep = is_windows_style(f) ? '\\' : '/';
  // A bare "C:" gets no separator, since adding one would turn a drive-relative path into one from
  // the root.
  if (f.back() == '\\' || f.back() == '/' || (f.size() == 2 && f[1] == ':')) return f + std::string(name);
  return f + sep + std::string(name);
}

}  // namespace tollmark::net
