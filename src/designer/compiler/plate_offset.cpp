#include "designer/compiler/plate_offset.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "designer/compiler/distance_transform.hpp"
#include "designer/compiler/parallel.hpp"
#include "designer/compiler/print_constants.hpp"

namespace tollmark::designer {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// The plate with one empty row above and one below (band row r is plate row r - 1), and the
// quantities every strip shares.
struct Band {
  const Coverage& cov;
  int total = 0;  // plate rows + 2
  int n = 0;
  double sx = 0, sy = 0, px = 0, grow = 0;

  bool inside(int r, int x) const { return r > 0 && r < total - 1 && cov.at(r - 1, x) >= 128; }
  double value(int r, int x) const { return (r <= 0 || r >= total - 1) ? 0.0 : cov.at(r - 1, x) / 255.0; }

  // The distance t * step from a pixel's centre to where coverage crosses one half towards a
  // neighbour: only for an inside pixel whose neighbour is outside.
  static double crossing(double nb, double step, double c) {
    if (!(nb < 0.5)) return INF;
    return (c - 0.5) / (c - nb) * step;
  }
  // An inside pixel with an outside neighbour (left and right round the row).
  bool edge(int r, int x) const {
    if (!inside(r, x)) return false;
    return !inside(r, x == 0 ? n - 1 : x - 1) || !inside(r, x == n - 1 ? 0 : x + 1) || !inside(r - 1, x) ||
           !inside(r + 1, x);
  }
  // The distance from an edge pixel's centre to the outline: to the line through the crossings on
  // both axes, else the one crossing.
  double offset(int r, int x) const {
    const double c = value(r, x);
    const double ox = std::min(crossing(value(r, x == 0 ? n - 1 : x - 1), sx, c),
                               crossing(value(r, x == n - 1 ? 0 : x + 1), sx, c));
    const double oy = std::min(crossing(value(r - 1, x), sy, c), crossing(value(r + 1, x), sy, c));
    if (std::isfinite(ox) && std::isfinite(oy)) return ox * oy / std::hypot(ox, oy);
    return std::min(ox, oy);
  }
  uint8_t level(double signed_distance) const {
    const double t = std::clamp(0.5 + (signed_distance + grow) / px, 0.0, 1.0);
    return static_cast<uint8_t>(std::nearbyint(t * 255.0));
  }
};

// The buffers of one worker, reused from strip to strip.
struct StripWork {
  std::vector<uint8_t> edges;
  std::vector<uint8_t> row_has;
  std::vector<int32_t> near;  // per context pixel: the column of the nearest edge pixel in its row
  ParabolaEnvelopes env;
  std::vector<uint8_t> needed;
  std::vector<int32_t> off_row, off_col;  // per column of a chunk: the edge pixel whose offset is kept
  std::vector<double> off;
};

// Band rows a..b-1 of the result, from the edge pixels of context rows lo..hi-1. The same
// arithmetic as the whole-plate transform (rows numbered from lo where parabolas meet); columns
// with no edge pixel nearer than `reach` in any context row are decided by the inside flag alone,
// which is what the ramp gives them too.
void run_strip(const Band& band, int a, int b, int lo, int hi, double reach, StripWork& w, Coverage& out) {
  const int n = band.n, crows = hi - lo;
  const size_t cells = static_cast<size_t>(crows) * n;
  w.edges.assign(cells, 0);
  w.row_has.assign(crows, 0);
  bool any_edge = false;
  for (int r = lo; r < hi; ++r) {
    uint8_t* e = &w.edges[static_cast<size_t>(r - lo) * n];
    for (int x = 0; x < n; ++x)
      if (band.edge(r, x)) {
        e[x] = 1;
        w.row_has[r - lo] = 1;
        any_edge = true;
      }
  }
  if (!any_edge) {
    for (int r = a; r < b; ++r)
      for (int x = 0; x < n; ++x) out.at(r - 1, x) = band.inside(r, x) ? 255 : 0;
    return;
  }
  // Row pass: the nearest edge pixel of each row, round the row; equally far both ways, the one
  // met going left.
  w.near.resize(cells);
  for (int p = 0; p < crows; ++p) {
    if (!w.row_has[p]) continue;
    const uint8_t* s = &w.edges[static_cast<size_t>(p) * n];
    int32_t* nr = &w.near[static_cast<size_t>(p) * n];
    int64_t last = 0;
    for (int x = 0; x < n; ++x)
      if (s[x]) last = x - static_cast<int64_t>(n);
    for (int x = 0; x < n; ++x) {
      if (s[x]) last = x;
      nr[x] = static_cast<int32_t>(last);  // may be negative: the site lies round the row
    }
    int64_t next = 0;
    for (int x = n - 1; x >= 0; --x)
      if (s[x]) next = x + static_cast<int64_t>(n);
    for (int x = n - 1; x >= 0; --x) {
      if (s[x]) next = x;
      const int64_t to_left = x - static_cast<int64_t>(nr[x]), to_right = next - x;
      const int64_t at = to_left <= to_right ? nr[x] : next;
      nr[x] = static_cast<int32_t>(at < 0 ? at + n : (at >= n ? at - n : at));
    }
  }
  auto row_distance = [&](int p, int x) -> double {  // in whole pixels
    const int64_t d = std::abs(static_cast<int64_t>(x) - w.near[static_cast<size_t>(p) * n + x]);
    return static_cast<double>(std::min<int64_t>(d, n - d));
  };
  // g as the whole-plate transform has it: squared distance along the row, or the far value.
  const double far_limit = DESIGNER_FAR * band.sx / 2;
  auto g_at = [&](int p, int x) -> double {
    if (!w.row_has[p]) return DESIGNER_FAR;
    const double scaled = row_distance(p, x) * band.sx;
    return scaled >= far_limit ? DESIGNER_FAR : scaled * scaled;
  };
  const double w2 = band.sy * band.sy;
  const double near_enough = reach * 1.001 / band.sx;  // pixels along a row
  const int chunk = std::min(n, DESIGNER_EDT_CHUNK_COLS);
  w.env.reset(crows, chunk);
  w.needed.resize(chunk);
  w.off_row.resize(chunk);
  w.off_col.resize(chunk);
  w.off.resize(chunk);
  for (int c0 = 0; c0 < n; c0 += chunk) {
    const int m = std::min(chunk, n - c0);
    std::fill(w.needed.begin(), w.needed.begin() + m, 0);
    for (int p = 0; p < crows; ++p) {
      if (!w.row_has[p]) continue;
      for (int x = 0; x < m; ++x)
        if (row_distance(p, c0 + x) < near_enough) w.needed[x] = 1;
    }
    const bool any_needed = std::any_of(w.needed.begin(), w.needed.begin() + m, [](uint8_t v) { return v != 0; });
    if (any_needed) {
      ParabolaEnvelopes& env = w.env;
      for (int q = 0; q < crows; ++q) {
        const double qq = static_cast<double>(lo + q);
        for (int x = 0; x < m; ++x)
          if (w.needed[x]) env.base(q, x) = g_at(q, c0 + x) + w2 * (qq * qq);
      }
      for (int x = 0; x < m; ++x)
        if (w.needed[x]) env.start(x);
      for (int q = 1; q < crows; ++q)
        for (int x = 0; x < m; ++x)
          if (w.needed[x]) env.add(q, x, w2);
      for (int x = 0; x < m; ++x) env.rewind(x);
      std::fill(w.off_row.begin(), w.off_row.end(), -1);
      // Only the strip's own rows are asked: the walk along the envelope reaches the same place.
      for (int q = a - lo; q < b - lo; ++q) {
        const double at = static_cast<double>(q + lo);
        uint8_t* o = out.row(lo + q - 1) + c0;
        for (int x = 0; x < m; ++x) {
          if (!w.needed[x]) continue;
          const int vk = env.lowest(at, x);
          const double dq = static_cast<double>(q - vk);
          const double d = std::sqrt(w2 * (dq * dq) + g_at(vk, c0 + x));
          const int col = w.near[static_cast<size_t>(vk) * n + c0 + x];
          // Neighbouring rows mostly share their nearest edge pixel: its offset is kept.
          if (w.off_row[x] != vk || w.off_col[x] != col) {
            w.off_row[x] = vk;
            w.off_col[x] = col;
            w.off[x] = band.offset(lo + vk, col);
          }
          const bool in = band.inside(lo + q, c0 + x);
          o[x] = band.level((in ? d : -d) + w.off[x]);
        }
      }
    }
    for (int r = a; r < b; ++r) {
      uint8_t* o = out.row(r - 1) + c0;
      for (int x = 0; x < m; ++x)
        if (!w.needed[x]) o[x] = band.inside(r, c0 + x) ? 255 : 0;
    }
  }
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

  Band band{cov, h + 2, n, sx, sy, std::sqrt(sx * sy), grow_in};
  const double reach = std::abs(grow_in) + std::max(sx, sy) + band.px;
  const int margin = static_cast<int>(std::ceil(reach / sy)) + 2;
  const int total = band.total;
  Coverage out(h, n);

  // Strips are independent (each writes its own rows): a few workers take them in turn.
  const int strips = (total - 2 + strip_rows - 1) / strip_rows;
  parallel_indexes(strips, DESIGNER_PLATE_WORKERS, [&] {
    return [&, w = std::make_shared<StripWork>()](int s) {
      const int a = 1 + s * strip_rows;
      const int b = std::min(a + strip_rows, total - 1);
      const int lo = std::max(0, a - margin), hi = std::min(total, b + margin);
      run_strip(band, a, b, lo, hi, reach, *w, out);
    };
  });
  return out;
}

}  // namespace tollmark::designer
