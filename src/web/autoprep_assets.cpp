/*
 * Serves the AutoPrep page and its assets from one folder, which the first request that needs it
 * settles for the App. Both routes look their files up through safe_asset_path, so the page, the
 * version and the assets share one rule for names. The page is put together anew for each request:
 * the version is worked out from the files, written into the two asset links and handed to the
 * page's script.
 */
#include "web/autoprep_assets.hpp"

#include <cmath>

#include "core/app.hpp"
#include "platform/file_reads.hpp"
#include "util/text.hpp"
#include "web/languages.hpp"
#include "web/modes.hpp"
#include "web/static_files.hpp"

namespace tollmark::web {
namespace fs = std::filesystem;

namespace {
// Fixed once per App: the folder is chosen at the first use and kept.
struct AutoprepFolder {
  explicit AutoprepFolder(core::App& app) : dir(autoprep_frontend_dir(app)) {}
  fs::path dir;
};

// Fixed types of the front end's files: the page's own style sheet and script by name, and a few
// extensions (lower case, with the dot). Anything else takes its usual type.
constexpr std::pair<const char*, const char*> AUTOPREP_ASSET_MIMES[] = {
    {"autoprep.css", "text/css; charset=utf-8"},
    {"autoprep.js", "application/javascript; charset=utf-8"},
    {".js", "application/javascript; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".png", "image/png"},
};

void no_cache(core::Response& res) {
  res.set_header("Cache-Control", "no-store, no-cache, must-revalidate, max-age=0");
  res.set_header("Pragma", "no-cache");
  res.set_header("Expires", "0");
}
}  // namespace

std::string autoprep_asset_type(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::string ext = util::to_lower(file.extension().string());
  for (const auto& [key, type] : AUTOPREP_ASSET_MIMES)
    if (name == key) return type;
  // "App.JS" has the extension ".js" here and finds its row, while "theme.css" has none and goes
  // on to the usual type. The table's full names cannot match, since an extension begins with a
  // dot.
  for (const auto& [key, type] : AUTOPREP_ASSET_MIMES)
    if (!ext.empty() && ext == key) return type;
  const std::string usual = core::guess_content_type(file);
  return usual.empty() ? "application/octet-stream" : usual;
}

// The local folder is returned without a look at the disk, so when it is absent the page answers
// 500 and the assets 404.
fs::path autoprep_frontend_dir(const core::App& app) {
  const fs::path local = app.paths.base_dir / "autoprep_module" / "frontend";
  if (auto bundle = frozen_bundle_dir(app)) {
    fs::path candidate = *bundle / "autoprep_module" / "frontend";
    if (platform::is_folder(app.files(), candidate)) return candidate;
  }
  return local;
}

std::optional<fs::path> safe_asset_path(platform::FileSystem& files, const fs::path& root, const std::string& filename) {
  // The front end may name its files with backslashes or a leading slash: the same plain name.
  std::string name = util::replace_all(filename, "\\", "/");
  // Drops every leading slash: "\\img\\a.png" has become "/img/a.png" and leaves as "img/a.png". A
  // name that is empty or all slashes ends up empty.
  name.erase(0, name.find_first_not_of('/') == std::string::npos ? name.size() : name.find_first_not_of('/'));
  return served_file(files, root, name);
}

std::string autoprep_asset_version(platform::FileSystem& files, const fs::path& root) {
  std::optional<int64_t> newest;
  for (const char* name : {"autoprep.html", "autoprep.css", "autoprep.js"}) {
    auto p = safe_asset_path(files, root, name);
    // A file that is missing, or whose status cannot be had, is left out, and the version comes
    // from the others.
    if (!p) continue;
    platform::FileStatus st;
    if (files.status(*p, st)) continue;
    // Times of 99.5, 100.9 and 101.2 count as 99, 100 and 101, and the version is "101".
    const auto secs = static_cast<int64_t>(std::floor(platform::epoch_seconds(st.write_time)));  // whole seconds, the fraction dropped
    if (!newest || secs > *newest) newest = secs;
  }
  return newest ? std::to_string(*newest) : std::string(core::VERSION);
}

core::Response load_autoprep_page(core::App& app) {
  const fs::path root = app.service<AutoprepFolder>()->dir;
  auto page = safe_asset_path(app.files(), root, "autoprep.html");
  if (!page) return core::Response::text("AutoPrep frontend is missing", "text/plain; charset=utf-8", 500);
  auto text = platform::read_file(app.files(), *page);
  // A page that was found but cannot be read throws, unlike a missing one, which gets its answer
  // above.
  if (!text) throw std::runtime_error("Could not read " + page->string());
  const std::string flag = is_prepress_standalone_mode(app) ? "true" : "false";
  const std::string version = autoprep_asset_version(app.files(), root);
  // The closing quote is part of the searched text, so a link is changed only where the address
  // ends there: with version 101 it ends in autoprep.css?v=101".
  std::string html = util::replace_all(*text, "/autoprep/assets/autoprep.css\"", "/autoprep/assets/autoprep.css?v=" + version + "\"");
  html = util::replace_all(std::move(html), "/autoprep/assets/autoprep.js\"", "/autoprep/assets/autoprep.js?v=" + version + "\"");
  // The flag goes in bare as a script boolean and the version as a quoted string. A page without a
  // literal "</head>" gets neither.
  html = util::replace_all(std::move(html), "</head>",
                           "<script>window.__PREPRESS_STANDALONE__=" + flag + ";window.__AUTOPREP_ASSET_VERSION__='" +
                               version + "';</script></head>");
  core::Response res = core::Response::html(std::move(html));
  res.set_header("Content-Type", "text/html; charset=utf-8");
  no_cache(res);
  return res;
}

void register_autoprep_routes(core::App& app, core::HandlerMap& handlers) {
  // The handlers hold `app` by reference, so it must outlive the map.
  handlers.emplace("autoprep_page_route", [&app](core::Request&) { return load_autoprep_page(app); });
  handlers.emplace("autoprep_frontend_asset", [&app](core::Request& req) {
    auto p = safe_asset_path(app.files(), app.service<AutoprepFolder>()->dir, req.param("filename"));
    if (!p) return core::Response::text("AutoPrep asset not found", "text/plain; charset=utf-8", 404);
    return core::Response::send_file(*p, autoprep_asset_type(*p));
  });
}

}  // namespace tollmark::web
