#include "prep/spot_masks.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "prep/engine_bridge.hpp"
#include "preview/rasteriser.hpp"

namespace tollmark::prep {

namespace {

// Van Herk / Gil-Werman: the window op over a line of `n` values read with `stride`, written back
// in place. `pad`, `g` and `h` are scratch buffers.
template <class Op>
void window_line(uint8_t* line, int n, size_t stride, int r, std::vector<uint8_t>& pad, std::vector<uint8_t>& g,
                 std::vector<uint8_t>& h, Op op) {
  const int w = 2 * r + 1;
  const int len = n + 2 * r;
  pad.resize(len);
  g.resize(len);
  h.resize(len);
  for (int k = 0; k < len; ++k) pad[k] = line[static_cast<size_t>(std::clamp(k - r, 0, n - 1)) * stride];
  for (int k = 0; k < len; ++k) g[k] = (k % w == 0) ? pad[k] : op(g[k - 1], pad[k]);
  for (int k = len - 1; k >= 0; --k) h[k] = (k % w == w - 1 || k == len - 1) ? pad[k] : op(h[k + 1], pad[k]);
  for (int i = 0; i < n; ++i) line[static_cast<size_t>(i) * stride] = op(h[i], g[i + w - 1]);
}

template <class Op>
void window_filter(GrayImage& img, int r, Op op) {
  if (r <= 0 || img.width <= 0 || img.height <= 0) return;
  std::vector<uint8_t> pad, g, h;
  for (int y = 0; y < img.height; ++y)
    window_line(img.px.data() + static_cast<size_t>(y) * img.width, img.width, 1, r, pad, g, h, op);
  // Columns go through a copy so that the pass reads memory in order.
  std::vector<uint8_t> col(img.height);
  for (int x = 0; x < img.width; ++x) {
    for (int y = 0; y < img.height; ++y) col[y] = img.at(x, y);
    window_line(col.data(), img.height, 1, r, pad, g, h, op);
    for (int y = 0; y < img.height; ++y) img.at(x, y) = col[y];
  }
}

void apply_table(GrayImage& img, const std::array<uint8_t, 256>& t) {
  for (auto& v : img.px) v = t[v];
}

std::array<uint8_t, 256> cut_table() {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) t[v] = v <= AUTO_LAYER_ALPHA_THRESH ? 0 : static_cast<uint8_t>(v);
  return t;
}

}  // namespace

void gaussian_blur(GrayImage& img, double sigma) {
  const int radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
  std::vector<float> k(2 * radius + 1);
  float sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += k[i + radius] = static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma)));
  for (auto& v : k) v /= sum;
  const int W = img.width, H = img.height;
  std::vector<float> tmp(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      float acc = 0;
      for (int i = -radius; i <= radius; ++i) acc += k[i + radius] * img.at(std::clamp(x + i, 0, W - 1), y);
      tmp[static_cast<size_t>(y) * W + x] = acc;
    }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      float acc = 0;
      for (int i = -radius; i <= radius; ++i) acc += k[i + radius] * tmp[static_cast<size_t>(std::clamp(y + i, 0, H - 1)) * W + x];
      img.at(x, y) = static_cast<uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
    }
}

void min_filter(GrayImage& img, int r) {
  window_filter(img, r, [](uint8_t a, uint8_t b) { return std::min(a, b); });
}
void max_filter(GrayImage& img, int r) {
  window_filter(img, r, [](uint8_t a, uint8_t b) { return std::max(a, b); });
}

int tint_peak(double tint_pct) {
  return static_cast<int>(std::clamp(std::nearbyint(tint_pct * 2.55), 0.0, 255.0));
}

std::optional<GrayImage> lab_render_page_alpha(preview::RasterDocument* doc, int page_idx, double dpi) {
  if (!doc) return std::nullopt;
  try {
    if (page_idx < 0 || page_idx >= doc->page_count())
      throw preview::RasterError("page index out of range");
    const double scale = dpi / 72.0;
    auto box = doc->page_pixels(page_idx, scale);
    const double pixels = static_cast<double>(box.x1 - box.x0) * static_cast<double>(box.y1 - box.y0);
    if (pixels > MAX_RASTER_PIXELS) throw preview::RasterError("page render too large");
    preview::RenderRequest req;
    req.scale = scale;
    req.mode = preview::RenderMode::View;
    req.transparent_ground = preview::RgbColour{0, 0, 0};
    auto bmp = doc->render(page_idx, req);
    GrayImage out(bmp.width, bmp.height, 255);
    if (bmp.channels == 4 || bmp.channels == 2) {
      const int c = bmp.channels;
      for (size_t i = 0; i < out.px.size(); ++i) out.px[i] = bmp.pixels[i * c + (c - 1)];
    }
    return out;
  } catch (const std::exception& e) {
    spdlog::warn("Auto-layer render failed on page {}: {}", page_idx, e.what());
    return std::nullopt;
  }
}

GrayImage lab_build_spot_mask(PlateEngine* engine, const GrayImage& alpha, int choke_px, int spread_px,
                              double tint_pct) {
  try {
    return build_spot_mask_px(engine, alpha, choke_px, spread_px, tint_pct, AUTO_LAYER_ALPHA_THRESH, AUTO_LAYER_DPI);
  } catch (const EngineMissing&) {
    return lab_build_spot_mask_legacy(alpha, choke_px, spread_px, tint_pct);
  }
}

GrayImage lab_build_spot_mask_legacy(const GrayImage& alpha, int choke_px, int spread_px, double tint_pct) {
  static const std::array<uint8_t, 256> cut = cut_table();
  GrayImage m = alpha;
  apply_table(m, cut);
  if (choke_px > 0) min_filter(m, choke_px);
  if (spread_px > 0) max_filter(m, spread_px);
  if (AUTO_LAYER_EDGE_FEATHER > 0) {
    gaussian_blur(m, AUTO_LAYER_EDGE_FEATHER);
    apply_table(m, cut);
  }
  if (tint_pct < 100.0) {
    const int peak = tint_peak(tint_pct);
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>(std::nearbyint(v * peak / 255.0));
    apply_table(m, t);
  }
  return m;
}

}  // namespace tollmark::prep
