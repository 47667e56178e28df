#include "db/owned_paths.hpp"

#include <algorithm>
#include <system_error>

#include "core/app.hpp"
#include "net/deadline.hpp"
#include "net/folder_probe.hpp"
#include "net/folder_trust.hpp"
#include "net/net_paths.hpp"
#include "platform/paths.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace tollmark::db {

namespace fs = std::filesystem;

namespace {

// The real path of an absolute path text; nullopt for an empty or relative text or when it
// cannot be resolved.
std::optional<fs::path> real_path(const std::string& text) {
  if (util::trim(text).empty() || text.find('\0') != std::string::npos) return std::nullopt;
  const fs::path local = platform::local_path(util::trim(text));
  if (!local.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::weakly_canonical(local, ec);
  if (ec) return std::nullopt;
  return real;
}

// The same within a network folder's deadline for a path on one: a share that stops answering
// would hold the caller (a request handler) with it.
std::optional<fs::path> real_path_on(core::App& app, const std::string& text) {
  return net::within_folder_deadline(app, text, [text] { return real_path(text); }).value_or(std::nullopt);
}

// A path's text as the first, textual test compares it: normalised, in lower case (the real path
// then decides, case and links as the disk has them).
std::string text_key(const std::string& text) { return util::to_lower(net::normalize_folder_path(util::trim(text))); }

void add_text(std::vector<std::string>& out, const Json& v) {
  if (v.is_string() && !v.get<std::string>().empty()) out.push_back(v.get<std::string>());
}

}  // namespace

OwnedFolders::OwnedFolders(core::App& app, FileAccess access) : app_(app) {
  const Json cfg = app.settings.snapshot();
  std::vector<std::string> texts = {(app.paths.base_dir / "ProcessedPDFs").string()};
  // A preset left missing by the scan (its folder gone, or in an earlier RIP folder) or deleted
  // (hidden: it takes no sends) owns no hot folder, and one in the RIP folder owns it only where
  // its link leads inside the RIP folder.
  const std::string rip = util::trim(util::get_text(cfg, "onyx_root"));
  const auto real_rip = rip.empty() ? std::nullopt : real_path_on(app, rip);
  std::vector<std::string> hot;
  if (const Json presets = util::get_or(cfg, "presets"); presets.is_array())
    for (const auto& p : presets)
      if (p.is_object() && !util::truthy(util::get_or(p, "missing")) && !util::truthy(util::get_or(p, "hidden")))
        add_text(hot, util::get_or(p, "folder"));
  add_text(texts, util::get_or(cfg, "isi_output_folder"));
  if (const Json parts = util::get_or(cfg, "media_printer_folders"); parts.is_object())
    for (const auto& [part, folder] : parts.items()) add_text(texts, folder);
  add_text(texts, util::get_or(cfg, "scan_code_folder"));
  if (access == FileAccess::read)
    if (const Json pinned = util::get_or(cfg, "art_folders"); pinned.is_array())
      for (const auto& f : pinned) add_text(texts, f);

  const auto program = real_path(app.paths.base_dir.string());
  for (const auto& text : hot) {
    if (net::path_is_remote(text) && !net::folder_ready(app, text)) continue;
    auto real = real_path_on(app, text);
    if (!real || *real == real->root_path() || (program && util::lies_within(*program, *real))) continue;
    const bool in_rip = !rip.empty() && net::path_inside_folder(text_key(text), text_key(rip));
    if (in_rip && (!real_rip || !util::lies_within(*real, *real_rip))) continue;
    texts_.push_back(text_key(text));
    texts_.push_back(text_key(real->string()));
    roots_.push_back(std::move(*real));
  }
  for (const auto& text : texts) {
    // A share that cannot be reached holds nothing to touch, and resolving a path on it could
    // wait for the network.
    if (net::path_is_remote(text) && !net::folder_ready(app, text)) continue;
    auto real = real_path_on(app, text);
    if (!real || *real == real->root_path()) continue;
    if (program && util::lies_within(*program, *real)) continue;
    texts_.push_back(text_key(text));
    texts_.push_back(text_key(real->string()));
    roots_.push_back(std::move(*real));
  }
}

std::optional<fs::path> OwnedFolders::resolve(const std::string& path) const {
  // Judged by its text first: a path that no folder's text holds is refused before anything of it
  // is looked at (on Windows a look at a share is a connection to the host it names).
  const std::string key = text_key(path);
  if (std::none_of(texts_.begin(), texts_.end(), [&key](const std::string& t) { return net::path_inside_folder(key, t); }))
    return std::nullopt;
  // A file of a share already known not to answer is not waited for again: it is not admitted.
  auto real = net::within_file_folder_deadline(app_, path, [path] { return real_path(path); }).value_or(std::nullopt);
  if (!real) return std::nullopt;
  for (const auto& root : roots_)
    if (util::lies_within(*real, root)) return real;
  return std::nullopt;
}

OwnedFolders::Split OwnedFolders::split(const std::vector<std::string>& paths) const {
  Split out;
  for (const auto& p : paths) (admits(p) ? out.inside : out.outside).push_back(p);
  return out;
}

}  // namespace tollmark::db
