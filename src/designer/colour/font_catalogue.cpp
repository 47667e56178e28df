/*
 * Builds the font catalogue by walking source folders and asking the shared FontCache for the
 * faces of each font file met. font_sources decides which folders are walked and in what order,
 * walk descends each one recursively, and designer_fonts joins the results into one list. A disk
 * failure does not stop the walk: it goes into the caller's optional list and the remaining fonts
 * are still returned.
 */
#include "designer/colour/font_catalogue.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/app.hpp"
#include "designer/colour/font_reader.hpp"
#include "designer/data_folder.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"

namespace tollmark::designer {
namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Names starting with a dot are passed over, so ".ttf" alone is no font. The suffix test ignores
// case, and its length check keeps the start position from wrapping below zero.
bool is_font_name(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  const std::string lower = util::to_lower(name);
  for (const char* suffix : {".ttf", ".otf", ".ttc"})
    if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, suffix) == 0) return true;
  return false;
}

void walk(platform::FileSystem& disk, FontCache& cache, const FontSource& source, const fs::path& folder, int depth,
          std::vector<CatalogueFont>& out, std::vector<UnreadableFont>* unreadable) {
  std::vector<std::string> files;
  std::vector<fs::path> subfolders;
  std::vector<platform::FolderEntry> entries;
  // The reported name is relative to the source's folder with forward slashes; the source folder
  // itself is reported as ".".
  const auto told = [&](const fs::path& path, const std::error_code& ec) {
    if (unreadable) unreadable->push_back({source.name, path, path.lexically_relative(source.folder).generic_string(), ec});
  };
  // A folder that cannot be listed shows no font, and is named.
  if (const std::error_code ec = disk.list_folder(folder, entries)) {
    if (!platform::names_nothing(ec)) told(folder, ec);
    return;
  }
  for (const auto& e : entries) {
    // A link counts as a folder when its target is one. Links that lead back up the tree cannot
    // recurse forever, because the depth limit below ends the descent.
    const bool folder_kind = e.kind == platform::FileKind::folder ||
                             (e.kind == platform::FileKind::link && platform::is_folder(disk, folder / e.name));
    if (folder_kind)
      subfolders.push_back(folder / e.name);
    else
      files.push_back(e.name);
  }
  // Sorting makes the catalogue order independent of the order in which the disk lists entries.
  std::sort(files.begin(), files.end());
  std::sort(subfolders.begin(), subfolders.end());
  for (const std::string& name : files) {
    if (!is_font_name(name)) continue;
    const fs::path path = folder / name;
    // Held here: another request may replace the cache's entry while this walk reads it.
    std::error_code failed;
    const FontCache::Faces faces = cache.faces(path, &failed);
    if (failed) told(path, failed);
    for (const FontFace& face : *faces) {
      Json entry = Json{{"id", font_id(source.name, path.string(), face.index)}, {"source", source.name}};
      entry.update(face.to_json());
      out.push_back({std::move(entry), path});
    }
  }
  // The source folder is depth 0, so with a limit of 3 the fonts in folders three levels down are
  // still listed but nothing beneath them is.
  if (depth >= FONT_DEPTH) return;
  for (const fs::path& sub : subfolders) walk(disk, cache, source, sub, depth + 1, out, unreadable);
}

}  // namespace

std::vector<fs::path> font_system_dirs(platform::FileSystem& files) {
  std::string windir = env_text("WINDIR");
  if (windir.empty()) windir = "C:\\Windows";
  std::vector<fs::path> candidates{platform::local_path(windir + "\\Fonts")};
  if (const std::string local = env_text("LOCALAPPDATA"); !local.empty())
    candidates.push_back(platform::local_path(local + "\\Microsoft\\Windows\\Fonts"));
  std::vector<fs::path> out;
  for (auto& c : candidates)
    if (platform::is_folder(files, c)) out.push_back(c);
  return out;
}

fs::path fonts_folder(core::App& app) { return designer_data_root(app) / "fonts"; }

std::vector<FontSource> font_sources(core::App& app) {
  std::vector<FontSource> out;
  const fs::path own = fonts_folder(app);
  // One the disk cannot look at is walked all the same, so that its listing tells the failure.
  platform::FileStatus st;
  const std::error_code looked = app.files().status(own, st);
  // A folder that does not exist is left out without a report.
  if (looked ? !platform::names_nothing(looked) : st.kind == platform::FileKind::folder) out.push_back({"folder", own});
  // Only the boolean false switches the system fonts off.
  if (app.settings.get("designer_system_fonts", true) != Json(false))
    for (auto& dir : font_system_dirs(app.files())) out.push_back({"system", dir});
  return out;
}

std::vector<CatalogueFont> designer_fonts(core::App& app, std::vector<UnreadableFont>* unreadable) {
  auto cache = app.service<FontCache>();
  std::vector<CatalogueFont> out;
  for (const FontSource& source : font_sources(app)) walk(app.files(), *cache, source, source.folder, 0, out, unreadable);
  return out;
}

std::string font_mime(const std::string& format) {
  if (format == "otf") return "font/otf";
  if (format == "ttc") return "font/collection";
  return "font/ttf";
}

}  // namespace tollmark::designer
