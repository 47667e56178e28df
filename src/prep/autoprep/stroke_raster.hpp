#pragma once
// Brush strokes drawn onto an 8-bit channel without anti-aliasing: a wide polyline through the
// points with round joins, and a disc at every point. Every drawn pixel takes the value fully.
#include <cstddef>
#include <utility>
#include <vector>

#include "prep/gray_image.hpp"

namespace tollmark::prep {

struct Stroke {
  int radius = 28;                         // 1..200
  std::vector<std::pair<int, int>> points;  // inside the image, in drawing order
};

// Line width max(1, 2 x radius) between consecutive points; a disc of `radius` around each point
// (its bounding box from (x - r, y - r) to (x + r, y + r), both corners included).
void draw_stroke(GrayImage& channel, const Stroke& stroke, uint8_t value);

}  // namespace tollmark::prep
