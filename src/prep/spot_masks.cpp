/*
 * Makes the coverage mask of a spot plate from a page's transparency. A page is rendered over a
 * transparent ground, whole or as a range of rows, and its alpha channel becomes a grey image;
 * lab_build_spot_mask then shapes that through the plate engine, or through the filters here when
 * the engine is missing. For work in bands, lab_spot_mask_reach gives the extra rows the filters
 * need.
 */
#include "prep/spot_masks.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "prep/engine_bridge.hpp"
#include "preview/rasteriser.hpp"

namespace tollmark::prep {

namespace {

void apply_table(GrayImage& img, const std::array<uint8_t, 256>& t) {
  for (auto& v : img.px) v = t[v];
}

// Values at or below the alpha threshold become 0: a compare and a mask, which the compiler
// vectorises, where a table lookup goes byte by byte.
void cut_faint(GrayImage& img) {
  constexpr size_t BLOCK = 32;
  uint8_t* p = img.px.data();
  // With 70 pixels, 64 go through the blocks and the last 6 through the loop at the end.
  const size_t n = img.px.size(), whole = n / BLOCK * BLOCK;
  for (size_t i = 0; i < whole; i += BLOCK)
    for (size_t l = 0; l < BLOCK; ++l) p[i + l] = p[i + l] <= AUTO_LAYER_ALPHA_THRESH ? 0 : p[i + l];
  for (size_t i = whole; i < n; ++i) p[i] = p[i] <= AUTO_LAYER_ALPHA_THRESH ? 0 : p[i];
}

}  // namespace

int tint_peak(double tint_pct) {
  // 2.55 is 255 / 100: a tint of 40 gives 102, and anything above 100 stays at 255.
  return static_cast<int>(std::clamp(std::nearbyint(tint_pct * 2.55), 0.0, 255.0));
}

std::optional<GrayImage> lab_render_page_alpha(preview::RasterDocument* doc, int page_idx, double dpi) {
  if (!doc) return std::nullopt;
  try {
    if (page_idx < 0 || page_idx >= doc->page_count())
      throw preview::RasterError("page index out of range");
    const double scale = dpi / 72.0;
    // The size is worked out before rendering, so an oversized page is refused without allocating
    // its bitmap. At 300 dpi a 612 x 792 point page measures 2550 x 3300 pixels.
    auto box = doc->page_pixels(page_idx, scale);
    const double pixels = static_cast<double>(box.x1 - box.x0) * static_cast<double>(box.y1 - box.y0);
    if (pixels > MAX_RASTER_PIXELS) throw preview::RasterError("page render too large");
    preview::RenderRequest req;
    req.scale = scale;
    req.mode = preview::RenderMode::View;
    req.transparent_ground = preview::RgbColour{0, 0, 0};
    auto bmp = doc->render(page_idx, req);
    // Starts fully covered, which is the result for a bitmap without alpha; with 2 or 4 channels
    // the last one is copied over it.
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

// Unlike the whole-page version this catches nothing and checks neither page index nor size, so
// failures reach the caller.
GrayImage lab_render_page_alpha_rows(preview::RasterDocument& doc, int page_idx, double dpi, int y0, int y1) {
  const double scale = dpi / 72.0;
  const auto box = doc.page_pixels(page_idx, scale);
  preview::RenderRequest req;
  req.scale = scale;
  req.mode = preview::RenderMode::View;
  req.transparent_ground = preview::RgbColour{0, 0, 0};
  req.region = preview::PixelRect{0, y0, box.x1 - box.x0, y1};
  auto bmp = doc.render(page_idx, req);
  GrayImage out(bmp.width, bmp.height, 255);
  if (bmp.channels == 4 || bmp.channels == 2) {
    const int c = bmp.channels;
    for (size_t i = 0; i < out.px.size(); ++i) out.px[i] = bmp.pixels[i * c + (c - 1)];
  }
  return out;
}

int lab_spot_mask_reach(int choke_px, int spread_px) {
  const int blur = AUTO_LAYER_EDGE_FEATHER > 0 ? static_cast<int>(std::ceil(3.0 * AUTO_LAYER_EDGE_FEATHER)) + 1 : 0;
  // Choke and spread run one after the other, so their reaches add up instead of the larger one
  // counting. With 2 and 3 pixels and no feather the result is 2 + 3 + 0 + 2 = 7.
  return std::max(0, choke_px) + std::max(0, spread_px) + blur + 2;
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
  GrayImage m = alpha;
  // Faint pixels go first, or the spread would widen them. Choking before spreading removes specks
  // that the spread then cannot bring back.
  cut_faint(m);
  if (choke_px > 0) min_filter(m, choke_px);
  if (spread_px > 0) max_filter(m, spread_px);
  if (AUTO_LAYER_EDGE_FEATHER > 0) {
    gaussian_blur(m, AUTO_LAYER_EDGE_FEATHER);
    // The blur leaves a new faint fringe, which is cut again.
    cut_faint(m);
  }
  if (tint_pct < 100.0) {
    const int peak = tint_peak(tint_pct);
    std::array<uint8_t, 256> t{};
    // Scaled last, so the threshold acts on untinted values. At 40% the peak is 102: 255 becomes
    // 102 and 128 becomes 51.
    for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>(std::nearbyint(v * peak / 255.0));
    apply_table(m, t);
  }
  return m;
}

}  // namespace tollmark::prep
