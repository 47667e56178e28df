/*
 * Serves the files of the built dist folder through three handlers: a redirect to the trailing
 * slash, the page itself, and the files it loads. The page and file handlers first check that the
 * folder exists, then resolve a name with dist_file, then send the result with a Cache-Control
 * value they choose. The suffix table serves twice, deciding which files may leave the folder and
 * labelling those that do. The handlers hold the app by reference, so it must outlive the handler
 * map.
 */
#include "designer/front_end.hpp"

#include "core/app.hpp"
#include "designer/shell.hpp"
#include "platform/file_reads.hpp"
#include "util/text.hpp"
#include "web/conditional_file.hpp"
#include "web/static_files.hpp"

namespace tollmark::designer {

fs::path dist_dir(core::App& app) { return app.paths.resource_dir / "designer" / "dist"; }

std::string designer_mime(const std::string& suffix) {
  static const std::pair<const char*, const char*> table[] = {
      {".html", "text/html"},         {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},           {".wasm", "application/wasm"}, {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},           {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},          {".onnx", "application/octet-stream"}, {".txt", "text/plain"}};
  // A suffix missing here makes dist_file refuse the file: "app.js.map" has the suffix ".map" and
  // ends as a 404.
  for (const auto& [s, m] : table)
    if (suffix == s) return m;
  return "";
}

std::optional<fs::path> dist_file(platform::FileSystem& files, const fs::path& dist, const std::string& rel) {
  auto file = web::served_file(files, dist, rel);
  // Lower-casing lets "LOGO.PNG" match ".png", since the table is compared exactly.
  if (!file || designer_mime(util::to_lower(file->extension().string())).empty()) return std::nullopt;
  return file;
}

namespace {

core::Response not_built() {
  core::Response r = core::Response::text(DESIGNER_NOT_BUILT, "text/html; charset=utf-8", 503);
  // Without no-store a browser could go on showing this page after the front end has been built.
  r.set_header("Cache-Control", "no-store");
  return r;
}

core::Response send_front_end_file(core::App& app, const core::Request& req, const fs::path& file, const char* cache_control) {
  auto r = web::send_file_conditional(app.files(), req, file, designer_mime(util::to_lower(file.extension().string())));
  if (!r) return plain_not_found();
  r->set_header("Cache-Control", cache_control);
  return std::move(*r);
}

}  // namespace

void add_front_end_handlers(core::App& app, core::HandlerMap& handlers) {
  handlers["designer_page_bare"] = designer_route(app, [](core::Request& req) {
    core::Response r = core::Response::empty(301);
    // The query survives the redirect: "/designer?a=1" goes to "/designer/?a=1".
    r.set_header("Location", req.query_string.empty() ? "/designer/" : "/designer/?" + req.query_string);
    return r;
  });
  handlers["designer_page"] = designer_route(app, [&app](core::Request& req) {
    const fs::path dist = dist_dir(app);
    if (!platform::is_folder(app.files(), dist)) return not_built();
    auto file = dist_file(app.files(), dist, "index.html");
    // A dist folder without index.html counts as not built, so the answer is 503 and not 404.
    if (!file) return not_built();
    return send_front_end_file(app, req, *file, DESIGNER_REVALIDATE);
  });
  handlers["designer_asset"] = designer_route(app, [&app](core::Request& req) {
    const fs::path dist = dist_dir(app);
    if (!platform::is_folder(app.files(), dist)) return not_built();
    const std::string name = req.param("filename");
    auto file = dist_file(app.files(), dist, name);
    if (!file) return plain_not_found();
    // rfind from position 0 tests the prefix only: "assets/a.js" is immutable, while
    // "x/assets/a.js" is revalidated. A file under assets/ must change its name when its content
    // changes, as browsers may keep the old one for a year.
    return send_front_end_file(app, req, *file, name.rfind("assets/", 0) == 0 ? DESIGNER_IMMUTABLE : DESIGNER_REVALIDATE);
  });
}

}  // namespace tollmark::designer
