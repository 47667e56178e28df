#pragma once
// The Prepare tool's steps on files: background removal, placement on an artboard and the layers
// derived from the placed artwork's shape. Each writes its output through a temporary file and a
// rename, and throws on every failure.
#include <filesystem>
#include <string>
#include <utility>

#include "platform/file_system.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

inline constexpr int PREPARE_DEFAULT_BG_THRESHOLD = 240;
inline constexpr int PREPARE_BG_RENDER_DPI = 300;
inline constexpr int PREPARE_MIN_RENDER_DPI = 72;
inline constexpr int PREPARE_MAX_RENDER_DPI = 1200;

// Makes every pixel whose red, green and blue are each >= threshold transparent and writes an RGBA
// PNG to `output`. A PDF's first page is rendered on white at `render_dpi` under the render lock.
// Returns the raster's width and height.
std::pair<int, int> prepare_remove_background(core::App& app, const std::filesystem::path& source,
                                              const std::filesystem::path& output, const std::string& file_type,
                                              int threshold = PREPARE_DEFAULT_BG_THRESHOLD,
                                              int render_dpi = PREPARE_BG_RENDER_DPI);

// Writes a one-page PDF of the artboard with the artwork fitted, scaled by `scale_pct` and shifted by
// the offsets (inches). `file_type` "image" draws a raster; anything else wraps the PDF's first page
// as a form.
void prepare_place_artwork(platform::FileSystem& files, const std::filesystem::path& source, const std::filesystem::path& output,
                           double artboard_w_in, double artboard_h_in, double scale_pct, double offset_x_in,
                           double offset_y_in, const std::string& file_type);

// Writes `output`: the placed PDF with white (choked by trap_px), primer and varnish (spread by it)
// plates from its painted shape, in groups Spot 1..3 that start off.
void prepare_apply_shape_layers(core::App& app, const std::filesystem::path& placed_pdf,
                                const std::filesystem::path& output, double white_pct, double varnish_pct,
                                double primer_pct, int trap_px, int render_dpi);

// Fixed-point text with `decimals` decimals, never an exponent.
std::string fixed_text(double v, int decimals);

}  // namespace tollmark::prep
