/*
 * Works out which part of a PDF page shows and how it is turned, and trims pages whose width has a
 * gutter at the chosen resolution. adjust_pdf drives the trimming: it opens the PDF, resolves the
 * page boxes, trims page after page in memory and writes the result. Resolving must come first,
 * because the trimming looks only at keys on the page itself. The functions for the visible area
 * climb the parent chain instead, so they also serve pages that were not resolved.
 */
#include "rip/submit/pdf_geometry.hpp"

#include <algorithm>
#include <cmath>

#include "isi/printer_models.hpp"
#include "pdf/objects.hpp"
#include "pdf/qpdf_io.hpp"

namespace tollmark::rip {

// A PDF rectangle may name either pair of opposite corners, while widths and clipping need the
// lower-left one first.
Box normalized(const Box& b) {
  return {std::min(b.x0, b.x1), std::min(b.y0, b.y1), std::max(b.x0, b.x1), std::max(b.y0, b.y1)};
}

Box clip_crop_box(const Box& media, const Box* crop) {
  if (!crop) return media;
  Box v{std::max(media.x0, crop->x0), std::max(media.y0, crop->y0), std::min(media.x1, crop->x1),
        std::min(media.y1, crop->y1)};
  // A crop box that misses the media box or only touches its edge leaves no area, so the whole
  // media box counts: media 0..612 with crop 700..800 gives x0 700 and x1 612.
  if (v.x1 > v.x0 && v.y1 > v.y0) return v;
  return media;
}

// Wraps into 0..359 and then cuts down to a quarter turn: -90 becomes 270, and 100 becomes 90.
int reduce_rotation(long long rotate) {
  long long r = rotate % 360;
  if (r < 0) r += 360;
  return static_cast<int>(r - r % 90);
}

Size visible_size(const Box& visible, int rotation) {
  if (rotation == 90 || rotation == 270) return {visible.height(), visible.width()};
  return {visible.width(), visible.height()};
}

// Takes u and v from the lower-left corner of the page as displayed, v upwards. On a 612 by 792
// box at the origin with rotation 90, the displayed corner (0, 0) is the user space point (612,
// 0).
Point visible_to_user(const Box& visible, int rotation, double u, double v) {
  const double w = visible.width(), h = visible.height();
  switch (rotation) {
    case 90: return {visible.x0 + (w - v), visible.y0 + u};
    case 180: return {visible.x0 + (w - u), visible.y0 + (h - v)};
    case 270: return {visible.x0 + v, visible.y0 + (h - u)};
    default: return {visible.x0 + u, visible.y0 + v};
  }
}

QPDFObjectHandle inherited(QPDFObjectHandle page, const std::string& key) {
  QPDFObjectHandle node = page;
  // The nearest node holding the key wins; the step limit ends the walk when /Parent links form a
  // loop.
  for (int i = 0; i < INHERIT_MAX_DEPTH; ++i) {
    if (!node.isDictionary()) return QPDFObjectHandle::newNull();
    if (node.hasKey(key)) return node.getKey(key);
    node = node.getKey("/Parent");
  }
  return QPDFObjectHandle::newNull();
}

Box box_of(QPDFObjectHandle value) {
  if (!value.isArray()) throw pdf::PdfError(std::string("page box is a ") + value.getTypeName() + ", not an array");
  if (value.getArrayNItems() != 4)
    throw pdf::PdfError("page box has " + std::to_string(value.getArrayNItems()) + " entries instead of 4");
  const Box b{pdf::number_of(value.getArrayItem(0), "page box"), pdf::number_of(value.getArrayItem(1), "page box"),
              pdf::number_of(value.getArrayItem(2), "page box"), pdf::number_of(value.getArrayItem(3), "page box")};
  return normalized(b);
}

Box visible_box(QPDFObjectHandle page) {
  auto media_obj = inherited(page, "/MediaBox");
  Box media = LETTER_BOX;
  // Only an absent or empty /MediaBox falls back to the letter size; any other malformed one makes
  // box_of throw.
  if (!media_obj.isNull() && !(media_obj.isArray() && media_obj.getArrayNItems() == 0)) media = box_of(media_obj);
  auto crop_obj = inherited(page, "/CropBox");
  if (crop_obj.isNull()) return media;
  const Box crop = box_of(crop_obj);
  return clip_crop_box(media, &crop);
}

int page_rotation(QPDFObjectHandle page) {
  auto r = inherited(page, "/Rotate");
  if (r.isInteger()) return reduce_rotation(r.getIntValue());
  if (r.isReal()) {
    const double d = r.getNumericValue();
    // The bound keeps the cast within the range of long long, beyond which it would be undefined.
    if (std::isfinite(d) && std::fabs(d) < 1e15) return reduce_rotation(static_cast<long long>(std::trunc(d)));
  }
  return 0;
}

Size visible_size(QPDFObjectHandle page) { return visible_size(visible_box(page), page_rotation(page)); }

Point visible_to_user(QPDFObjectHandle page, double u, double v) {
  return visible_to_user(visible_box(page), page_rotation(page), u, v);
}

void trim_boxes_right(QPDFObjectHandle page, double media_x1) {
  for (const char* name : PAGE_BOXES) {
    if (!page.hasKey(name)) continue;
    Box b = box_of(page.getKey(name));
    // The right edge moves in to media_x1 but never past the box's own left edge: a box 600..612
    // with media_x1 590 ends as 600..600, not inverted.
    b.x1 = std::max(b.x0, std::min(b.x1, media_x1));
    page.replaceKey(name, pdf::real_array({b.x0, b.y0, b.x1, b.y1}));
  }
}

void resolve_page_boxes(QPDF& pdf) {
  try {
    // Copies inherited attributes onto the pages, so that changing one page's box leaves its
    // siblings alone.
    pdf.pushInheritedAttributesToPage();
  } catch (const QPDFExc& e) {
    pdf::throw_pdf_error(e, "could not resolve inherited page attributes");
  } catch (const std::exception& e) {
    throw pdf::PdfError(std::string("could not resolve inherited page attributes: ") + e.what());
  }
  for (auto& page : pdf::pages_of(pdf)) {
    if (!page.hasKey("/MediaBox")) continue;
    auto media = page.getKey("/MediaBox");
    if (!media.isArray() || media.getArrayNItems() != 4) continue;  // reported by whoever reads it
    const Box raw{pdf::number_of(media.getArrayItem(0), "/MediaBox"), pdf::number_of(media.getArrayItem(1), "/MediaBox"),
                  pdf::number_of(media.getArrayItem(2), "/MediaBox"), pdf::number_of(media.getArrayItem(3), "/MediaBox")};
    const Box b = normalized(raw);
    // Rewritten only when the corners were out of order, as in [612 792 0 0], which becomes [0 0
    // 612 792].
    if (!(b == raw)) page.replaceKey("/MediaBox", pdf::real_array({b.x0, b.y0, b.x1, b.y1}));
  }
}

Json to_json(const PageWidthInfo& info) {
  Json j = Json::object();
  j["page"] = info.page;
  j["original_in"] = info.original_in;
  j["safe_in"] = info.safe_in;
  j["height_in"] = info.height_in;
  j["adjustment_mm"] = adjustment_json(info.optimized, info.adjustment_mm);
  j["optimized"] = info.optimized;
  return j;
}

Json adjustment_json(bool optimized, double adjustment_mm) { return optimized ? Json(adjustment_mm) : Json(0); }

PageWidthInfo trim_page_width(QPDFObjectHandle page, const std::string& res_key, int page_number) {
  if (!page.hasKey("/MediaBox")) throw pdf::PdfError("page " + std::to_string(page_number) + " has no /MediaBox");
  const Box media = box_of(page.getKey("/MediaBox"));
  const double width_in = media.width() / POINTS_PER_INCH;
  const double height_in = media.height() / POINTS_PER_INCH;
  PageWidthInfo info;
  info.page = page_number;
  info.original_in = isi::round_half_even(width_in, 4);
  info.height_in = isi::round_half_even(height_in, 4);
  // Without a gutter the page stays untouched and the record keeps optimized at its default.
  if (isi::compute_gutter(width_in, res_key) == 0) {
    info.safe_in = info.original_in;
    return info;
  }
  // Computed from the unrounded width; rounding applies only to the reported figures. The width is
  // that of the unrotated /MediaBox, so /Rotate plays no part. The left edge stays where it is,
  // which keeps the content in place.
  const double new_w_in = isi::safe_width_inches(width_in, res_key);
  const double new_x1 = media.x0 + new_w_in * POINTS_PER_INCH;
  page.replaceKey("/MediaBox", pdf::real_array({media.x0, media.y0, new_x1, media.y1}));
  trim_boxes_right(page, new_x1);
  info.safe_in = isi::round_half_even(new_w_in, 6);
  info.adjustment_mm = isi::round_half_even(std::fabs((new_w_in - width_in) * MM_PER_INCH), 3);
  info.optimized = true;
  return info;
}

std::vector<PageWidthInfo> adjust_pdf(platform::FileSystem& files, const std::filesystem::path& input_path,
                                      const std::filesystem::path& output_path, const std::string& res_key) {
  (void)isi::actual_hdpi(res_key);  // an unknown key fails before any work
  QPDF pdf;
  pdf::open_pdf(pdf, input_path);
  resolve_page_boxes(pdf);
  std::vector<PageWidthInfo> records;
  int n = 0;
  // Pages are numbered from 1 and recorded in document order. A page that throws ends the run
  // before anything is written to output_path.
  for (auto& page : pdf::pages_of(pdf)) records.push_back(trim_page_width(page, res_key, ++n));
  pdf::write_pdf(files, pdf, output_path);
  return records;
}

}  // namespace tollmark::rip
