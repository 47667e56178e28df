#include "designer/compiler/plate_offset.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "designer/compiler/distance_transform.hpp"

namespace tollmark::designer {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// The distance t * step from a pixel's centre to where coverage crosses one half towards a
// neighbour: only for an inside pixel whose neighbour is outside.
inline double crossing(double nb, double step, double c, bool inside) {
  if (!inside || !(nb < 0.5)) return INF;
  return (c - 0.5) / (c - nb) * step;
}

}  // namespace

Coverage designer_plate_offset(const Coverage& cov, double grow_in, double sx, double sy, int strip_rows) {
  const int h = cov.rows, n = cov.cols;
  bool any_in = false, all_in = true;
  for (uint8_t v : cov.data) {
    if (v >= 128) any_in = true;
    else all_in = false;
  }
  if (!any_in) return Coverage(h, n, 0);
  if (all_in) return cov;
  if (strip_rows < 1) strip_rows = 1;

  const int total = h + 2;  // band row r is cov row r - 1; rows 0 and total - 1 are empty
  auto band_value = [&](int r, int x) -> double {
    if (r <= 0 || r >= total - 1) return 0.0;
    return cov.at(r - 1, x) / 255.0;
  };
  const double px = std::sqrt(sx * sy);
  const double reach = std::abs(grow_in) + std::max(sx, sy) + px;
  const int margin = static_cast<int>(std::ceil(reach / sy)) + 2;
  Coverage out(h, n);

  Grid<double> off;
  Mask edges;
  for (int a = 1; a < total - 1; a += strip_rows) {
    const int b = std::min(a + strip_rows, total - 1);
    const int lo = std::max(0, a - margin), hi = std::min(total, b + margin);
    const int elo = std::max(0, lo - 1), ehi = std::min(total, hi + 1);
    // The outline's distance from each edge pixel of the context rows lo..hi; neighbours above
    // and below count only within the window rows elo..ehi.
    const int crows = hi - lo;
    off = Grid<double>(crows, n, INF);
    edges = Mask(crows, n, 0);
    bool any_edge = false;
    for (int r = lo; r < hi; ++r) {
      const bool has_up = r - 1 >= elo, has_down = r + 1 < ehi;
      for (int x = 0; x < n; ++x) {
        const double v = band_value(r, x);
        const bool inside = v >= 0.5;
        if (!inside) continue;
        const double left = band_value(r, x == 0 ? n - 1 : x - 1), right = band_value(r, x == n - 1 ? 0 : x + 1);
        const double up = has_up ? band_value(r - 1, x) : 0.0, down = has_down ? band_value(r + 1, x) : 0.0;
        const double ox = std::min(crossing(left, sx, v, inside), crossing(right, sx, v, inside));
        const double oy = std::min(crossing(up, sy, v, inside), crossing(down, sy, v, inside));
        double o;
        if (std::isfinite(ox) && std::isfinite(oy)) o = ox * oy / std::hypot(ox, oy);
        else o = std::min(ox, oy);
        off.at(r - lo, x) = o;
        if (std::isfinite(o)) {
          edges.at(r - lo, x) = 1;
          any_edge = true;
        }
      }
    }
    if (!any_edge) {
      for (int r = a; r < b; ++r)
        for (int x = 0; x < n; ++x) out.at(r - 1, x) = band_value(r, x) >= 0.5 ? 255 : 0;
      continue;
    }
    const DistanceField f = designer_edt(edges, sx, sy, lo, a - lo, b - lo);
    for (int r = a; r < b; ++r) {
      const int cr = r - a;
      uint8_t* o = out.row(r - 1);
      for (int x = 0; x < n; ++x) {
        const double d = f.dist.at(cr, x);
        const bool inside = band_value(r, x) >= 0.5;
        const double sgn = (inside ? d : -d) +
                           off.at(static_cast<int>(f.row.at(cr, x)), static_cast<int>(f.col.at(cr, x)));
        const double t = std::clamp(0.5 + (sgn + grow_in) / px, 0.0, 1.0);
        o[x] = static_cast<uint8_t>(std::nearbyint(t * 255.0));
      }
    }
  }
  return out;
}

}  // namespace tollmark::designer
