#pragma once
// Choke and spread of a plate's coverage: the outline (where coverage crosses one half, placed
// between pixel centres) moved by an exact distance and drawn as a one-pixel linear ramp. Rows
// wrap (the seam); the rows above and below the plate count as empty.
#include "designer/compiler/plate_grid.hpp"
#include "designer/compiler/print_constants.hpp"

namespace tollmark::designer {

// A new plane of `cov`'s size: the shape grown outward by `grow_in` inches (shrunk inward when
// negative); `sx`, `sy` are the pixel pitches in inches. Worked in strips of `strip_rows` rows,
// each with enough context that the result is that of the whole plate. A plate with nothing
// inside gives zeros; one with everything inside comes back unchanged.
Coverage designer_plate_offset(const Coverage& cov, double grow_in, double sx, double sy,
                               int strip_rows = DESIGNER_STRIP_ROWS);

}  // namespace tollmark::designer
