#pragma once
// A spot plate's coverage raster at the device resolution, from the layers its entries name: the
// layer's opacity (a raster or plate layer's alpha resampled through its box, or a placed PDF page
// rendered through its box), choked, spread, despeckled, tinted and combined by maximum. Columns
// span the page width and hold the wrap across the seam.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "designer/compiler/device_dpi.hpp"
#include "designer/compiler/plate_grid.hpp"
#include "designer/compiler/print_constants.hpp"
#include "designer/print_doc/print_json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// One plate entry with `from`, and what it names.
struct PlateSource {
  const PrintValue* item = nullptr;   // from, tint, choke_in, spread_in
  const PrintValue* layer = nullptr;  // the raster, plate or pdf layer named
  // Raster and plate layers: the alpha plane (pixels[0] x pixels[1]).
  const std::vector<uint8_t>* alpha = nullptr;
  int alpha_width = 0, alpha_height = 0;
  // Pdf layers: the placed file and the layer's field path.
  std::optional<std::filesystem::path> path;
  std::string where;
};

// The plate rows from the first to the last that hold ink, every column.
struct PlateRaster {
  std::vector<uint8_t> samples;
  int cols = 0;
  int top = 0;  // plate row of the first row
  int rows = 0;
};

// The grid of a page at a resolution: max(1, round(W x dpi)) columns, likewise rows (ties to even).
// Throws std::invalid_argument for a resolution that is not a positive number.
struct PlateGrid {
  int64_t pw = 0, ph = 0;
};
PlateGrid designer_plate_grid(double width_in, double height_in, DeviceDpi dpi);

// Coverage of a raster or plate layer over plate rows top..top+rows, `pw` columns; `dpi` holds
// the working horizontal resolution (pw / W).
Coverage designer_raster_coverage(const std::vector<uint8_t>& alpha, int w, int h, const PrintValue& layer, double W,
                                  double shift, DeviceDpi dpi, int top, int rows, int pw);
// Coverage of a placed PDF page, rendered under the render lock in bands of at most `band_bytes`
// of bitmap. Throws DesignerPrintError at where + ".place" when the file does not open and at
// where + ".page" for a page it does not have; std::runtime_error when no rasteriser is available.
Coverage designer_pdf_coverage(core::App& app, const std::filesystem::path& path, const PrintValue& layer, double W,
                               double shift, DeviceDpi dpi, int top, int rows, int pw, const std::string& where,
                               double band_bytes = DESIGNER_MAX_COVERAGE_BITMAP);
// The plate from its entries in list order; nullopt when it holds no ink. `where` names the plate
// (plates.<key>) for the refusal of a grid above 1,000,000,000 pixels. `app` may be null when no
// entry names a pdf layer.
std::optional<PlateRaster> designer_raster_plate(core::App* app, const std::vector<PlateSource>& sources, double W,
                                                 double H, double shift, DeviceDpi dpi, const std::string& where);

}  // namespace tollmark::designer
