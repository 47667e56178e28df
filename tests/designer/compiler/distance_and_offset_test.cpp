// The exact distance transform against a brute-force search (cyclic rows, separate pitches, ties,
// chunk edges), and choke and spread of plate coverage (edge values, strips, the seam).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "designer/compiler/distance_transform.hpp"
#include "designer/compiler/plate_offset.hpp"

namespace tollmark::designer {
namespace {

// The plain form of choke and spread: every strip runs the whole distance transform over its
// context and keeps every edge pixel's offset, no column is skipped, one thread.
namespace reference {

constexpr double INF = std::numeric_limits<double>::infinity();

// The distance t * step from a pixel's centre to where coverage crosses one half towards a
// neighbour: only for an inside pixel whose neighbour is outside.
inline double crossing(double nb, double step, double c, bool inside) {
  if (!inside || !(nb < 0.5)) return INF;
  return (c - 0.5) / (c - nb) * step;
}

Coverage reference_offset(const Coverage& cov, double grow_in, double sx, double sy, int strip_rows) {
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

}  // namespace reference

Mask random_mask(int h, int n, double p, unsigned seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution on(p);
  Mask m(h, n);
  for (auto& v : m.data) v = on(rng);
  return m;
}

double cyc(int64_t a, int64_t b, int n) {
  const int64_t d = std::abs(a - b);
  return static_cast<double>(std::min<int64_t>(d, n - d));
}

// Every distance is the least over all sites, and the site reported is a site at that distance.
void expect_exact(const Mask& sites, double sx, double sy, int64_t q0 = 0) {
  const DistanceField f = designer_edt(sites, sx, sy, q0);
  std::vector<std::pair<int, int>> all;
  for (int r = 0; r < sites.rows; ++r)
    for (int c = 0; c < sites.cols; ++c)
      if (sites.at(r, c)) all.emplace_back(r, c);
  ASSERT_FALSE(all.empty());
  for (int y = 0; y < sites.rows; ++y)
    for (int x = 0; x < sites.cols; ++x) {
      double best = INFINITY;
      for (auto [r, c] : all) best = std::min(best, std::hypot(sx * cyc(x, c, sites.cols), sy * (y - r)));
      ASSERT_NEAR(f.dist.at(y, x), best, 1e-9 * (1 + best)) << y << "," << x;
      const int r = static_cast<int>(f.row.at(y, x)), c = static_cast<int>(f.col.at(y, x));
      ASSERT_TRUE(sites.at(r, c)) << y << "," << x;
      ASSERT_NEAR(std::hypot(sx * cyc(x, c, sites.cols), sy * (y - r)), best, 1e-9 * (1 + best));
    }
}

TEST(DistanceTransform, MatchesBruteForceOnRandomGrids) {
  struct Case {
    int h, n;
    double p, sx, sy;
    int64_t q0;
  };
  const Case cases[] = {
      {9, 11, 0.1, 1, 1, 0},    {17, 13, 0.05, 1, 2, 0},   {16, 16, 0.02, 0.5, 0.25, 0},
      {17, 2049, 0.002, 1, 1, 0}, {5, 7, 0.3, 2, 1, 1000}, {33, 9, 0.01, 1.5, 0.7, 37},
      {6, 129, 0.03, 1, 1.5, 0},  // column chunks of 64: two edges inside
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    Mask m = random_mask(c.h, c.n, c.p, seed++);
    m.at(c.h / 2, c.n / 3) = 1;  // at least one site
    SCOPED_TRACE(testing::Message() << c.h << "x" << c.n);
    expect_exact(m, c.sx, c.sy, c.q0);
  }
}

TEST(DistanceTransform, RowsWrapAndTiesGoLeftThenUp) {
  Mask ring(1, 10);
  ring.at(0, 0) = 1;
  DistanceField f = designer_edt(ring, 1, 1);
  EXPECT_EQ(f.dist.at(0, 9), 1);
  EXPECT_EQ(f.dist.at(0, 5), 5);
  EXPECT_EQ(f.col.at(0, 5), 0);

  Mask two(1, 8);
  two.at(0, 2) = two.at(0, 6) = 1;
  f = designer_edt(two, 1, 1);
  EXPECT_EQ(f.dist.at(0, 4), 2);
  EXPECT_EQ(f.col.at(0, 4), 2);  // equally far both ways: the one met going left
  EXPECT_EQ(f.dist.at(0, 0), 2);
  EXPECT_EQ(f.col.at(0, 0), 6);

  Mask column(3, 1);
  column.at(0, 0) = column.at(2, 0) = 1;
  f = designer_edt(column, 1, 3);
  EXPECT_EQ(f.dist.at(1, 0), 3);
  EXPECT_EQ(f.row.at(1, 0), 0);  // the upper of two equally near
  EXPECT_EQ(f.dist.at(2, 0), 0);
  EXPECT_EQ(f.row.at(2, 0), 2);

  Mask one(3, 3);
  one.at(0, 0) = 1;
  f = designer_edt(one, 1, 2);
  EXPECT_DOUBLE_EQ(f.dist.at(1, 1), std::sqrt(5.0));
}

TEST(DistanceTransform, EmptyRowsNeverLeakTheFarValue) {
  Mask m(5, 6);
  m.at(0, 1) = m.at(4, 4) = 1;
  const DistanceField f = designer_edt(m, 1, 1);
  for (double d : f.dist.data) EXPECT_LT(d, 10);
}

Coverage rect(int h, int n, int r0, int r1, int c0, int c1, uint8_t v = 255) {
  Coverage c(h, n);
  for (int r = r0; r < r1; ++r)
    for (int x = c0; x < c1; ++x) c.at(r, x) = v;
  return c;
}

TEST(PlateOffset, WholePlatesAndHardEdges) {
  EXPECT_EQ(designer_plate_offset(Coverage(4, 5, 127), -0.5, 1, 1), Coverage(4, 5, 0));
  EXPECT_EQ(designer_plate_offset(Coverage(4, 5, 200), -0.5, 1, 1), Coverage(4, 5, 200));

  // A 6 x 8 block in a 20 x 20 field, sx = sy = 1 (px = 1).
  const Coverage block = rect(20, 20, 7, 13, 6, 14);
  struct Case {
    double grow;
    int r, c, want;
  };
  const Case cases[] = {
      {0, 9, 6, 255},    {0, 9, 5, 0},       {0, 7, 6, 218},  // straight edges kept, the corner 218
      {0.25, 9, 5, 64},  {0.25, 9, 6, 255},                   // a quarter pixel out
      {-0.5, 9, 6, 128}, {-0.5, 9, 7, 255},                   // half a pixel in: 127.5 to the even 128
      {2, 9, 4, 255},    {2, 9, 3, 0},       {1.5, 9, 4, 128}, // two and one and a half pixels out
  };
  for (const Case& k : cases) {
    const Coverage out = designer_plate_offset(block, k.grow, 1, 1);
    EXPECT_EQ(out.at(k.r, k.c), k.want) << "grow " << k.grow << " at " << k.r << "," << k.c;
  }
  // A bar three pixels wide choked by two pixel widths vanishes.
  EXPECT_EQ(designer_plate_offset(rect(10, 12, 2, 8, 4, 7), -2, 1, 1), Coverage(10, 12, 0));
}

TEST(PlateOffset, RecedesFromTheFirstRowAndWrapsAtTheSeam) {
  Coverage top = rect(10, 12, 0, 5, 3, 9);
  const Coverage choked = designer_plate_offset(top, -1, 1, 1);
  EXPECT_EQ(choked.at(0, 6), 0) << "the row above the plate counts as empty";
  EXPECT_EQ(choked.at(2, 6), 255);

  // An area over the last and first columns spread by one pixel grows on both sides only.
  Coverage seam = rect(9, 12, 3, 6, 10, 12);
  for (int r = 3; r < 6; ++r) seam.at(r, 0) = seam.at(r, 1) = 255;
  const Coverage spread = designer_plate_offset(seam, 1, 1, 1);
  for (int r = 3; r < 6; ++r) {
    EXPECT_EQ(spread.at(r, 11), 255);
    EXPECT_EQ(spread.at(r, 0), 255);
    EXPECT_EQ(spread.at(r, 5), 0);
  }
  EXPECT_EQ(spread.at(4, 2), 255);
  EXPECT_EQ(spread.at(4, 9), 255);
  EXPECT_EQ(spread.at(3, 2), 218) << "the grown corner is round";
  // Deep inside a large area, graded values become 255.
  Coverage graded = rect(200, 10, 0, 200, 0, 10, 150);
  graded.at(199, 0) = 0;
  EXPECT_EQ(designer_plate_offset(graded, 0, 1, 1).at(10, 5), 255);
}

TEST(PlateOffset, StripHeightNeverChangesTheResult) {
  // (and the plain form, strips of 32 rows, gives the same bytes)
  // Blobby plates with soft edges, separate pitches, offsets both ways: one crowded, one wide with
  // two small blobs (most columns far from any edge).
  auto blobs = [](int rows, int cols, int count, int max_rad, unsigned seed) {
    std::mt19937 rng(seed);
    Coverage cov(rows, cols);
    for (int k = 0; k < count; ++k) {
      const int cr = rng() % rows, cc = rng() % cols, rad = 3 + rng() % max_rad;
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
          const double d = std::hypot(r - cr, std::min(std::abs(c - cc), cols - std::abs(c - cc)));
          const double v = std::clamp((rad - d) * 128.0, 0.0, 255.0);
          cov.at(r, c) = std::max<uint8_t>(cov.at(r, c), static_cast<uint8_t>(v));
        }
    }
    return cov;
  };
  for (const Coverage& cov : {blobs(90, 70, 12, 9, 7), blobs(120, 400, 2, 6, 11)}) {
    for (double grow : {-0.012, 0.004, 0.03}) {
      const Coverage ref = reference::reference_offset(cov, grow, 1 / 720.0, 1 / 600.0, 32);
      for (int strip : {1, 32, 256, 512, 1000}) {
        EXPECT_EQ(designer_plate_offset(cov, grow, 1 / 720.0, 1 / 600.0, strip), ref) << "strip " << strip << " grow " << grow;
      }
    }
  }
}

}  // namespace
}  // namespace tollmark::designer
