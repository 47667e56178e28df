#pragma once
// The centre of the PDF preparation for the RIP: a one-page PDF is trimmed to the printer's safe
// width; a PDF of several pages is a multi-layer print (colour, white, varnish, primer) and becomes
// one trimmed one-page file per page, each carrying the same alignment dots at the same height so
// the printer can register the layers. Every page must match page 1's geometry first.
// Runs on the caller's thread; rendering holds the render lock passed in only while pages render.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rip/submit/pdf_geometry.hpp"
#include "util/json.hpp"

namespace tollmark::rip {

constexpr double GEOMETRY_TOLERANCE_PTS = 0.01;  // pages differing by more than this do not match
constexpr double SPLIT_PAGE_PAUSE_S = 0.5;       // pause between page files of a split

// One prepared file.
struct SplitResult {
  std::string output_path;                // where the file is now (the hot folder after placement)
  std::string filename;                   // its file name
  std::vector<PageWidthInfo> pages_info;  // width trim of its pages
  double width_in = 0;                    // (safe) width in inches
  double height_in = 0;                   // height in inches
  bool any_optimized = false;             // a page was trimmed
  double adjustment_mm = 0;               // largest width removed
  std::optional<int> split_index;         // page index (from 0) of a split file; none for one page
  int page_count = 1;                     // pages of the input (1 for the one-page way)
};
Json to_json(const SplitResult& result);
Json to_json(const std::vector<SplitResult>& results);

// How page `page` differs from page 1: the problem in points for the log, and the operator's
// sentence by its translation key with its values in millimetres (or degrees).
struct PageDifference {
  std::string text;
  std::string key;
  Json values;
};

// Pages of a multi-layer PDF that do not share page 1's geometry; `difference` says how.
class PageDimensionMismatch : public pdf::PdfError {
 public:
  PageDimensionMismatch(const std::string& message, PageDifference how)
      : pdf::PdfError(message), difference(std::move(how)) {}
  PageDifference difference;
};

struct SplitOptions {
  double page_pause_s = SPLIT_PAGE_PAUSE_S;
  // Told (0, pages) once the page count is known and (k, pages) after the k-th page file is
  // written, on the preparing thread; it must not throw.
  std::function<void(int prepared, int pages)> on_progress;
};

// How page `n` (counted from 1) differs from page 1, or nullopt when it does not.
// Throws PdfError for malformed boxes.
std::optional<PageDifference> page_geometry_problem(QPDFObjectHandle first, QPDFObjectHandle page, int n);

// Writes the prepared file(s) of input_path into output_dir through `files`: one file named base_filename for a
// PDF of at most one page; for more pages one file per page named <stem>_pg<n>.pdf, trimmed and
// dotted. Returns the results in page order. Throws PageDimensionMismatch ("Page dimension
// mismatch: ...") before writing anything, PdfError for unreadable input, a page whose dots did not
// survive the write, or a failed write, preview::RasterError when pages cannot be rendered, and
// std::out_of_range for an unknown resolution key. Files written for earlier pages stay.
std::vector<SplitResult> split_and_adjust_pdf(platform::FileSystem& files, const std::filesystem::path& input_path,
                                              const std::filesystem::path& output_dir, const std::string& res_key,
                                              const std::string& base_filename, std::recursive_mutex& render_lock,
                                              const SplitOptions& options = {});

}  // namespace tollmark::rip
