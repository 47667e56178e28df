/*
 * Measures how high and how low the pages of a PDF are painted by rendering them and looking for
 * rows that are not white. render_copies first prepares changed copies in memory, then
 * find_content_bounds renders up to two passes under the render lock and merges the rows found by
 * content_rows. If the copies cannot be made, the original file alone is rendered.
 */
#include "rip/submit/content_bounds.hpp"

#include <algorithm>

#include "pdf/objects.hpp"
#include "pdf/qpdf_io.hpp"
#include "preview/patch_spaces.hpp"
#include "preview/rasteriser.hpp"
#include "rip/submit/pdf_geometry.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::rip {

namespace {

bool row_has_content(const uint8_t* row, int width, int channels, int threshold) {
  // Clamped before narrowing, as 256 would otherwise wrap to 0 and match nothing. Three channels
  // are read per pixel, so bitmaps need at least three; a fourth is skipped.
  const auto t = static_cast<uint8_t>(std::clamp(threshold, 0, 255));
  for (int x = 0; x < width; ++x, row += channels)
    if (row[0] < t || row[1] < t || row[2] < t) return true;
  return false;
}

struct Pass {
  std::unique_ptr<preview::RasterDocument> doc;
  preview::RenderMode mode;
  int threshold;
};

}  // namespace

std::optional<RowSpan> content_rows(const preview::Bitmap& bitmap, int threshold) {
  int first = -1;
  for (int y = 0; y < bitmap.height; ++y)
    if (row_has_content(bitmap.row(y), bitmap.width, bitmap.channels, threshold)) {
      first = y;
      break;
    }
  if (first < 0) return std::nullopt;
  // Starting at first makes a single painted row answer {first, first}, as the loop below ends
  // before reaching that row.
  int last = first;
  for (int y = bitmap.height - 1; y > first; --y)
    if (row_has_content(bitmap.row(y), bitmap.width, bitmap.channels, threshold)) {
      last = y;
      break;
    }
  return RowSpan{first, last};
}

RenderCopies render_copies(const std::filesystem::path& pdf_path) {
  RenderCopies out;
  try {
    QPDF pdf;
    pdf::open_pdf(pdf, pdf_path);
    const auto pages = pdf::pages_of(pdf);
    auto page_resources = [&](QPDFObjectHandle page) { return inherited(page, "/Resources"); };

    // Marks in Separation /None never count: the rasteriser would paint them in their alternate.
    bool any_none = false;
    const preview::Recolourer blank_none = [&](QPDFObjectHandle space) {
      auto repl = preview::blank_none_space(space);
      any_none = any_none || !repl.isNull();
      return repl;
    };
    for (const auto& page : pages) {
      preview::SeenObjects seen;
      preview::patch_spaces_with(page_resources(page), blank_none, seen);
    }
    // Written before the all-ink patch below, which changes the same QPDF object in place; written
    // later, the view would hold the grey inks too. It stays empty when no such space was found,
    // and find_content_bounds then opens the file itself.
    if (any_none) out.view = pdf::write_pdf_to_memory(pdf);

    const preview::AllInks inks;
    for (const auto& page : pages) {
      preview::SeenObjects seen;
      preview::patch_spaces(pdf, page_resources(page), inks, seen);
    }
    // Without /OCProperties a PDF has no layer settings that could hide a group, so all optional
    // content is painted.
    auto root = pdf.getRoot();
    if (root.hasKey("/OCProperties")) root.removeKey("/OCProperties");
    for (auto& obj : pdf.getAllObjects()) {
      if (!obj.isDictionary()) continue;
      auto type = obj.getKey("/Type");
      if (type.isName() && type.getName() == "/OCG" && obj.hasKey("/Usage")) obj.removeKey("/Usage");
    }
    out.all_ink = pdf::write_pdf_to_memory(pdf);
  } catch (const std::exception& e) {
    log::warning("Content bounds: could not paint the spot inks for " + pdf_path.filename().string() + ": " +
                 e.what());
    // A fresh record rather than out, so a view copy already written is dropped when the all-ink
    // step fails.
    return {};
  }
  return out;
}

std::optional<std::string> all_ink_document(const std::filesystem::path& pdf_path) {
  return render_copies(pdf_path).all_ink;
}

ContentBounds find_content_bounds(const std::filesystem::path& pdf_path, int page_count,
                                  std::recursive_mutex& render_lock) {
  // The copies are QPDF work only: made before the lock so other renders are not held up by them.
  RenderCopies copies = render_copies(pdf_path);

  double tallest = 0.0;
  int last_bitmap_h = 0;
  bool found = false;
  double top_y = 0.0, bottom_y = 0.0;
  {
    std::lock_guard lock(render_lock);
    // Declared after the lock, so the documents are closed before it is released, on an exception
    // as well.
    std::vector<Pass> passes;
    passes.push_back({copies.view ? preview::open_raster_document_from_memory(std::move(*copies.view))
                                  : preview::open_raster_document(pdf_path),
                      preview::RenderMode::View, CONTENT_THRESHOLD});
    if (copies.all_ink)
      passes.push_back({preview::open_raster_document_from_memory(std::move(*copies.all_ink)),
                        preview::RenderMode::Print, ALL_INK_THRESHOLD});
    preview::Bitmap bmp;  // one buffer for every page of both passes
    for (auto& pass : passes) {
      const int n = std::min(page_count, pass.doc->page_count());
      for (int i = 0; i < n; ++i) {
        const double page_h = pass.doc->page_height(i);
        pass.doc->render_into(i, RENDER_SCALE, pass.mode, bmp);
        tallest = std::max(tallest, page_h);
        last_bitmap_h = bmp.height;
        const auto rows = content_rows(bmp, pass.threshold);
        if (!rows || bmp.height <= 0) continue;
        // Uses the bitmap's real height, so rounding in the renderer does not shift the result. A
        // 792 pt page in 1584 rows gives 0.5; rows 100 to 1483 become 742 and 50.5, and the margin
        // later makes them 743 and 49.5.
        const double factor = page_h / bmp.height;
        const double page_top = page_h - rows->first * factor;
        const double page_bottom = page_h - rows->last * factor;
        // The first hit sets both values; merging with the initial 0 would hold bottom_y at 0.
        top_y = found ? std::max(top_y, page_top) : page_top;
        bottom_y = found ? std::min(bottom_y, page_bottom) : page_bottom;
        found = true;
      }
      pass.doc.reset();
    }
  }
  if (!found) return {tallest, 0.0};
  top_y = std::min(top_y + CONTENT_MARGIN_PTS, tallest);
  bottom_y = std::max(bottom_y - CONTENT_MARGIN_PTS, 0.0);
  log::info("Content bounds: top_y=" + util::format_fixed(top_y, 2) + " bottom_y=" + util::format_fixed(bottom_y, 2) +
            " (rendered " + std::to_string(last_bitmap_h) + "px at 2.0x, margin=1.0pt, threshold=" +
            std::to_string(CONTENT_THRESHOLD) + ")");
  return {top_y, bottom_y};
}

}  // namespace tollmark::rip
