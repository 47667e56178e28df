#include "db/owned_paths.hpp"

#include <algorithm>
#include <system_error>

#include "core/app.hpp"
#include "net/deadline.hpp"
#include "net/folder_probe.hpp"
#include "net/folder_trust.hpp"
#include "net/net_paths.hpp"
#include "platform/containment.hpp"
#include "platform/paths.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::db {

namespace fs = std::filesystem;

namespace {

// The real path of an absolute path text, or the error of its resolution (invalid_argument for an
// empty or relative text).
struct Resolved {
  fs::path real;
  std::error_code error;
};
Resolved resolve_text(platform::FileSystem& files, const std::string& text) {
  Resolved out;
  if (util::trim(text).empty() || text.find('\0') != std::string::npos) {
    out.error = std::make_error_code(std::errc::invalid_argument);
    return out;
  }
  const fs::path local = platform::local_path(util::trim(text));
  if (!local.is_absolute()) {
    out.error = std::make_error_code(std::errc::invalid_argument);
    return out;
  }
  out.error = files.real_path(local, out.real);
  return out;
}

// The real path of a folder, within a network folder's deadline for one on a share (a share that
// stops answering would hold the caller, a request handler, with it); nullopt when it cannot be
// resolved: a folder that cannot be resolved holds nothing to touch.
std::optional<fs::path> real_folder(core::App& app, const std::string& text) {
  auto r = net::within_folder_deadline(app, text, [files = app.shared_files(), text] { return resolve_text(*files, text); });
  if (!r || r->error) return std::nullopt;
  return std::move(r->real);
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
  const auto real_rip = rip.empty() ? std::nullopt : real_folder(app, rip);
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

  const auto program = real_folder(app, app.paths.base_dir.string());
  // Whether a network folder can be reached now, as recorded with the guard.
  const auto network_ready = [this, &app](const std::string& text) {
    const bool ready = net::folder_ready(app, text);
    network_.push_back({text, ready});
    return ready;
  };
  for (const auto& text : hot) {
    if (net::path_is_remote(text) && !network_ready(text)) continue;
    auto real = real_folder(app, text);
    if (!real || *real == real->root_path() || (program && platform::lies_within(program->string(), real->string()))) continue;
    const bool in_rip = !rip.empty() && net::path_inside_folder(text_key(text), text_key(rip));
    if (in_rip && (!real_rip || !platform::lies_within(real->string(), real_rip->string()))) continue;
    texts_.push_back(text_key(text));
    texts_.push_back(text_key(real->string()));
    roots_.push_back(std::move(*real));
  }
  for (const auto& text : texts) {
    // A share that cannot be reached holds nothing to touch, and resolving a path on it could
    // wait for the network.
    if (net::path_is_remote(text) && !network_ready(text)) continue;
    auto real = real_folder(app, text);
    if (!real || *real == real->root_path()) continue;
    if (program && platform::lies_within(program->string(), real->string())) continue;
    texts_.push_back(text_key(text));
    texts_.push_back(text_key(real->string()));
    roots_.push_back(std::move(*real));
  }
}

bool OwnedFolders::in_unanswered_folder(const std::string& path) const {
  const std::string key = text_key(path);
  return std::any_of(network_.begin(), network_.end(),
                     [&key](const Weighed& w) { return !w.ready && net::path_inside_folder(key, text_key(w.folder)); });
}

std::optional<fs::path> OwnedFolders::resolve(const std::string& path) const {
  // Judged by its text first: a path that no folder's text holds is refused before anything of it
  // is looked at (on Windows a look at a share is a connection to the host it names).
  const std::string key = text_key(path);
  if (std::none_of(texts_.begin(), texts_.end(), [&key](const std::string& t) { return net::path_inside_folder(key, t); }))
    return std::nullopt;
  // A file of a share already known not to answer is not waited for again: it is not admitted.
  auto r = net::within_file_folder_deadline(app_, path, [files = app_.shared_files(), path] { return resolve_text(*files, path); });
  if (!r || r->error == std::errc::invalid_argument || platform::leads_nowhere(r->error)) return std::nullopt;
  // A look of the disk that failed says nothing of where the path leads: refused, and said.
  if (r->error) {
    log::warning("A file's place could not be looked at (" + r->error.message() + "): it is not touched");
    return std::nullopt;
  }
  for (const auto& root : roots_)
    if (platform::lies_within(r->real.string(), root.string())) return std::move(r->real);
  return std::nullopt;
}

OwnedFolders::Split OwnedFolders::split(const std::vector<std::string>& paths) const {
  Split out;
  for (const auto& p : paths) (admits(p) ? out.inside : out.outside).push_back(p);
  return out;
}

}  // namespace tollmark::db
