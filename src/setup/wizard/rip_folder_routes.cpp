// Read-only checks the wizard page makes while the operator picks folders: does a folder look like
// the RIP's preset folder, how many PDF files does an art folder offer, and which printer
// resolutions already have a seed preset folder in the RIP folder.
#include <algorithm>

#include "core/app.hpp"
#include "core/request_body.hpp"
#include "isi/printer_models.hpp"
#include "net/folder_probe.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "rip/presets/preset_names.hpp"
#include "setup/wizard/wizard_routes.hpp"
#include "util/text.hpp"

namespace tollmark::setup {
namespace fs = std::filesystem;

namespace {

constexpr size_t MAX_LISTED_PRESETS = 5;

// The paths of a folder's entries, sorted by name (the order Windows lists them in). A folder that
// cannot be listed has none (`or_none`), or throws fs::filesystem_error.
std::vector<fs::path> entries_of(platform::FileSystem& files, const fs::path& dir, bool or_none = true) {
  std::vector<platform::FolderEntry> entries;
  if (const std::error_code ec = files.list_folder(dir, entries)) {
    if (or_none) return {};
    throw fs::filesystem_error("list", dir, ec);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<fs::path> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(dir / e.name);
  return out;
}

// PDF files directly in a folder, as the art-folder listing shows them.
size_t count_pdfs(platform::FileSystem& files, const fs::path& dir) {
  size_t n = 0;
  for (const auto& p : entries_of(files, dir)) {
    const std::string name = p.filename().string();
    if (name.starts_with(".") || !util::to_lower(name).ends_with(".pdf") || !platform::is_file(files, p)) continue;
    if (!rip::is_hidden_entry(p)) ++n;
  }
  return n;
}

std::string path_field(const core::Request& req) {
  Json body = lenient_body(req);
  auto it = body.find("path");
  return it != body.end() && it->is_string() ? util::trim(core::bounded_path(it->get<std::string>(), "path")) : "";
}

// The last component of a Windows or native path text ("D:\Art\" -> "Art"; a drive root -> "").
std::string last_component(const std::string& text) {
  std::string t = util::replace_all(text, "\\", "/");
  while (!t.empty() && t.back() == '/') t.pop_back();
  size_t slash = t.find_last_of('/');
  std::string name = slash == std::string::npos ? t : t.substr(slash + 1);
  if (name.size() == 2 && name[1] == ':') return "";
  if (text.starts_with("\\\\") || text.starts_with("//")) {
    // \\host\share is a share root: no folder name of its own.
    size_t parts = 0;
    for (const auto& p : util::split(t.substr(2), '/'))
      if (!p.empty()) ++parts;
    if (parts <= 2) return "";
  }
  return name;
}

core::Response check_onyx_folder(core::App& app, core::Request& req) {
  const std::string path = path_field(req);
  const fs::path dir = platform::local_path(path);
  const bool exists = !path.empty() && platform::is_folder(app.files(), dir);
  // The presets as the dashboard will list them once the folder is saved: the same scan, the
  // same visible records. A folder that names no resolution the printer knows is a preset too,
  // one that takes no PDF until its resolution is set: those are named apart.
  Json scanned = Json::array();
  if (exists) {
    try {
      scanned = rip::scan_onyx_presets(app.files(), path, Json::array(), {}, rip::app_translate(app));
    } catch (const fs::filesystem_error&) {
      scanned = Json::array();
    }
  }
  int quicksets = 0;
  std::vector<std::string> names, without_resolution;
  int unresolved = 0;
  for (const Json& rec : scanned) {
    if (util::truthy(util::get_or(rec, "hidden")) || util::truthy(util::get_or(rec, "missing"))) continue;
    const std::string name = util::get_text(rec, "raw_name");
    ++quicksets;
    if (names.size() < MAX_LISTED_PRESETS) names.push_back(name);
    if (!util::get_text(rec, "resolution").empty()) continue;
    ++unresolved;
    if (without_resolution.size() < MAX_LISTED_PRESETS) without_resolution.push_back(name);
  }
  // The first few names (in listing order), so the page can show what it found, not just how many.
  return core::Response::json(Json{{"exists", exists},
                                  {"quicksets", quicksets},
                                  {"preset_names", names},
                                  {"without_resolution", unresolved},
                                  {"without_resolution_names", without_resolution}});
}

core::Response folder_info(core::App& app, core::Request& req) {
  platform::FileSystem& files = app.files();
  const std::string path = path_field(req);
  const fs::path dir = platform::local_path(path);
  const bool exists = !path.empty() && platform::is_folder(files, dir);
  size_t pdfs = 0;
  if (exists) {
    pdfs = count_pdfs(files, dir);
    for (const auto& p : entries_of(files, dir))
      if (platform::is_folder(files, p) && !rip::is_hidden_entry(p)) pdfs += count_pdfs(files, p);
  }
  return core::Response::json(Json{{"exists", exists}, {"name", path.empty() ? "" : last_component(path)}, {"pdf_count", pdfs}});
}

core::Response available_resolutions(core::App& app) {
  const std::string root = app.settings.get_text("onyx_root");
  std::map<std::string, std::string> by_res;
  if (!root.empty() && net::folder_ready(app, root)) {
    platform::FileSystem& files = app.files();
    const fs::path dir = platform::local_path(root);
    for (const auto& p : entries_of(files, dir, false)) {  // a failure is a server error
      const std::string name = p.filename().string();
      if (!util::to_lower(name).starts_with("seed") || !platform::is_folder(files, p)) continue;
      std::string res = platform::is_folder(files, p / "Info") ? rip::resolve_resolution_from_config(files, p / "Info") : "";
      if (res.empty()) res = rip::detect_resolution(name);
      if (!res.empty()) by_res.emplace(res, name);
    }
  }
  Json out = Json::array();
  for (const auto& r : isi::RESOLUTIONS) {
    auto it = by_res.find(r.key);
    out.push_back(Json{{"key", r.key}, {"label", r.label}, {"available", it != by_res.end()},
                       {"source", it != by_res.end() ? it->second : ""}});
  }
  return core::Response::json(out);
}

}  // namespace

void register_rip_folder_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["wizard_check_onyx_folder"] = [&app](core::Request& req) { return check_onyx_folder(app, req); };
  handlers["wizard_folder_info"] = [&app](core::Request& req) { return folder_info(app, req); };
  handlers["available_resolutions"] = [&app](core::Request&) { return available_resolutions(app); };
}

}  // namespace tollmark::setup
