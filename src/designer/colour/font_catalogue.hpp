#pragma once
// The fonts the design editor may use: those in the designer's fonts folder (uploads included) and,
// unless the setting `designer_system_fonts` is false, those of Windows' font folders. Every call
// walks the folders again; font files are read once per version through the FontCache.
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

namespace fs = std::filesystem;

constexpr int FONT_DEPTH = 3;                          // folder levels below a source that are searched
constexpr size_t FONT_UPLOAD_MAX = 64u * 1024 * 1024;  // the largest font upload
constexpr const char* FONT_UPLOAD_DIR = "uploaded";

struct FontSource {
  std::string name;  // "folder" or "system"
  fs::path folder;
};

// One face of the catalogue: its entry for the editor (never holding the path) and its file.
struct CatalogueFont {
  Json entry;
  fs::path path;
};

// Windows' font folders that exist: %WINDIR%\Fonts (C:\Windows without it), then the per-user one.
std::vector<fs::path> font_system_dirs(platform::FileSystem& files);
// The designer's fonts folder (not created).
fs::path fonts_folder(core::App& app);
std::vector<FontSource> font_sources(core::App& app);
// A font file or folder of a source that the disk could not read: its source, its path (never
// for a reply), its name below the source's folder and the read's error.
struct UnreadableFont {
  std::string source;
  fs::path path;
  std::string name;
  std::error_code error;
};
// The catalogue in walk order; what the disk could not read is named in `unreadable` when given.
std::vector<CatalogueFont> designer_fonts(core::App& app, std::vector<UnreadableFont>* unreadable = nullptr);
// The content type of a served font file by its format.
std::string font_mime(const std::string& format);

}  // namespace tollmark::designer
