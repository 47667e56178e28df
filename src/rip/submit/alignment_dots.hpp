#pragma once
// Alignment dots: four tiny squares in the spot colour "Spot 2" that every page of a split
// multi-layer print gets at the same places (a pair at the left and right edge just above the
// artwork's top, a pair just below its bottom), so the printer can register the layers.
// Works on a document the caller owns (QPDF's types are only forward-declared here); not shared
// between threads.
#include <string>

class QPDF;
class QPDFObjectHandle;

namespace tollmark::rip {

constexpr double DOT_SIZE = 0.3;            // side of each square dot, points
constexpr double DOT_X_LEFT = 3.0;          // left dots: left edge from the shown left edge
constexpr double DOT_X_RIGHT_MARGIN = 3.0;  // right dots: right edge from the shown right edge
constexpr double MIN_DOT_SEPARATION = 2.0;  // least height between top and bottom dots
constexpr const char* DOT_COLOR_SPACE = "/CS_Spot2";  // resource name of the dots' colour space
constexpr const char* DOT_COLORANT = "/Spot 2";        // the dots' spot colour

struct DotHeights {
  double top = 0;     // v of the top dots' lower edge in the visible frame
  double bottom = 0;  // v of the bottom dots' lower edge
  bool overlap_protected = false;
};
// Heights of the dots on a page shown `page_height` high, for content between bottom_y and top_y.
DotHeights dot_heights(double top_y, double bottom_y, double page_height);

// The text of the content stream that paints the four dots, in default user space of `page`.
std::string alignment_dot_stream(QPDFObjectHandle page, const DotHeights& heights);

// Registers the dots' Separation colour space as /CS_Spot2 in the page's own resources and appends
// a content stream painting the four dots after the page's own content (which is wrapped in its
// own q/Q pair). top_y and bottom_y are heights in the visible frame. Throws PdfError for a page
// with malformed boxes; what was changed before stays changed.
void inject_alignment_dots(QPDF& pdf, QPDFObjectHandle page, double top_y, double bottom_y);

// True when the page's own resources hold the dots' colour space.
bool has_alignment_color_space(QPDFObjectHandle page);

}  // namespace tollmark::rip
