/*
 * Builds a spot plate by giving each source a band of full-width rows, cut to where its box can
 * land, and merging the bands into one page-sized grid. A source with a path is rendered as a PDF
 * page; otherwise its alpha plane is resampled. Both routes go through the same box matrix and
 * wrap offsets, so they land alike. The band is then choked, spread and despeckled before tint
 * scales it, and blank rows are trimmed once every source is in.
 */
#include "designer/compiler/plate_raster.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "core/app.hpp"
#include "designer/compiler/components.hpp"
#include "designer/compiler/layer_fields.hpp"
#include "designer/compiler/parallel.hpp"
#include "designer/compiler/plate_offset.hpp"
#include "designer/compiler/print_constants.hpp"
#include "designer/print_doc/geometry.hpp"
#include "designer/print_doc/print_error.hpp"
#include "designer/print_doc/vector_items.hpp"
#include "preview/rasteriser.hpp"

namespace tollmark::designer {

namespace {

// Six decimals keep floating-point noise from deciding whether a sample on the source's border
// counts as inside. The error is at most 0.0000005 source pixels per plate pixel, about 0.005 over
// 10,000 columns.
double round6(double v) { return std::nearbyint(v * 1e6) / 1e6; }

// The plate columns that content spanning page x0..x1 (after the offset) can touch.
std::pair<int, int> column_span(double x0, double x1, double xdpi, int pw) {
  // Two spare columns on each side absorb rounding: 1.0 to 1.5 inches at 720 dpi gives 718 to
  // 1082. A copy wholly off the plate clamps to an empty range.
  const double a = std::floor(x0 * xdpi) - 2, b = std::ceil(x1 * xdpi) + 2;
  return {static_cast<int>(std::clamp(a, 0.0, static_cast<double>(pw))),
          static_cast<int>(std::clamp(b, 0.0, static_cast<double>(pw)))};
}

}  // namespace

PlateGrid designer_plate_grid(double width_in, double height_in, DeviceDpi dpi) {
  // Written as a negated test so that NaN, which fails every comparison, is refused too.
  if (!(dpi.first > 0 && dpi.second > 0 && std::isfinite(dpi.first) && std::isfinite(dpi.second)))
    throw std::invalid_argument("a device resolution that is not a positive number");
  // Beyond any budget either way; kept within the range of the integer type.
  auto side = [](double v) { return std::max<int64_t>(1, static_cast<int64_t>(std::nearbyint(std::min(v, 1e15)))); };
  // 8.5 inches at 720 dpi gives 6120; a zero side still gives one pixel.
  return PlateGrid{side(width_in * dpi.first), side(height_in * dpi.second)};
}

Coverage designer_raster_coverage(const std::vector<uint8_t>& alpha, int w, int h, const PrintValue& layer, double W,
                                  double shift, DeviceDpi dpi, int top, int rows, int pw) {
  const auto [m, bounds] = designer_box_matrix(layer_box_of(layer));
  const double xdpi = dpi.first, ydpi = dpi.second;
  Coverage out(rows, pw);
  const double det = m[0] * m[3] - m[1] * m[2];
  // A flat box, an empty source or a buffer shorter than w x h yields an all-zero band, not an
  // error.
  if (det == 0 || w <= 0 || h <= 0 || alpha.size() < static_cast<size_t>(w) * static_cast<size_t>(h)) return out;
  const double ia = m[3] / det, ib = -m[2] / det, ic = -m[1] / det, id = m[0] / det;
  for (double dx : designer_wrap_offsets(bounds.x0, bounds.x1, W, shift)) {
    // The vertical origin moves to the band's first row, so y below counts from `top`.
    const double e = m[4] + dx, f = m[5] - top / ydpi;
    // Band pixel (x, y) to source (column, row), through the inverse of the box matrix.
    const double A = round6(ia * w / xdpi), B = round6(ib * w / ydpi), C = round6(-(ia * e + ib * f) * w);
    // The box's second unit coordinate runs upwards while source rows run downwards, hence the
    // flip (1 - v) * h that gives these three their signs.
    const double D = round6(-ic * h / xdpi), E = round6(-id * h / ydpi), F = round6((1 + ic * e + id * f) * h);
    const auto [cx0, cx1] = column_span(bounds.x0 + dx, bounds.x1 + dx, xdpi, pw);
    // Blocks of rows on a few threads; each output pixel is written by one of them.
    constexpr int BLOCK = 64;
    parallel_indexes((rows + BLOCK - 1) / BLOCK, DESIGNER_PLATE_WORKERS, [&, cx0 = cx0, cx1 = cx1] {
      return [&, cx0, cx1, A, B, C, D, E, F](int block) {
        for (int y = block * BLOCK; y < std::min(rows, (block + 1) * BLOCK); ++y) {
          uint8_t* o = out.row(y);
          const double yc = y + 0.5;
          for (int x = cx0; x < cx1; ++x) {
            const double xc = x + 0.5;
            // A position off the source gives 0. Inside it, bilinear between pixel centres, the
            // neighbours beyond the outer half pixel taken from the nearest edge pixel, so a box
            // edge stays as hard as the source's, however far the source is scaled up.
            const double su = A * xc + B * yc + C, sv = D * xc + E * yc + F;
            if (!(su >= 0 && su < w && sv >= 0 && sv < h)) continue;
            // Source pixel centres sit at half positions. With su = 0.2, u is -0.3, so i0 is -1
            // and tu 0.7; the clamp in `at` makes both neighbours column 0.
            const double u = su - 0.5, v = sv - 0.5;
            const double fu = std::floor(u), fv = std::floor(v);
            const int i0 = static_cast<int>(fu), j0 = static_cast<int>(fv);
            const double tu = u - fu, tv = v - fv;
            auto at = [&](int i, int j) -> double {
              return alpha[static_cast<size_t>(std::clamp(j, 0, h - 1)) * w + std::clamp(i, 0, w - 1)];
            };
            const double top_v = at(i0, j0) * (1 - tu) + at(i0 + 1, j0) * tu;
            const double bottom_v = at(i0, j0 + 1) * (1 - tu) + at(i0 + 1, j0 + 1) * tu;
            const double val = top_v * (1 - tv) + bottom_v * tv;
            // Halves round up: 127.5 becomes 128, which already counts as inside for choke and
            // spread.
            const auto b = static_cast<uint8_t>(std::clamp(std::floor(val + 0.5), 0.0, 255.0));
            // Copies from different wrap offsets may overlap, so the stronger value stays.
            o[x] = std::max(o[x], b);
          }
        }
      };
    });
  }
  return out;
}

Coverage designer_pdf_coverage(core::App& app, const std::filesystem::path& path, const PrintValue& layer, double W,
                               double shift, DeviceDpi dpi, int top, int rows, int pw, const std::string& where,
                               double band_bytes) {
  if (!app.rasteriser_available.load())
    throw std::runtime_error("the PDF rasteriser is required to make a plate from a placed PDF");
  const auto [m, bounds] = designer_box_matrix(layer_box_of(layer));
  const double xdpi = dpi.first, ydpi = dpi.second;
  const std::vector<double> offsets = designer_wrap_offsets(bounds.x0, bounds.x1, W, shift);
  Coverage out(rows, pw);
  // Taken before the document is opened and declared ahead of it, so the document is also closed
  // while the lock is still held.
  std::lock_guard lock(app.render_lock);
  std::unique_ptr<preview::RasterDocument> doc;
  try {
    doc = preview::open_raster_document(path);
  } catch (const preview::RasterError&) {
    throw DesignerPrintError(where + ".place", "the placed PDF does not open");
  }
  // Pages count from 1. A missing field reads as 0 and is refused; a fraction is cut off below, so
  // 2.7 in a three-page file means page 2.
  const double page = number_field(layer, "page", 0);
  if (!(page >= 1 && page <= doc->page_count())) throw DesignerPrintError(where + ".page", "no such page in the file");
  const int index = static_cast<int>(page) - 1;
  const double wpt = doc->page_width(index), hpt = doc->page_height(index);
  // Four bytes per pixel: 6120 columns in 64 MiB allow 2741 rows. At least one row is taken,
  // however wide the plate, so the loop advances.
  const int band_rows =
      static_cast<int>(std::max(1.0, std::floor(band_bytes / (static_cast<double>(pw) * 4))));
  preview::Bitmap bitmap;
  for (int r0 = 0; r0 < rows; r0 += band_rows) {
    const int n = std::min(band_rows, rows - r0);
    bitmap.width = pw;
    bitmap.height = n;
    bool first = true;
    for (double dx : offsets) {
      preview::RenderRequest req;
      // The ground's colour has no effect on the result, as just the alpha byte is read back.
      req.transparent_ground = preview::RgbColour{0, 0, 0};
      req.contents_only = true;
      // Maps page points, counted down from the top, to bitmap pixels. Dividing by the page size
      // gives unit box coordinates, the second one flipped as in the raster route; taking off top
      // and r0 puts this band's first row at 0.
      req.matrix = preview::AffineMatrix{m[0] / wpt * xdpi,
                                         m[1] / wpt * ydpi,
                                         -m[2] / hpt * xdpi,
                                         -m[3] / hpt * ydpi,
                                         (m[2] + m[4] + dx) * xdpi,
                                         (m[3] + m[5]) * ydpi - top - r0};
      req.clip = preview::PixelRect{0, 0, pw, n};
      // The first copy starts the band afresh, since the bitmap still holds the previous band;
      // later copies add to it.
      req.paint_over = !first;
      doc->render_into(index, req, bitmap);
      first = false;
    }
    if (first) continue;  // no offset: nothing shows
    for (int y = 0; y < n; ++y) {
      const uint8_t* src = bitmap.row(y);
      uint8_t* o = out.row(r0 + y);
      for (int x = 0; x < pw; ++x) o[x] = src[static_cast<size_t>(x) * 4 + 3];
    }
  }
  return out;
}

std::optional<PlateRaster> designer_raster_plate(core::App* app, const std::vector<PlateSource>& sources, double W,
                                                 double H, double shift, DeviceDpi dpi, const std::string& where) {
  const PlateGrid grid = designer_plate_grid(W, H, dpi);
  // Multiplied as doubles because two huge sides would overflow 64 bits. Passing this test also
  // bounds each side, which the casts to int below rely on.
  if (static_cast<double>(grid.pw) * static_cast<double>(grid.ph) > DESIGNER_MAX_PLATE_PIXELS)
    throw DesignerPrintError(where, "a plate of more than 1000000000 pixels at this resolution");
  const int pw = static_cast<int>(grid.pw), ph = static_cast<int>(grid.ph);
  // Taken back from the rounded column count so that the page width is exactly pw columns and
  // wrapped copies meet at the seam. Rows do not wrap and keep the device value.
  const double xdpi = pw / W, ydpi = dpi.second;
  const double sx = 1 / xdpi, sy = 1 / ydpi;
  // Speck area over the area of one pixel, both in square millimetres: about 8 pixels at 720 x 720
  // dpi.
  const double min_px = DESIGNER_SPECK_MM2 / (((25.4 * sx) * 25.4) * sy);
  Coverage plate(ph, pw);
  for (const PlateSource& s : sources) {
    const auto [m, bounds] = designer_box_matrix(layer_box_of(*s.layer));
    const double grow = number_field(*s.item, "spread_in", 0);
    // The band is widened by the spread, plus two rows for rounding, because the offset step
    // cannot draw outside the rows it is given.
    const int top = static_cast<int>(std::max(0.0, std::floor((bounds.y0 - grow) * ydpi) - 2));
    const int bottom = static_cast<int>(std::min(static_cast<double>(ph), std::ceil((bounds.y1 + grow) * ydpi) + 2));
    // A layer wholly above or below the page is skipped before its file is opened.
    if (bottom <= top) continue;
    const int rows = bottom - top;
    Coverage cov;
    try {
      if (s.path) {
        if (!app) throw std::runtime_error("the PDF rasteriser is required to make a plate from a placed PDF");
        cov = designer_pdf_coverage(*app, *s.path, *s.layer, W, shift, {xdpi, ydpi}, top, rows, pw, s.where);
      } else {
        static const std::vector<uint8_t> none;
        // A missing alpha plane becomes an empty one, which gives zero coverage.
        cov = designer_raster_coverage(s.alpha ? *s.alpha : none, s.alpha_width, s.alpha_height, *s.layer, W, shift,
                                       {xdpi, ydpi}, top, rows, pw);
      }
    } catch (const DesignerValueError& e) {
      throw DesignerPrintError(where, e.what());  // a fault the check did not see
    }
    // Choke runs before spread: parts thinner than twice the choke vanish here, and the spread
    // cannot bring them back.
    if (const double choke = number_field(*s.item, "choke_in", 0); choke != 0)
      cov = designer_plate_offset(cov, -choke, sx, sy, DESIGNER_PLATE_STRIP_ROWS);
    if (grow != 0) cov = designer_plate_offset(cov, grow, sx, sy, DESIGNER_PLATE_STRIP_ROWS);
    cov = designer_despeck(cov, min_px);
    // Tint waits until the shape is final, because the offsets count a pixel as inside from 128:
    // full coverage at tint 40 is 102 and would be lost.
    const unsigned tint = static_cast<unsigned>(number_field(*s.item, "tint", 100));
    for (int y = 0; y < rows; ++y) {
      const uint8_t* c = cov.row(y);
      uint8_t* p = plate.row(top + y);
      for (int x = 0; x < pw; ++x) {
        // Rounds to nearest: 128 at tint 50 gives 6450 / 100 = 64. At tint 100 the value is
        // unchanged, and the largest sum, 25550, fits 16 bits.
        const auto v = static_cast<uint8_t>(static_cast<uint16_t>(c[x] * tint + 50) / 100);
        p[x] = std::max(p[x], v);
      }
    }
  }
  int first = -1, last = -1;
  for (int y = 0; y < ph; ++y) {
    const uint8_t* p = plate.row(y);
    if (std::any_of(p, p + pw, [](uint8_t v) { return v != 0; })) {
      if (first < 0) first = y;
      last = y;
    }
  }
  // Also the result of an empty source list, or of tints that bring everything to 0.
  if (first < 0) return std::nullopt;
  PlateRaster out;
  out.cols = pw;
  out.top = first;
  out.rows = last - first + 1;
  // Rows lie one after another in the grid, so a single range copies them all, blank rows in
  // between included.
  out.samples.assign(plate.row(first), plate.row(first) + static_cast<size_t>(out.rows) * pw);
  return out;
}

}  // namespace tollmark::designer
