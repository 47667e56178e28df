/*
 * Cuts a plate mask into horizontal runs, links touching runs with a union-find, and uses the
 * resulting components to drop small islands of ink and fill small holes. Despeckling goes through
 * the same chain twice on one working copy: mask, components, run sums, selection, painting. Holes
 * are looked for after the islands are gone, so the order of the two passes affects the result.
 * Runs, labels and sums are parallel by run index, and a label is itself a run index.
 */
#include "designer/compiler/components.hpp"

#include <algorithm>

namespace tollmark::designer {

Runs designer_runs(const Mask& mask) {
  Runs out;
  for (int r = 0; r < mask.rows; ++r) {
    const uint8_t* m = mask.row(r);
    int x = 0;
    while (x < mask.cols) {
      if (!m[x]) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < mask.cols && m[x]) ++x;
      out.rows.push_back(r);
      out.starts.push_back(start);
      out.ends.push_back(x);
    }
  }
  return out;
}

Components designer_components(const Mask& mask, bool diagonal) {
  Components out;
  out.runs = designer_runs(mask);
  const Runs& R = out.runs;
  const int64_t h = mask.rows, n = mask.cols;
  const int64_t count = static_cast<int64_t>(R.size());
  // Row r owns the runs first[r] to first[r + 1] - 1; the extra entry at h closes the last row.
  // With runs in rows 0, 0 and 2 of three rows, first is 0, 2, 2, 3 and row 1 is empty.
  std::vector<int64_t> first(static_cast<size_t>(h) + 1);
  for (int64_t r = 0; r <= h; ++r)
    first[r] = std::lower_bound(R.rows.begin(), R.rows.end(), r) - R.rows.begin();
  // Ends are exclusive, so [2, 5) above [5, 7) shares no column and stays apart with slack 0;
  // slack 1 lets the two touch at the corner.
  const int64_t slack = diagonal ? 1 : 0;

  std::vector<int64_t> parent(count);
  for (int64_t i = 0; i < count; ++i) parent[i] = i;
  auto find = [&](int64_t x) {
    while (parent[x] != x) {
      // Pointing each visited node at its grandparent keeps the chains short for later lookups.
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  // The smaller index becomes the root, so labels do not depend on the order of joining.
  auto join = [&](int64_t x, int64_t y) {
    const int64_t rx = find(x), ry = find(y);
    if (rx != ry) parent[std::max(rx, ry)] = std::min(rx, ry);
  };

  for (int64_t r = 0; r < h; ++r) {
    const int64_t a0 = first[r], a1 = first[r + 1];
    if (a0 == a1) continue;
    // Joins the two ends of one row across the seam; a single run spanning the whole width needs
    // no join.
    if (R.starts[a0] == 0 && R.ends[a1 - 1] == n && a1 - 1 != a0) join(a0, a1 - 1);
    // Comes after the seam join, which the last row needs too, and before first[r + 2], which
    // would lie past the end there.
    if (r == h - 1) break;
    const int64_t b0 = first[r + 1], b1 = first[r + 2];
    if (b0 == b1) continue;
    const auto ends_b = R.ends.begin() + b0, ends_e = R.ends.begin() + b1;
    const auto starts_b = R.starts.begin() + b0, starts_e = R.starts.begin() + b1;
    for (int64_t i = a0; i < a1; ++i) {
      // Runs of a row are disjoint and sorted, so those touching run i form one stretch [lo, hi):
      // ending after its start and starting before its end, each widened by the slack.
      const int64_t lo = b0 + (std::upper_bound(ends_b, ends_e, R.starts[i] - slack) - ends_b);
      const int64_t hi = b0 + (std::lower_bound(starts_b, starts_e, R.ends[i] + slack) - starts_b);
      for (int64_t j = lo; j < hi; ++j) join(i, j);
    }
    if (diagonal) {
      if (R.ends[a1 - 1] == n && R.starts[b0] == 0) join(a1 - 1, b0);
      if (R.starts[a0] == 0 && R.ends[b1 - 1] == n) join(a0, b1 - 1);
    }
  }
  out.labels.resize(count);
  for (int64_t i = 0; i < count; ++i) out.labels[i] = find(i);
  return out;
}

std::vector<double> designer_run_sums(const Coverage& buf, const Runs& runs, bool missing) {
  std::vector<double> out(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const uint8_t* row = buf.row(static_cast<int>(runs.rows[i]));
    int64_t sum = 0;
    // Summed as integers and divided once: pixels 255 and 102 give 357 / 255 = 1.4 covered, or 153
    // / 255 = 0.6 missing.
    for (int64_t x = runs.starts[i]; x < runs.ends[i]; ++x) sum += missing ? 255 - row[x] : row[x];
    out[i] = static_cast<double>(sum) / 255.0;
  }
  return out;
}

void designer_paint_runs(Coverage& buf, const Runs& runs, uint8_t value) {
  for (size_t i = 0; i < runs.size(); ++i) {
    uint8_t* row = buf.row(static_cast<int>(runs.rows[i]));
    std::fill(row + runs.starts[i], row + runs.ends[i], value);
  }
}

namespace {

// The runs of the eligible components whose mass (their runs' sums, added in run order) is below
// `min_px`.
Runs pick_runs(const Components& comp, const std::vector<double>& sums, const std::vector<uint8_t>& eligible,
               double min_px) {
  const size_t count = comp.labels.size();
  std::vector<double> mass(count, 0.0);
  // Mass gathers at the root's index; entries of other runs stay 0 and are not read.
  for (size_t i = 0; i < count; ++i) mass[comp.labels[i]] += sums[i];
  Runs out;
  for (size_t i = 0; i < count; ++i) {
    const int64_t l = comp.labels[i];
    if (eligible[l] && mass[l] < min_px) {
      out.rows.push_back(comp.runs.rows[i]);
      out.starts.push_back(comp.runs.starts[i]);
      out.ends.push_back(comp.runs.ends[i]);
    }
  }
  return out;
}

}  // namespace

Coverage designer_despeck(const Coverage& cov, double min_px) {
  Coverage out = cov;
  const int h = out.rows;
  Mask mask(out.rows, out.cols);
  for (size_t i = 0; i < out.data.size(); ++i) mask.data[i] = out.data[i] > 0;
  {
    const Components islands = designer_components(mask, true);
    if (!islands.labels.empty()) {
      const std::vector<double> sums = designer_run_sums(out, islands.runs, false);
      const std::vector<uint8_t> all(islands.labels.size(), 1);
      designer_paint_runs(out, pick_runs(islands, sums, all, min_px), 0);
    }
  }
  // Built from the cleaned plane, so the pixels of a removed island now belong to the hole around
  // them.
  for (size_t i = 0; i < out.data.size(); ++i) mask.data[i] = out.data[i] < 255;
  const Components holes = designer_components(mask, false);
  if (!holes.labels.empty()) {
    const std::vector<double> sums = designer_run_sums(out, holes.runs, true);
    // A hole touching the first or last row is open and never filled.
    std::vector<uint8_t> closed(holes.labels.size(), 1);
    for (size_t i = 0; i < holes.labels.size(); ++i)
      if (holes.runs.rows[i] == 0 || holes.runs.rows[i] == h - 1) closed[holes.labels[i]] = 0;
    designer_paint_runs(out, pick_runs(holes, sums, closed, min_px), 255);
  }
  return out;
}

}  // namespace tollmark::designer
