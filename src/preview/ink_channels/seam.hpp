#pragma once
// The seam view of wrapped artwork: a strip from the right edge of the page's printed area beside
// a strip from its left edge, as they meet around a cylinder, optionally framed by bands with marks
// at the join and the labels "RIGHT EDGE" and "LEFT EDGE". Strips come from the ordinary preview
// rendering or from the press plates; the finished JPEG is kept in the preview render cache.
#include <array>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "preview/render/image_codec.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::preview::ink_channels {

inline constexpr int SEAM_DEFAULT_HEIGHT = 1200;
inline constexpr double SEAM_DEFAULT_STRIP = 0.15;

// A page whose boxes give no printed area (a crop box without width or height).
class PageSizeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Box = std::array<double, 4>;  // left, bottom, right, top

// (crop, trim), both normalised; the trim box clipped to the crop box, or the crop box when it
// leaves nothing. Throws PageSizeError when the crop box has no width or height.
std::pair<Box, Box> seam_trim_box(const Box& crop, const Box& trim);

// The normalised (crop, trim) boxes of page `page` (the first page when out of range) of a PDF
// file or of PDF bytes. Throws on an unreadable file or box, PageSizeError as above.
std::pair<Box, Box> page_seam_boxes(const std::filesystem::path& pdf_path, int page);

struct Strips {
  Image right, left;
  std::string source;  // "cache", "build" or "render"
};

Strips seam_strips_press(core::App& app, const std::filesystem::path& pdf_path, int page,
                         const std::set<std::string>& hide, int height, double strip_frac,
                         const std::string& substrate);
Strips seam_strips_preview(core::App& app, const std::filesystem::path& pdf_path, int page,
                           const std::set<std::string>& hide, const std::string& hide_mode, int height,
                           double strip_frac);

// The finished seam picture of two strips: canvas, bands, triangles and labels per `marks`
// ("0", "1", "ticks"); `height` is the requested strip height.
Image seam_canvas(const Image& right, const Image& left, int height, const std::string& marks);

// (JPEG bytes, source label); cached in the preview render cache.
std::pair<std::string, std::string> render_seam(core::App& app, const std::filesystem::path& pdf_path, int page,
                                                const std::set<std::string>& hide, const std::string& hide_mode,
                                                int height, double strip_frac, const std::string& view,
                                                const std::string& substrate, const std::string& marks);

}  // namespace tollmark::preview::ink_channels
