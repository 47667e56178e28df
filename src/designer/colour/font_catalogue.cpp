#include "designer/colour/font_catalogue.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/app.hpp"
#include "designer/colour/font_reader.hpp"
#include "designer/data_folder.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"

namespace tollmark::designer {
namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool is_font_name(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  const std::string lower = util::to_lower(name);
  for (const char* suffix : {".ttf", ".otf", ".ttc"})
    if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, suffix) == 0) return true;
  return false;
}

void walk(FontCache& cache, const FontSource& source, const fs::path& folder, int depth,
          std::vector<CatalogueFont>& out) {
  std::vector<std::string> files;
  std::vector<fs::path> subfolders;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code type_ec;
    if (it->is_directory(type_ec))
      subfolders.push_back(it->path());
    else
      files.push_back(it->path().filename().string());
  }
  std::sort(files.begin(), files.end());
  std::sort(subfolders.begin(), subfolders.end());
  for (const std::string& name : files) {
    if (!is_font_name(name)) continue;
    const fs::path path = folder / name;
    // Held here: another request may replace the cache's entry while this walk reads it.
    const FontCache::Faces faces = cache.faces(path);
    for (const FontFace& face : *faces) {
      Json entry = Json{{"id", font_id(source.name, path.string(), face.index)}, {"source", source.name}};
      entry.update(face.to_json());
      out.push_back({std::move(entry), path});
    }
  }
  if (depth >= FONT_DEPTH) return;
  for (const fs::path& sub : subfolders) walk(cache, source, sub, depth + 1, out);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

std::vector<fs::path> font_system_dirs() {
  std::string windir = env_text("WINDIR");
  if (windir.empty()) windir = "C:\\Windows";
  std::vector<fs::path> candidates{platform::local_path(windir + "\\Fonts")};
  if (const std::string local = env_text("LOCALAPPDATA"); !local.empty())
    candidates.push_back(platform::local_path(local + "\\Microsoft\\Windows\\Fonts"));
  std::vector<fs::path> out;
  for (auto& c : candidates)
    if (is_folder(c)) out.push_back(c);
  return out;
}

fs::path fonts_folder(core::App& app) { return designer_data_root(app) / "fonts"; }

std::vector<FontSource> font_sources(core::App& app) {
  std::vector<FontSource> out;
  const fs::path own = fonts_folder(app);
  if (is_folder(own)) out.push_back({"folder", own});
  // Only the boolean false switches the system fonts off.
  if (app.settings.get("designer_system_fonts", true) != Json(false))
    for (auto& dir : font_system_dirs()) out.push_back({"system", dir});
  return out;
}

std::vector<CatalogueFont> designer_fonts(core::App& app) {
  auto cache = app.service<FontCache>();
  std::vector<CatalogueFont> out;
  for (const FontSource& source : font_sources(app)) walk(*cache, source, source.folder, 0, out);
  return out;
}

std::string font_mime(const std::string& format) {
  if (format == "otf") return "font/otf";
  if (format == "ttc") return "font/collection";
  return "font/ttf";
}

}  // namespace tollmark::designer
