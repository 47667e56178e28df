/*
 * Turns Windows-style path text into native paths by string work alone, without looking at the
 * disk. Backslashes become slashes first, then local_path picks a UNC, drive or native mapping,
 * and normalize_path resolves the segments. The roots are read from the environment on each call,
 * so a changed variable takes effect at once.
 */
#include "platform/paths.hpp"

#include <cstdlib>
#include <vector>

namespace tollmark::platform {
namespace {

// A variable that is set but empty counts as unset and gives the fallback.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string(fallback);
}

std::string slashes(std::string_view t) {
  std::string s(t);
  for (auto& c : s)
    if (c == '\\') c = '/';
  return s;
}

}  // namespace

bool is_unc_text(std::string_view text) {
  if (text.size() >= 2 && (text[0] == '\\' || text[0] == '/') && (text[1] == '\\' || text[1] == '/')) return true;
  const char* root = std::getenv("QUARVEL_UNC_ROOT");
  if (root && *root) {
    std::string r = normalize_path(root);
    std::string t = normalize_path(slashes(text));
    // The separator check keeps siblings out: with root /mnt/unc, /mnt/unc/h matches, but
    // /mnt/unc2/h and the root itself do not.
    return t.size() > r.size() && t.compare(0, r.size(), r) == 0 && t[r.size()] == '/';
  }
  return false;
}

std::filesystem::path local_path(std::string_view text) {
  if (text.empty()) return {};
  std::string s = slashes(text);
  if (s.size() >= 2 && s[0] == '/' && s[1] == '/') {
    // Normalised as a share name first, so that ".." stops at the share as it does on Windows.
    const std::string rest = normalize_path(s).substr(2);
    return std::filesystem::path(normalize_path(env_or("QUARVEL_UNC_ROOT", "/mnt/unc") + "/" + rest));
  }
  if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
    // Upper-cased so that d:\x and D:\x land in the same folder on a case-sensitive disk.
    char drive = static_cast<char>(s[0] >= 'a' ? s[0] - 'a' + 'A' : s[0]);
    std::string rest = s.substr(2);
    return std::filesystem::path(normalize_path(env_or("QUARVEL_DRIVE_ROOT", "/mnt/drives") + "/" + drive + "/" + rest));
  }
  return std::filesystem::path(s);
}

std::string normalize_path(std::string_view text) {
  std::string s = slashes(text);
  if (s.empty()) return ".";
  // A UNC name (two or more leading separators) keeps its two: its host and share are the root,
  // and ".." never climbs above the share.
  const bool unc = s.size() >= 2 && s[0] == '/' && s[1] == '/';
  bool absolute = s[0] == '/';
  std::vector<std::string> parts;
  size_t root_parts = 0;  // the host and share of a UNC name
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string seg = s.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (unc && root_parts < 2) {
      parts.push_back(seg);
      ++root_parts;
    } else if (seg == "..") {
      // A relative path keeps the ".." it cannot resolve: a/../../b gives ../b, while /a/../../b
      // gives /b.
      if (parts.size() > root_parts && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back("..");
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = unc ? "//" : absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += "/";
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string native_folder_example(std::string_view windows_form) {
  std::string s = slashes(windows_form);
  if (s.size() >= 2 && s[1] == ':') s = s.substr(2);
  // Text without a leading separator gets one, so Mugs gives /srv/Mugs.
  if (s.empty() || s[0] != '/') s = "/" + s;
  return "/srv" + s;
}

// With the default drive root, d:\a\..\b and /mnt/drives/D/b both give /mnt/drives/D/b.
std::string path_key(std::string_view text) { return normalize_path(local_path(text).string()); }

}  // namespace tollmark::platform
