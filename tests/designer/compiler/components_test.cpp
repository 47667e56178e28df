// Run-length components against a brute-force flood fill (both connectivities, the seam), and
// despeckle at the plate limit of 720 x 720 dpi.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>

#include "designer/compiler/components.hpp"
#include "designer/compiler/print_constants.hpp"

namespace tollmark::designer {
namespace {

Mask mask_of(std::vector<std::vector<int>> rows) {
  Mask m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) m.at(r, c) = rows[r][c];
  return m;
}

std::vector<int64_t> labels(std::vector<std::vector<int>> rows, bool diagonal) {
  return designer_components(mask_of(std::move(rows)), diagonal).labels;
}

// Component number per pixel by flood fill, columns wrapping.
Grid<int> flood(const Mask& m, bool diagonal) {
  Grid<int> id(m.rows, m.cols, -1);
  int next = 0;
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) {
      if (!m.at(r, c) || id.at(r, c) >= 0) continue;
      std::deque<std::pair<int, int>> q{{r, c}};
      id.at(r, c) = next;
      while (!q.empty()) {
        auto [y, x] = q.front();
        q.pop_front();
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if ((dy == 0 && dx == 0) || (!diagonal && dy != 0 && dx != 0)) continue;
            const int ny = y + dy, nx = (x + dx + m.cols) % m.cols;
            if (ny < 0 || ny >= m.rows || !m.at(ny, nx) || id.at(ny, nx) >= 0) continue;
            id.at(ny, nx) = next;
            q.emplace_back(ny, nx);
          }
      }
      ++next;
    }
  return id;
}

TEST(Components, MatchFloodFillOnRandomMasks) {
  std::mt19937 rng(3);
  for (int k = 0; k < 40; ++k) {
    const int h = 1 + rng() % 12, n = 3 + rng() % 14;
    std::bernoulli_distribution on(0.2 + 0.05 * (k % 10));
    Mask m(h, n);
    for (auto& v : m.data) v = on(rng);
    for (bool diagonal : {false, true}) {
      const Components comp = designer_components(m, diagonal);
      const Grid<int> id = flood(m, diagonal);
      const auto& R = comp.runs;
      // Same component exactly when the flood fill says so; the label is the first run's index.
      std::map<int, int64_t> first_run;
      for (size_t i = 0; i < R.size(); ++i) {
        const int f = id.at(static_cast<int>(R.rows[i]), static_cast<int>(R.starts[i]));
        first_run.emplace(f, static_cast<int64_t>(i));
        ASSERT_EQ(comp.labels[i], first_run.at(f)) << "mask " << k << " diagonal " << diagonal << " run " << i;
      }
    }
  }
}

TEST(Components, TableOfSmallMasks) {
  EXPECT_TRUE(designer_components(Mask(2, 3), true).labels.empty());
  EXPECT_TRUE(designer_components(Mask(0, 3), true).runs.rows.empty());
  const Runs full = designer_runs(mask_of({{1, 1, 1}}));
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full.ends[0], 3);
  EXPECT_EQ(labels({{1, 0, 1}}, false), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(labels({{1, 0}, {0, 1}}, true), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(labels({{1, 0}, {0, 1}}, false), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(labels({{1, 0, 0, 0}, {0, 0, 0, 1}}, true), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(labels({{1, 0, 0, 0}, {0, 0, 0, 1}}, false), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(labels({{1, 0, 0}, {0, 0, 0}, {1, 0, 0}}, true), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(labels({{0, 1}, {1, 1}}, false), (std::vector<int64_t>{0, 0}));
}

// 720 x 720 dpi: about 8.04 pixels.
const double LIMIT = DESIGNER_SPECK_MM2 / ((25.4 / 720) * (25.4 / 720));

Coverage field(int h, int n, uint8_t v) { return Coverage(h, n, v); }
void put(Coverage& c, int r, int x0, int count, uint8_t v) {
  for (int i = 0; i < count; ++i) c.at(r, (x0 + i) % c.cols) = v;
}

TEST(Despeck, IslandsAndHolesAroundTheLimit) {
  ASSERT_NEAR(LIMIT, 8.04, 0.01);
  struct Case {
    const char* what;
    bool hole;        // a gap in full coverage, else an island on nothing
    int length;       // pixels in one row (row 5 of 11)
    int row = 5;
    bool removed;
  };
  const Case cases[] = {
      {"island of 8", false, 8, 5, true},   {"island of 9", false, 9, 5, false},
      {"hole of 8", true, 8, 5, true},      {"hole of 9", true, 9, 5, false},
      {"gap of 8 on the top row", true, 8, 0, false}, {"gap of 8 on the bottom row", true, 8, 10, false},
  };
  for (const Case& c : cases) {
    Coverage cov = field(11, 30, c.hole ? 255 : 0);
    put(cov, c.row, 10, c.length, c.hole ? 0 : 255);
    const Coverage out = designer_despeck(cov, LIMIT);
    const Coverage gone = field(11, 30, c.hole ? 255 : 0);
    EXPECT_EQ(out == gone, c.removed) << c.what;
    if (!c.removed) {
      EXPECT_EQ(out, cov) << c.what;
    }
  }
}

TEST(Despeck, MassCountsPartialCoverageAndTheSeam) {
  Coverage faint = field(8, 20, 0);
  for (int r = 2; r < 6; ++r) put(faint, r, 5, 4, 102);  // 16 pixels of 0.4: 6.4
  EXPECT_EQ(designer_despeck(faint, LIMIT), field(8, 20, 0));

  Coverage seam = field(8, 20, 0);
  put(seam, 3, 15, 10, 255);  // five pixels each side of the seam: one island of 10
  EXPECT_EQ(designer_despeck(seam, LIMIT), seam);

  // A small island in a small hole: the island goes first, then the hole (now 9 - 1 + 1) is judged.
  Coverage nested = field(9, 20, 255);
  put(nested, 4, 5, 7, 0);
  nested.at(4, 8) = 255;
  Coverage filled = field(9, 20, 255);
  EXPECT_EQ(designer_despeck(nested, LIMIT), filled);

  // Partial pixels of a filled hole become 255.
  Coverage soft = field(9, 20, 255);
  put(soft, 4, 5, 3, 100);
  EXPECT_EQ(designer_despeck(soft, LIMIT), filled);

  EXPECT_EQ(designer_despeck(field(2, 3, 255), LIMIT), field(2, 3, 0)) << "all covered, below the limit";
  EXPECT_EQ(designer_despeck(field(5, 6, 0), LIMIT), field(5, 6, 0));
  EXPECT_EQ(designer_despeck(Coverage(0, 0), LIMIT), Coverage(0, 0));
  EXPECT_EQ(designer_despeck(faint, 0), faint) << "a limit of 0 changes nothing";
}

// Despeckle by flood fill: 8-connected islands of coverage above 0 whose mass is below the limit
// become 0; then 4-connected holes below 255 that touch neither the first nor the last row and
// whose uncovered mass is below the limit become 255.
Coverage despeck_by_flood(const Coverage& cov, double min_px) {
  Coverage out = cov;
  for (bool holes : {false, true}) {
    Mask m(out.rows, out.cols);
    for (int r = 0; r < out.rows; ++r)
      for (int c = 0; c < out.cols; ++c) m.at(r, c) = holes ? out.at(r, c) < 255 : out.at(r, c) > 0;
    const Grid<int> id = flood(m, !holes);
    std::map<int, int64_t> mass;  // in 1/255 of a pixel
    std::set<int> open;
    for (int r = 0; r < out.rows; ++r)
      for (int c = 0; c < out.cols; ++c) {
        const int k = id.at(r, c);
        if (k < 0) continue;
        mass[k] += holes ? 255 - out.at(r, c) : out.at(r, c);
        if (holes && (r == 0 || r == out.rows - 1)) open.insert(k);
      }
    for (int r = 0; r < out.rows; ++r)
      for (int c = 0; c < out.cols; ++c) {
        const int k = id.at(r, c);
        if (k >= 0 && !open.count(k) && static_cast<double>(mass[k]) / 255 < min_px) out.at(r, c) = holes ? 255 : 0;
      }
  }
  return out;
}

TEST(Despeck, MatchesFloodFillOnRandomCoverage) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> partial(1, 254);
  for (int k = 0; k < 60; ++k) {
    const int h = 1 + rng() % 12, n = 3 + rng() % 16;
    // Mostly empty or mostly covered grids, and mixed ones, each with some partial pixels.
    const double empty = 0.15 + 0.07 * (k % 10), soft = 0.1 + 0.05 * (k % 3);
    std::uniform_real_distribution<double> pick(0, 1);
    Coverage cov(h, n);
    for (auto& v : cov.data) {
      const double p = pick(rng);
      v = p < empty ? 0 : p < empty + soft ? static_cast<uint8_t>(partial(rng)) : 255;
    }
    for (double limit : {3.5, LIMIT}) {
      ASSERT_EQ(designer_despeck(cov, limit), despeck_by_flood(cov, limit)) << "grid " << k << " limit " << limit;
    }
  }
}

}  // namespace
}  // namespace tollmark::designer
