/*
 * Turns one input PDF into print-ready files: a document of at most one page goes through
 * adjust_pdf alone, a longer one is compared page by page with page 1 and then written out as one
 * file per page. split_and_adjust_pdf drives this in a fixed order: resolution key, geometry
 * check, content bounds, page files. The bounds are found once for the whole document and handed
 * to each write_page_file call, which is what gives the layers dots at equal heights. Each page
 * file starts from a fresh read of the input, so no QPDF document passes from one page to the
 * next.
 */
#include "rip/submit/pdf_split.hpp"

#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "isi/printer_models.hpp"
#include "pdf/objects.hpp"
#include "pdf/qpdf_io.hpp"
#include "rip/submit/alignment_dots.hpp"
#include "rip/submit/content_bounds.hpp"
#include "rip/submit/pdf_geometry.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::rip {

namespace {

const char* const TIMES = "\u00d7";
const char* const DEGREES = "\u00b0";

// What two pages are compared by, in points. `visible` is the size after the turn, while `offset`
// is taken from the unturned boxes.
struct PageDims {
  Size media;
  Size visible;
  int rotate = 0;
  Point offset;
};

// Looks at the page's own dictionary only, so resolve_page_boxes must have copied inherited boxes
// down first. `n` counts from 1 and serves only the error text.
Box own_media_box(QPDFObjectHandle page, int n) {
  if (!page.hasKey("/MediaBox")) throw pdf::PdfError("page " + std::to_string(n) + " has no /MediaBox");
  return box_of(page.getKey("/MediaBox"));
}

PageDims dims_of(QPDFObjectHandle page, int n) {
  const Box media = own_media_box(page, n);
  const Box vis = visible_box(page);
  PageDims d;
  d.media = {media.width(), media.height()};
  d.rotate = page_rotation(page);
  d.visible = visible_size(vis, d.rotate);
  // Relative to the media box corner, so a media box that does not start at 0, 0 makes no
  // difference: media x0 10 with crop x0 30 gives 20, the same as 0 with 20.
  d.offset = {vis.x0 - media.x0, vis.y0 - media.y0};
  return d;
}

// The callback is optional; calling an empty std::function would throw.
void report(const SplitOptions& options, int prepared, int pages) {
  if (options.on_progress) options.on_progress(prepared, pages);
}

// A difference of exactly the tolerance or less still matches.
bool differs(double a, double b) { return std::fabs(a - b) > GEOMETRY_TOLERANCE_PTS; }
std::string f2(double v) { return util::format_fixed(v, 2); }
// Points in millimetres to a tenth, as the operator's sentences give a size.
double mm(double pt) { return std::round(pt * 254.0 / 72.0) / 10.0; }

SplitResult one_page_way(platform::FileSystem& files, const std::filesystem::path& input_path, const std::filesystem::path& output_dir,
                         const std::string& res_key, const std::string& base_filename) {
  SplitResult r;
  r.output_path = (output_dir / base_filename).string();
  r.filename = base_filename;
  r.pages_info = adjust_pdf(files, input_path, output_dir / base_filename, res_key);
  // A document without pages leaves both sizes at 0.
  if (!r.pages_info.empty()) {
    r.width_in = r.pages_info.front().safe_in;
    r.height_in = r.pages_info.front().height_in;
  }
  for (const auto& p : r.pages_info) {
    r.any_optimized = r.any_optimized || p.optimized;
    r.adjustment_mm = std::max(r.adjustment_mm, p.adjustment_mm);
  }
  r.page_count = 1;
  return r;
}

// Writes page i of the input as its own trimmed and dotted file and verifies the dots survived.
SplitResult write_page_file(platform::FileSystem& files, const std::filesystem::path& input_path, const std::filesystem::path& output_dir,
                            const std::string& res_key, const std::string& page_name, int i, int page_count,
                            const ContentBounds& bounds) {
  // Opened anew for each page because the removals below destroy the document for the others.
  QPDF pdf;
  pdf::open_pdf(pdf, input_path);
  resolve_page_boxes(pdf);
  auto pages = pdf::pages_of(pdf);
  // `pages` is a list taken before the removals, so its indexes keep naming the input's pages and
  // pages[i] stays valid afterwards.
  for (int k = static_cast<int>(pages.size()) - 1; k >= 0; --k)
    if (k != i) pdf.removePage(pages[static_cast<size_t>(k)]);
  QPDFObjectHandle page = pages[static_cast<size_t>(i)];

  // Measured before the trim, which narrows the media box. Errors here name the input's page
  // number, while the record below gets page 1, its place in the new file.
  const double w = own_media_box(page, i + 1).width() / POINTS_PER_INCH;
  PageWidthInfo info = trim_page_width(page, res_key, 1);
  // An untouched page comes back with the 4-decimal width, so it is replaced by one of 6 decimals,
  // as trimmed pages have: 1000 pt gives 13.888889 instead of 13.8889.
  if (!info.optimized) info.safe_in = isi::round_half_even(w, 6);
  inject_alignment_dots(pdf, page, bounds.top_y, bounds.bottom_y);

  const auto out_path = output_dir / page_name;
  pdf::write_pdf(files, pdf, out_path);

  // Reads the file back from disk instead of asking the document in memory, so dots lost while
  // writing are noticed too.
  QPDF check;
  pdf::open_pdf(check, out_path);
  auto written = pdf::pages_of(check);
  if (written.empty() || !has_alignment_color_space(written.front())) {
    const std::string msg =
        "ALIGNMENT DOT VERIFICATION FAILED on " + page_name + " \u2014 CS_Spot2 color space not found in output PDF!";
    log::error(msg);
    throw pdf::PdfError(msg);
  }
  log::info("Alignment dots verified on " + page_name);

  SplitResult r;
  r.output_path = out_path.string();
  r.filename = page_name;
  r.width_in = info.safe_in;
  r.height_in = info.height_in;
  r.any_optimized = info.optimized;
  r.adjustment_mm = info.adjustment_mm;
  r.pages_info.push_back(info);
  // Counted from 0, unlike the file name: index 2 belongs to the file ending in _pg3.
  r.split_index = i;
  r.page_count = page_count;
  return r;
}

}  // namespace

Json to_json(const SplitResult& r) {
  Json j = Json::object();
  j["output_path"] = r.output_path;
  j["filename"] = r.filename;
  Json pages = Json::array();
  for (const auto& p : r.pages_info) pages.push_back(to_json(p));
  j["pages_info"] = pages;
  j["width_in"] = r.width_in;
  j["height_in"] = r.height_in;
  j["any_optimized"] = r.any_optimized;
  j["adjustment_mm"] = adjustment_json(r.any_optimized, r.adjustment_mm);
  // The key is present either way, as null for a one-page result.
  j["split_index"] = r.split_index ? Json(*r.split_index) : Json(nullptr);
  j["page_count"] = r.page_count;
  return j;
}

Json to_json(const std::vector<SplitResult>& results) {
  Json arr = Json::array();
  for (const auto& r : results) arr.push_back(to_json(r));
  return arr;
}

// Reports the first difference only, checking media size, turn, visible size and crop position in
// that order.
std::optional<PageDifference> page_geometry_problem(QPDFObjectHandle first, QPDFObjectHandle page, int n) {
  const PageDims a = dims_of(first, 1), b = dims_of(page, n);
  const std::string num = std::to_string(n);
  if (differs(a.media.width, b.media.width) || differs(a.media.height, b.media.height))
    return PageDifference{"page 1 is " + f2(a.media.width) + " " + TIMES + " " + f2(a.media.height) + " pt but page " + num +
                              " is " + f2(b.media.width) + " " + TIMES + " " + f2(b.media.height) + " pt",
                          "error_pages_differ_size",
                          Json{{"page", n}, {"w1", mm(a.media.width)}, {"h1", mm(a.media.height)},
                               {"w", mm(b.media.width)}, {"h", mm(b.media.height)}}};
  // Checked before the visible size, since a quarter turn swaps it: 612 by 792 shows as 792 by 612
  // and would otherwise be reported as a crop difference.
  if (a.rotate != b.rotate)
    return PageDifference{"page 1 is turned " + std::to_string(a.rotate) + DEGREES + " but page " + num + " is turned " +
                              std::to_string(b.rotate) + DEGREES,
                          "error_pages_differ_turn", Json{{"page", n}, {"r1", a.rotate}, {"r", b.rotate}}};
  if (differs(a.visible.width, b.visible.width) || differs(a.visible.height, b.visible.height))
    return PageDifference{"page 1 shows " + f2(a.visible.width) + " " + TIMES + " " + f2(a.visible.height) +
                              " pt but page " + num + " shows " + f2(b.visible.width) + " " + TIMES + " " +
                              f2(b.visible.height) + " pt (its crop box)",
                          "error_pages_differ_crop",
                          Json{{"page", n}, {"w1", mm(a.visible.width)}, {"h1", mm(a.visible.height)},
                               {"w", mm(b.visible.width)}, {"h", mm(b.visible.height)}}};
  // Catches crops of equal size at different places: x from 10 to 310 against 20 to 320 are both
  // 300 wide, but start 10 pt apart.
  if (differs(a.offset.x, b.offset.x) || differs(a.offset.y, b.offset.y))
    return PageDifference{"page 1's crop box starts at " + f2(a.offset.x) + ", " + f2(a.offset.y) + " pt on the page but page " +
                              num + "'s at " + f2(b.offset.x) + ", " + f2(b.offset.y) + " pt",
                          "error_pages_differ_crop_place",
                          Json{{"page", n}, {"x1", mm(a.offset.x)}, {"y1", mm(a.offset.y)},
                               {"x", mm(b.offset.x)}, {"y", mm(b.offset.y)}}};
  return std::nullopt;
}

std::vector<SplitResult> split_and_adjust_pdf(platform::FileSystem& files, const std::filesystem::path& input_path,
                                              const std::filesystem::path& output_dir, const std::string& res_key,
                                              const std::string& base_filename, std::recursive_mutex& render_lock,
                                              const SplitOptions& options) {
  (void)isi::actual_hdpi(res_key);  // an unknown key fails before any work
  try {
    // Declared outside the block so the count outlives the document, which is closed before
    // rendering and writing begin.
    int page_count = 0;
    {
      QPDF pdf;
      pdf::open_pdf(pdf, input_path);
      // Must precede the comparison, which reads each page's own media box.
      resolve_page_boxes(pdf);
      auto pages = pdf::pages_of(pdf);
      page_count = static_cast<int>(pages.size());
      // An empty document takes this way too and is reported as one page.
      if (page_count <= 1) {
        report(options, 0, 1);
        auto one = one_page_way(files, input_path, output_dir, res_key, base_filename);
        report(options, 1, 1);
        return {one};
      }
      for (int n = 2; n <= page_count; ++n) {
        // Runs before the first progress report, so a mismatch ends the call with on_progress
        // never called.
        if (auto problem = page_geometry_problem(pages[0], pages[static_cast<size_t>(n - 1)], n)) {
          // Built before the throw because the move there empties the problem's text.
          const std::string message = "Page dimension mismatch: " + problem->text +
                                      ". All pages must have identical artboard dimensions for multi-layer printing.";
          throw PageDimensionMismatch(message, std::move(*problem));
        }
      }
    }

    report(options, 0, page_count);
    const ContentBounds bounds = find_content_bounds(input_path, page_count, render_lock);
    const std::string stem = util::split_extension(base_filename).first;
    std::vector<SplitResult> results;
    for (int i = 0; i < page_count; ++i) {
      // "Art.pdf" gives "Art_pg1.pdf", "Art_pg2.pdf" and so on; placed_page in send_rows.cpp reads
      // the page number back from this suffix.
      const std::string page_name = stem + "_pg" + std::to_string(i + 1) + ".pdf";
      results.push_back(write_page_file(files, input_path, output_dir, res_key, page_name, i, page_count, bounds));
      report(options, i + 1, page_count);
      // Pauses between files, not after the last: three pages at 0.5 s wait 1 s in total. A value
      // of 0 or less turns the pause off.
      if (i + 1 < page_count && options.page_pause_s > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(options.page_pause_s));
    }
    log::info("Multi-page PDF split: " + base_filename + " -> " + std::to_string(page_count) + " pages");
    return results;
  } catch (const QPDFExc& e) {
    pdf::throw_pdf_error(e, "could not prepare the PDF");
  }
}

}  // namespace tollmark::rip
