#pragma once
// The fixed values of the print compiler and its plates. The print document's own limits, its
// blend modes and the image constants live beside the check and the drawing code
// (designer/print_doc/).
#include <string_view>
#include <utility>

namespace tollmark::designer {

// Device resolution (horizontal, vertical dots per inch) when no preset gives one.
inline constexpr std::pair<double, double> DESIGNER_DEFAULT_DPI{720.0, 720.0};
// Both parts of a device resolution lie within these bounds (inclusive).
inline constexpr double DESIGNER_MIN_DPI = 72.0;
inline constexpr double DESIGNER_MAX_DPI = 4800.0;

// The distance that stands for a row without any site in the distance transform.
inline constexpr double DESIGNER_FAR = 1e30;
// The smallest area of plate ink or of a hole in it that a plate keeps, in square millimetres.
inline constexpr double DESIGNER_SPECK_MM2 = 0.01;
// Rows per strip of choke and spread (the reference strip height; taller strips give the same bytes).
inline constexpr int DESIGNER_STRIP_ROWS = 32;
// Rows per strip of the choke and spread the plate raster runs: less repeated context work.
inline constexpr int DESIGNER_PLATE_STRIP_ROWS = 512;
// Threads that share the strips of one choke or spread, or the rows of one coverage raster.
inline constexpr int DESIGNER_PLATE_WORKERS = 4;
// Columns of the distance transform's column pass taken at once (its envelope stays in the cache;
// the width changes no result).
inline constexpr int DESIGNER_EDT_CHUNK_COLS = 64;

// A plate grid of more pixels than this is refused before anything is allocated.
inline constexpr double DESIGNER_MAX_PLATE_PIXELS = 1'000'000'000;
// The largest bitmap one render of a placed page's coverage uses (bytes): taller plates go in bands.
inline constexpr double DESIGNER_MAX_COVERAGE_BITMAP = 64.0 * 1024 * 1024;

// The margin added on each side of every form's bounding box, in inches.
inline constexpr double DESIGNER_FORM_PAD = 0.01;
inline constexpr std::string_view DESIGNER_CREATOR = "Quarvel Designer";

}  // namespace tollmark::designer
