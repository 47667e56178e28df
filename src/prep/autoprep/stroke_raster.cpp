#include "prep/autoprep/stroke_raster.hpp"

#include <algorithm>
#include <cmath>

namespace tollmark::prep {

namespace {

// Every pixel whose centre lies within `half` of the segment a-b (round ends, so joins are round).
void fill_capsule(GrayImage& ch, double ax, double ay, double bx, double by, double half, uint8_t value) {
  const int x0 = std::max(0, static_cast<int>(std::floor(std::min(ax, bx) - half)));
  const int x1 = std::min(ch.width - 1, static_cast<int>(std::ceil(std::max(ax, bx) + half)));
  const int y0 = std::max(0, static_cast<int>(std::floor(std::min(ay, by) - half)));
  const int y1 = std::min(ch.height - 1, static_cast<int>(std::ceil(std::max(ay, by) + half)));
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  const double limit = half * half;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      double t = len2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0.0;
      t = std::clamp(t, 0.0, 1.0);
      const double ex = x - (ax + t * dx), ey = y - (ay + t * dy);
      if (ex * ex + ey * ey <= limit) ch.at(x, y) = value;
    }
}

}  // namespace

void draw_stroke(GrayImage& channel, const Stroke& stroke, uint8_t value) {
  if (channel.width <= 0 || channel.height <= 0 || stroke.points.empty()) return;
  const double r = stroke.radius;
  const double half_width = std::max(1, 2 * stroke.radius) / 2.0;
  for (size_t i = 1; i < stroke.points.size(); ++i) {
    const auto [ax, ay] = stroke.points[i - 1];
    const auto [bx, by] = stroke.points[i];
    fill_capsule(channel, ax, ay, bx, by, half_width, value);
  }
  // Each segment already ends in discs of the radius (the width is 2 x radius), so only a stroke of
  // one point needs its disc drawn on its own.
  if (stroke.points.size() == 1 || half_width < r)
    for (const auto& [x, y] : stroke.points) fill_capsule(channel, x, y, x, y, r, value);
}

}  // namespace tollmark::prep
