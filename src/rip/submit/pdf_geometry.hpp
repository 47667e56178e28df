#pragma once
// Page geometry of a PDF for the printer: which rectangle of a page is visible, how the page is
// turned, its size as the operator sees it, where a point of that upright view lies in the page's
// own coordinates, and the width trim that cuts every page of a file to the printer's safe width.
//
// Visible frame: the visible box (crop box clipped to the media box) as the page is shown upright,
// origin at its shown lower-left corner, u to the right, v upwards, in points.
//
// The QPDF-facing functions take page dictionaries of a document the caller owns; QPDF stays an
// implementation detail (its types are only forward-declared here). No shared state: safe from any
// thread as long as one document is used by one thread.
#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pdf/pdf_error.hpp"
#include "platform/file_system.hpp"
#include "util/json.hpp"

class QPDF;
class QPDFObjectHandle;

namespace tollmark::rip {

constexpr double POINTS_PER_INCH = 72.0;
constexpr double MM_PER_INCH = 25.4;
constexpr int INHERIT_MAX_DEPTH = 64;  // page dictionaries walked up the /Parent chain at most

// The page boxes that follow the media box in the width trim, in this order.
inline constexpr std::array<const char*, 4> PAGE_BOXES{"/CropBox", "/TrimBox", "/BleedBox", "/ArtBox"};

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
  bool operator==(const Box&) const = default;
};
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

inline constexpr Box LETTER_BOX{0, 0, 612, 792};  // media box of a page that has none

// --- pure geometry --------------------------------------------------------------------------------
// Corners put in order: (min x, min y, max x, max y).
Box normalized(const Box& b);
// Visible box from a normalised media box and an optional normalised crop box: their
// intersection, or the media box when they do not overlap with a positive area.
Box clip_crop_box(const Box& media, const Box* crop);
// A /Rotate value (as an integer) reduced to 0, 90, 180 or 270.
int reduce_rotation(long long rotate);
Size visible_size(const Box& visible, int rotation);
Point visible_to_user(const Box& visible, int rotation, double u, double v);

// --- page dictionaries (QPDF) ---------------------------------------------------------------------
// Value of an inheritable page attribute (`key` like "/MediaBox") through the /Parent chain, or a
// null object.
QPDFObjectHandle inherited(QPDFObjectHandle page, const std::string& key);
// A rectangle of exactly four numbers, normalised; throws PdfError naming the wrong count or type.
Box box_of(QPDFObjectHandle value);
Box visible_box(QPDFObjectHandle page);
int page_rotation(QPDFObjectHandle page);
Size visible_size(QPDFObjectHandle page);
Point visible_to_user(QPDFObjectHandle page, double u, double v);
// Clips the right edge of the page's own PAGE_BOXES entries to media_x1 (boxes are normalised
// first; the left edge never moves and the right edge never passes it). Throws PdfError for a
// malformed box.
void trim_boxes_right(QPDFObjectHandle page, double media_x1);

// Copies inherited /MediaBox, /CropBox, /Rotate and /Resources down into every page and puts the
// page's own media box corners in order, so that trimming and comparing work on the page itself.
void resolve_page_boxes(QPDF& pdf);

// --- width trim -----------------------------------------------------------------------------------
// One page of the width trim.
struct PageWidthInfo {
  int page = 1;              // counted from 1
  double original_in = 0;    // media width, 4 decimals
  double safe_in = 0;        // width after the trim: 6 decimals when trimmed, else original_in
  double height_in = 0;      // media height, 4 decimals
  double adjustment_mm = 0;  // width removed, 3 decimals (0 when untouched)
  bool optimized = false;    // the page was trimmed
};
Json to_json(const PageWidthInfo& info);
// A width removed, as reported: the integer 0 when nothing was trimmed.
Json adjustment_json(bool optimized, double adjustment_mm);

// Trims one page (its own, normalised /MediaBox) to the safe width of `res_key` and returns its
// record with `page` set to page_number. Throws PdfError for a missing or malformed media box and
// std::out_of_range for an unknown resolution key.
PageWidthInfo trim_page_width(QPDFObjectHandle page, const std::string& res_key, int page_number);

// Trims every page of the PDF at input_path to the safe width and writes the result to
// output_path through `files` (written also when nothing changed; the input is never changed). Returns one record
// per page in page order. Throws PdfError when the file cannot be read or written or a page has no
// usable media box, std::out_of_range for an unknown resolution key; nothing is written then.
std::vector<PageWidthInfo> adjust_pdf(platform::FileSystem& files, const std::filesystem::path& input_path,
                                      const std::filesystem::path& output_path, const std::string& res_key);

}  // namespace tollmark::rip
