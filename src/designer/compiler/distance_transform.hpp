#pragma once
// The exact Euclidean distance transform of the plates: per pixel, the distance to the nearest
// site and that site's row and column, with separate horizontal and vertical pitches and rows
// that wrap (the first and last column are neighbours). Columns do not wrap.
#include <cstdint>
#include <limits>
#include <vector>

#include "designer/compiler/plate_grid.hpp"

namespace tollmark::designer {

// The lower envelopes of parabolas (Felzenszwalb and Huttenlocher) of up to `chunk` columns at
// once, their state row-major so that each row step walks memory in order. base(q, x) holds
// f[q] + w2 (q0 + q)^2 of column x before the build.
class ParabolaEnvelopes {
 public:
  void reset(int rows, int chunk) {
    chunk_ = chunk;
    v_.resize(static_cast<size_t>(rows) * chunk);
    z_.resize(static_cast<size_t>(rows + 1) * chunk);
    base_.resize(static_cast<size_t>(rows) * chunk);
    k_.assign(chunk, 0);
  }
  double& base(int q, int x) { return base_[static_cast<size_t>(q) * chunk_ + x]; }
  // Column x's envelope holds parabola 0 alone.
  void start(int x) {
    k_[x] = 0;
    v(0, x) = 0;
    z(0, x) = -INF;
    z(1, x) = INF;
  }
  // Parabola q joins column x's envelope: those it hides at or before their start leave it.
  void add(int q, int x, double w2) {
    int kk = k_[x];
    double s;
    for (;;) {
      const int vk = v(kk, x);
      s = (base(q, x) - base(vk, x)) / (2.0 * w2 * static_cast<double>(q - vk));
      if (s <= z(kk, x)) --kk;
      else break;
    }
    ++kk;
    v(kk, x) = q;
    z(kk, x) = s;
    z(kk + 1, x) = INF;
    k_[x] = kk;
  }
  void rewind(int x) { k_[x] = 0; }
  // The row of the parabola lowest at row number `at`; rows are asked in increasing order after
  // rewind (a row at the start of the next parabola stays with the earlier one).
  int lowest(double at, int x) {
    int kk = k_[x];
    while (z(kk + 1, x) < at) ++kk;
    k_[x] = kk;
    return v(kk, x);
  }

 private:
  static constexpr double INF = std::numeric_limits<double>::infinity();
  int32_t& v(int j, int x) { return v_[static_cast<size_t>(j) * chunk_ + x]; }
  double& z(int j, int x) { return z_[static_cast<size_t>(j) * chunk_ + x]; }
  int chunk_ = 0;
  std::vector<int32_t> v_;
  std::vector<double> z_, base_;
  std::vector<int32_t> k_;
};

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
