// Printer folders of parts: the configured list, containment tests and the send guard.
#include "parts/printer_folders.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/app.hpp"
#include "parts/part_printer_folder.hpp"
#include "net/net_paths.hpp"
#include "platform/containment.hpp"
#include "platform/paths.hpp"
#include "isi/media_types.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tollmark::parts {

namespace fs = std::filesystem;

namespace {

// A path taken apart for comparison. The root is kept out of `parts` so that roots and components
// can be compared separately, and `sep` is what `rebuild` puts between components.
struct SplitPath {
  std::string root;  // "C:\", "\\host\share", "/" or ""
  std::vector<std::string> parts;
  char sep = '\\';
};

// Splits at both kinds of slash from offset `from`. Empty pieces are dropped, so doubled or
// trailing separators leave no component: "a\\b/" gives a, b.
std::vector<std::string> components(const std::string& s, size_t from) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\' || s[i] == '/') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has no specified content, so it is cleared before the next component
      // is collected.
      cur.clear();
    } else {
      cur += s[i];
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Tests for a share first, then a drive, then everything else. "\\host\share\a\b" gives root
// "\\host\share" and parts a, b; "C:\a" gives root "C:\" and part a; "/a" gives root "/" and part
// a.
SplitPath split_root(const std::string& s) {
  SplitPath sp;
  if (s.rfind("\\\\", 0) == 0) {
    auto all = components(s, 2);
    sp.root = "\\\\";
    size_t used = 0;
    // Host and share both belong to the root, so two shares of one host have different roots. With
    // just a host, the root ends there and no parts remain.
    for (; used < 2 && used < all.size(); ++used) sp.root += (used ? "\\" : "") + all[used];
    sp.parts.assign(all.begin() + static_cast<std::ptrdiff_t>(used), all.end());
  } else if (s.size() >= 2 && s[1] == ':') {
    const bool rooted = s.size() >= 3 && (s[2] == '\\' || s[2] == '/');
    sp.root = s.substr(0, rooted ? 3 : 2);
    sp.parts = components(s, sp.root.size());
  } else {
    sp.sep = '/';
    if (!s.empty() && s[0] == '/') sp.root = "/";
    sp.parts = components(s, sp.root.size());
  }
  return sp;
}

// Joins the root and the first `count` components; `count` must not exceed the number of parts.
std::string rebuild(const SplitPath& sp, size_t count) {
  std::string out = sp.root;
  for (size_t i = 0; i < count; ++i) {
    // No separator is added after a root that already ends in one: "C:\" and a give "C:\a", while
    // "\\host\share" needs one before a.
    if (!out.empty() && out.back() != sp.sep && out.back() != '\\' && out.back() != '/') out += sp.sep;
    out += sp.parts[i];
  }
  return out;
}

// The folder's text when it leads `path` by whole components (roots and components compared
// without regard to case), rebuilt in the path's own spelling; nullopt when the roots differ.
std::optional<std::string> common_leading_path(const std::string& path, const std::string& folder) {
  const SplitPath p = split_root(path);
  const SplitPath f = split_root(folder);
  if (util::unicode_lower(p.root) != util::unicode_lower(f.root)) return std::nullopt;
  size_t n = 0;
  // Stops at the first differing component, so a folder that matches in part gives a shorter text
  // than itself. Path "C:\Print\AB" against folder "C:\Print\A" gives "C:\Print", which the caller
  // then finds unequal to the folder.
  while (n < p.parts.size() && n < f.parts.size() && util::unicode_lower(p.parts[n]) == util::unicode_lower(f.parts[n]))
    ++n;
  return rebuild(p, n);
}

}  // namespace

std::string absolute_folder_form(const std::string& path) {
  // An empty path stays empty instead of turning into the current folder.
  if (path.empty()) return "";
  if (net::is_windows_style(path)) return net::normalize_folder_path(path);
  if (path[0] == '/' || path[0] == '\\') return net::normalize_folder_path(path);
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  // When the current folder cannot be read, the relative path is normalized as it stands, so the
  // result may still be relative.
  return net::normalize_folder_path(ec ? path : (cwd / path).string());
}

std::vector<std::string> configured_isi_printer_folders(core::App& app) {
  std::vector<std::string> raw;
  const Json cfg = app.settings.snapshot();
  const Json folders = util::get_or(cfg, "media_printer_folders", Json::object());
  if (folders.is_object())
    for (const auto& [part, value] : folders.items())
      if (value.is_string() && !value.get<std::string>().empty()) raw.push_back(value.get<std::string>());
  if (std::string scan = util::get_text(cfg, "scan_code_folder"); !scan.empty()) raw.push_back(scan);
  std::vector<std::string> out;
  // Duplicates are sought after conversion, so two spellings with the same absolute form count
  // once. The linear search keeps the settings' order; texts that differ in letter case both stay.
  for (const auto& r : raw) {
    std::string form = absolute_folder_form(r);
    if (!form.empty() && std::find(out.begin(), out.end(), form) == out.end()) out.push_back(std::move(form));
  }
  return out;
}

bool path_is_inside_folder(const std::string& path, const std::string& folder) {
  // Without this test two empty texts would compare equal and count as inside.
  if (path.empty() || folder.empty()) return false;
  const std::string p = absolute_folder_form(path);
  const std::string f = absolute_folder_form(folder);
  const auto common = common_leading_path(p, f);
  // The common part must be the whole folder. A folder that is itself a root works too: for "C:\"
  // no component is needed and the rebuilt text is "C:\".
  return common && *common == f;
}

bool resolved_path_in_folders(platform::FileSystem& files, const std::string& path, const std::vector<std::string>& folders) {
  if (path.empty()) return false;
  for (const auto& folder : folders)
    if (!folder.empty() && platform::lies_within(files, platform::local_path(path), platform::local_path(folder)).inside) return true;
  return false;
}

std::string send_category(const Json& preset, const std::string& requested_category) {
  // A requested part wins without being checked against the preset's assignments.
  if (!requested_category.empty()) return requested_category;
  const auto assigned = isi::preset_assignments_of(preset);
  // With two or more assignments nothing here tells which one is meant, so the part stays empty.
  return assigned.size() == 1 ? assigned.front() : "";
}

std::optional<std::string> missing_part_folder_error(core::App& app, const Json& preset,
                                                     const std::string& requested_category, const core::Request* req) {
  const std::string part = send_category(preset, requested_category);
  // Looks at whether a folder text is set, not at the disk, so an unplugged or offline folder does
  // not refuse the send.
  if (!isi_printer_folder_for_category(app, part).empty()) return std::nullopt;
  log::info("Send blocked: part '" + part + "' has no printer folder");
  return no_part_folder_message(app, part, req);
}

std::optional<std::string> no_part_send_error(core::App& app, const Json& preset, const std::string& requested_category,
                                              const core::Request* req) {
  if (!send_category(preset, requested_category).empty()) return std::nullopt;
  // Hands over with the part known to be empty, so the folder lookup, the log line and the message
  // stay in one place.
  return missing_part_folder_error(app, preset, requested_category, req);
}

}  // namespace tollmark::parts
