#include "platform/containment.hpp"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_reads.hpp"
#include "util/utf8.hpp"

namespace tollmark::platform {

namespace fs = std::filesystem;

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// A name as Windows compares it: the dots and blanks at its end dropped, in one case (ASCII text
// folded at once, any other through the Unicode rules).
std::string name_key(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) return util::unicode_lower(name);
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A path as its root and its names, as Windows reads the text; nullopt for a relative one.
struct Names {
  std::string root;
  std::vector<std::string> names;
};

std::optional<Names> names_of(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == '/') c = '\\';
  // \\?\ and \\.\ hand the rest to the system as it stands: \\?\C:\x is C:\x, \\?\UNC\h\s is \\h\s.
  while (s.rfind("\\\\?\\", 0) == 0 || s.rfind("\\\\.\\", 0) == 0) {
    const std::string rest = s.substr(4);
    s = starts_with_nocase(rest, "unc\\") ? "\\\\" + rest.substr(4) : rest;
  }
  Names out;
  std::string_view rest;
  if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
    // A share: \\host\share is the root, whatever follows its names.
    std::string_view after = std::string_view(s).substr(2);
    std::vector<std::string> parts;
    while (parts.size() < 2) {
      while (!after.empty() && after.front() == '\\') after.remove_prefix(1);
      if (after.empty()) break;
      const size_t end = after.find('\\');
      parts.push_back(name_key(after.substr(0, end)));
      after = end == std::string_view::npos ? std::string_view() : after.substr(end);
    }
    if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) return std::nullopt;  // a host alone is no root
    out.root = "\\\\" + parts[0] + "\\" + parts[1];
    rest = after;
  } else if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) {
    if (s.size() == 2 || s[2] != '\\') return std::nullopt;  // "D:Art" is relative to that drive's current folder
    out.root = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])))) + ":";
    rest = std::string_view(s).substr(2);
  } else if (!text.empty() && text.front() == '/') {
    out.root = "/";  // this machine's own root (on Windows "\x" would be relative to the current drive)
    rest = std::string_view(s).substr(1);
  } else {
    return std::nullopt;
  }
  size_t at = 0;
  while (at <= rest.size()) {
    const size_t end = std::min(rest.find('\\', at), rest.size());
    const std::string_view name = rest.substr(at, end - at);
    at = end + 1;
    if (name == "..") {
      if (!out.names.empty()) out.names.pop_back();
      continue;
    }
    std::string key = name_key(name);
    if (!key.empty()) out.names.push_back(std::move(key));
  }
  return out;
}

bool plain_name(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  size_t at = 0;
  while (at <= relative.size()) {
    const size_t end = std::min(relative.find('/', at), relative.size());
    const std::string_view name = relative.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7f || c == '\\' || c == ':') return false;
    }
  }
  return true;
}

}  // namespace

bool lies_within(std::string_view path, std::string_view folder, bool folder_itself) {
  const auto p = names_of(path);
  const auto f = names_of(folder);
  if (!p || !f || p->root != f->root || p->names.size() < f->names.size()) return false;
  for (size_t i = 0; i < f->names.size(); ++i)
    if (p->names[i] != f->names[i]) return false;
  return folder_itself || p->names.size() > f->names.size();
}

Within lies_within(FileSystem& files, const fs::path& path, const fs::path& folder, bool folder_itself) {
  Within out;
  fs::path real, real_folder;
  if ((out.error = files.real_path(path, real))) return out;
  if ((out.error = files.real_path(folder, real_folder))) return out;
  out.inside = lies_within(real.string(), real_folder.string(), folder_itself);
  return out;
}

bool leads_nowhere(const std::error_code& ec) { return names_nothing(ec) || ec == std::errc::too_many_symbolic_link_levels; }

std::error_code file_within(FileSystem& files, const fs::path& root, std::string_view relative, fs::path& file) {
  if (!plain_name(relative)) return std::make_error_code(std::errc::invalid_argument);
  fs::path real, real_root;
  if (const auto ec = files.real_path(root / fs::path(std::string(relative)), real)) return ec;
  if (const auto ec = files.real_path(root, real_root)) return ec;
  if (!lies_within(real.string(), real_root.string(), false)) return std::make_error_code(std::errc::no_such_file_or_directory);
  FileStatus st;
  if (const auto ec = files.status(real, st)) return ec;
  if (st.kind != FileKind::file) return std::make_error_code(std::errc::no_such_file_or_directory);
  file = std::move(real);
  return {};
}

}  // namespace tollmark::platform
