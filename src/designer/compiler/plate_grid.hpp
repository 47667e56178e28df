#pragma once
// Row-major two-dimensional arrays of the plate code: coverage (8-bit), masks, distances, indices.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tollmark::designer {

template <typename T>
struct Grid {
  int rows = 0, cols = 0;
  std::vector<T> data;

  Grid() = default;
  Grid(int r, int c, T fill = T{}) : rows(r), cols(c), data(static_cast<size_t>(r) * static_cast<size_t>(c), fill) {}
  T& at(int r, int c) { return data[static_cast<size_t>(r) * cols + c]; }
  const T& at(int r, int c) const { return data[static_cast<size_t>(r) * cols + c]; }
  T* row(int r) { return data.data() + static_cast<size_t>(r) * cols; }
  const T* row(int r) const { return data.data() + static_cast<size_t>(r) * cols; }
  bool operator==(const Grid&) const = default;
};

using Coverage = Grid<uint8_t>;  // 0 none to 255 full; inside from 128
using Mask = Grid<uint8_t>;      // 0 or 1

}  // namespace tollmark::designer
