#pragma once
// The exact Euclidean distance transform of the plates: per pixel, the distance to the nearest
// site and that site's row and column, with separate horizontal and vertical pitches and rows
// that wrap (the first and last column are neighbours). Columns do not wrap.
#include <cstdint>

#include "designer/compiler/plate_grid.hpp"

namespace tollmark::designer {

struct DistanceField {
  Grid<double> dist;
  Grid<int64_t> row;  // the nearest site's row within the sites given
  Grid<int64_t> col;
};

// Row pass: per pixel the cyclic distance in whole pixels to the nearest site of its row (a site
// equally far both ways is the one met going left), and that site's column; DESIGNER_FAR and
// column 0 in a row without a site.
void designer_edt_rows(const Mask& sites, Grid<double>& dist, Grid<int64_t>& near);
// Column pass: out[q][x] = least over p of f[p][x] + w2 (q - p)^2, arg the p giving it (the
// upper one on a tie); rows are numbered from q0 where parabolas meet. Only rows q_begin to
// q_end - 1 are answered (row q of the results is row q_begin + q; all rows by default): every
// row of `f` still counts, and the answers are those of the whole pass.
void designer_edt_cols(const Grid<double>& f, double w2, int64_t q0, Grid<double>& out, Grid<int64_t>& arg,
                       int q_begin = 0, int q_end = -1);
// The whole transform; `q0` is the number of the first row of `sites` within a larger image.
// A mask without any site gives distances of about 1e15 and meaningless indices. With a row range,
// the results hold only rows q_begin to q_end - 1 (the nearest sites may lie in any row).
DistanceField designer_edt(const Mask& sites, double sx, double sy, int64_t q0 = 0, int q_begin = 0, int q_end = -1);

}  // namespace tollmark::designer
