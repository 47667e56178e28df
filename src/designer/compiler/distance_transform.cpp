/*
 * Finds nearest sites in two passes, which works because a squared distance is the sum of a
 * horizontal and a vertical part. The row pass gives each pixel its nearest site within its own
 * row, and the column pass picks the row whose squared row distance plus vertical part is least.
 * The last step takes the roots and looks up the column belonging to the winning row.
 */
#include "designer/compiler/distance_transform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "designer/compiler/print_constants.hpp"

namespace tollmark::designer {

void designer_edt_rows(const Mask& sites, Grid<double>& dist, Grid<int64_t>& near) {
  const int h = sites.rows, n = sites.cols;
  dist = Grid<double>(h, n);
  near = Grid<int64_t>(h, n);
  std::vector<int64_t> left(n), right(n);
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = sites.row(r);
    double* d = dist.row(r);
    int64_t* nr = near.row(r);
    if (std::none_of(s, s + n, [](uint8_t v) { return v != 0; })) {
      std::fill(d, d + n, DESIGNER_FAR);
      std::fill(nr, nr + n, 0);
      continue;
    }
    // Over the row written out twice: the nearest site at or before position x + n, and the
    // nearest at or after position x.
    int64_t last = -4 * static_cast<int64_t>(n);
    for (int p = 0; p < n; ++p)
      if (s[p]) last = p;
    // The sweep before leaves the row's last site, which stands for the copy on the left. With n =
    // 10 and one site at 8, pixel 1 gets left 8, so to_left is 1 + 10 - 8 = 3, against 7 going
    // right.
    for (int p = 0; p < n; ++p) {
      if (s[p]) last = p + static_cast<int64_t>(n);
      left[p] = last;
    }
    int64_t next = 8 * static_cast<int64_t>(n);
    for (int p = n - 1; p >= 0; --p)
      if (s[p]) next = p + static_cast<int64_t>(n);
    for (int p = n - 1; p >= 0; --p) {
      if (s[p]) next = p;
      right[p] = next;
    }
    for (int x = 0; x < n; ++x) {
      const int64_t to_left = x + n - left[x], to_right = right[x] - x;
      d[x] = static_cast<double>(std::min(to_left, to_right));
      const int64_t at = to_left <= to_right ? left[x] : right[x];
      nr[x] = at >= n ? at - n : at;
    }
  }
}

void designer_edt_cols(const Grid<double>& f, double w2, int64_t q0, Grid<double>& out, Grid<int64_t>& arg,
                       int q_begin, int q_end) {
  const int n = f.rows, width = f.cols;
  if (q_end < 0 || q_end > n) q_end = n;
  q_begin = std::clamp(q_begin, 0, q_end);
  out = Grid<double>(q_end - q_begin, width);
  arg = Grid<int64_t>(q_end - q_begin, width);
  if (n == 0 || width == 0 || q_end == q_begin) return;
  // Columns go in chunks so that the envelope state stays at about rows times chunk entries,
  // whatever the width.
  const int chunk = std::min(width, DESIGNER_EDT_CHUNK_COLS);
  ParabolaEnvelopes env;
  env.reset(n, chunk);
  for (int c0 = 0; c0 < width; c0 += chunk) {
    const int m = std::min(chunk, width - c0);
    for (int q = 0; q < n; ++q) {
      const double qq = static_cast<double>(q0 + q);
      const double* g = f.row(q) + c0;
      for (int x = 0; x < m; ++x) env.base(q, x) = g[x] + w2 * (qq * qq);
    }
    for (int x = 0; x < m; ++x) env.start(x);
    for (int q = 1; q < n; ++q)
      for (int x = 0; x < m; ++x) env.add(q, x, w2);
    // Building leaves each column at its last parabola, while the lookup only moves forward, so it
    // must restart at the first.
    for (int x = 0; x < m; ++x) env.rewind(x);
    for (int q = q_begin; q < q_end; ++q) {
      // Carries the same q0 offset as the bases, since the meeting points are in those numbers; in
      // q - vk the offset cancels out.
      const double at = static_cast<double>(q + q0);
      double* o = out.row(q - q_begin) + c0;
      int64_t* a = arg.row(q - q_begin) + c0;
      for (int x = 0; x < m; ++x) {
        const int vk = env.lowest(at, x);
        const double dq = static_cast<double>(q - vk);
        o[x] = w2 * (dq * dq) + f.at(vk, c0 + x);
        a[x] = vk;
      }
    }
  }
}

DistanceField designer_edt(const Mask& sites, double sx, double sy, int64_t q0, int q_begin, int q_end) {
  Grid<double> g;
  Grid<int64_t> near;
  designer_edt_rows(sites, g, near);
  // Rows without a site hold DESIGNER_FAR times sx after scaling; they go back to plain
  // DESIGNER_FAR instead of being squared, and half the value leaves room for rounding.
  const double far_limit = DESIGNER_FAR * sx / 2;
  for (double& v : g.data) {
    const double scaled = v * sx;
    v = scaled >= far_limit ? DESIGNER_FAR : scaled * scaled;
  }
  DistanceField out;
  designer_edt_cols(g, sy * sy, q0, out.dist, out.row, q_begin, q_end);
  // Frees the row distances before the column plane is allocated.
  g = Grid<double>();
  for (double& d : out.dist.data) d = std::sqrt(d);
  out.col = Grid<int64_t>(out.row.rows, out.row.cols);
  // out.row holds rows of the full mask even when a row range was asked, so it indexes near
  // directly.
  for (int y = 0; y < out.row.rows; ++y)
    for (int x = 0; x < out.row.cols; ++x) out.col.at(y, x) = near.at(static_cast<int>(out.row.at(y, x)), x);
  return out;
}

}  // namespace tollmark::designer
