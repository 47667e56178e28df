#pragma once
// The artboard store: an artboard is a folder "artboards/<id>" of the AutoPrep working folder and
// every element on it a set of files "el_<id>..." in that folder. Ids that come from a request are
// reduced to their ASCII letters and digits (at most 32), so none names anything outside its folder.
// Nothing is kept in memory; safe from any thread (PDF work runs under the App's render lock).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// Longest edge of an element thumbnail, and the highest resolution of a PDF thumbnail.
inline constexpr int ARTBOARD_THUMB_MAX_PX = 2400;
inline constexpr double ARTBOARD_THUMB_DPI = 300;
// Rasters are measured as if printed at this resolution.
inline constexpr double ARTBOARD_RASTER_DPI = 300;

// The id's ASCII letters and digits, at most 32 of them.
std::string artboard_safe_id(std::string_view id);

// The artboard's folder; nullopt when the id keeps no letter or digit. Creates nothing.
std::optional<std::filesystem::path> artboard_dir(const core::App& app, std::string_view artboard_id);

struct ElementPaths {
  std::filesystem::path dir;     // the artboard folder
  std::filesystem::path pdf;     // vector source
  std::filesystem::path raw;     // raster before any background edit (RGBA PNG)
  std::filesystem::path png;     // raster that is placed
  std::filesystem::path jpg;     // JPEG raster (placed when there is no png)
  std::filesystem::path thumb;   // thumbnail (RGBA PNG)
  std::filesystem::path output;  // the artboard's exported PDF
  std::string stored_name;       // the element among the things callers store (web::reserve_stored)
};

// The artboard's folder when it exists; nullopt otherwise.
std::optional<std::filesystem::path> existing_artboard_dir(const core::App& app, std::string_view artboard_id);


// The element's files; nullopt when the artboard has no folder. Creates and tests nothing.
std::optional<ElementPaths> element_paths(const core::App& app, std::string_view artboard_id, std::string_view elem_id);

// Writes the thumbnail of a PDF's first page (at most 300 dpi, transparent where the page paints
// nothing) or of a raster, its long edge at most 2400 px, as an RGBA PNG (atomically). The source
// kind follows from the extension (".pdf" in any case is PDF). Throws on any failure.
void artboard_make_thumb(core::App& app, const std::filesystem::path& src_path, const std::filesystem::path& thumb_path);

// The natural size in points: a PDF's first page, or a raster's pixels at 300 dpi. Throws when the
// file cannot be read.
std::pair<double, double> artboard_natural_size_pts(core::App& app, const std::filesystem::path& src_path);

// Whether the file decodes in full as an image. Never throws.
bool artboard_image_loadable(const std::filesystem::path& path);
// The same of a picture's bytes in memory, before they are written anywhere; false also for a
// picture larger than a raster may be.
bool artboard_png_bytes_loadable(const std::string& bytes);

}  // namespace tollmark::prep
