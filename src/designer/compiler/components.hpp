#pragma once
// Run-length connected components of plate masks, and despeckle: islands of ink and holes below a
// least area removed and filled. The first and last column are neighbours (the seam); the first
// and last row are true borders.
#include <cstdint>
#include <vector>

#include "designer/compiler/plate_grid.hpp"

namespace tollmark::designer {

// Maximal stretches of set pixels, half-open [start, end), in raster order.
struct Runs {
  std::vector<int64_t> rows, starts, ends;
  size_t size() const { return rows.size(); }
};

struct Components {
  Runs runs;
  // Per run: the index of its component's first run in raster order.
  std::vector<int64_t> labels;
};

Runs designer_runs(const Mask& mask);
// 8-connectivity when `diagonal`, else 4-connectivity; runs at both ends of a row (or of
// neighbouring rows, diagonally) join across the seam.
Components designer_components(const Mask& mask, bool diagonal);
// Per run: its coverage in fully covered pixels (v / 255 each); with `missing`, the uncovered
// share (255 - v) / 255.
std::vector<double> designer_run_sums(const Coverage& buf, const Runs& runs, bool missing = false);
void designer_paint_runs(Coverage& buf, const Runs& runs, uint8_t value);
// A new plane: 8-connected islands of coverage whose mass is below `min_px` become 0, then
// 4-connected holes (below 255) that touch neither the first nor the last row and whose
// uncovered mass is below `min_px` become 255.
Coverage designer_despeck(const Coverage& cov, double min_px);

}  // namespace tollmark::designer
