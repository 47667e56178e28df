/*
 * Paints four small squares onto a PDF page. Heights and edges are worked out in the page as it is
 * shown, and become default user space only when the rectangles are written. Injection settles the
 * two heights, turns them into paint operators and only then changes the page: first the colour
 * space in its resources, then the stream after its content. The operators name the colour space
 * by its resource key, so both must land on the same page.
 */
#include "rip/submit/alignment_dots.hpp"

#include <algorithm>

#include "pdf/qpdf_io.hpp"
#include "preview/patch_spaces.hpp"
#include "rip/submit/pdf_geometry.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::rip {

namespace {

// Both clamps bound a dot's lower edge. On a page 792 high a top dot starts at 791.7 at most, so
// the whole square still fits; a bottom dot stops at 791.4, one dot lower.
double clamp_top(double v, double page_height) { return std::max(DOT_SIZE, std::min(v, page_height - DOT_SIZE)); }
double clamp_bottom(double v, double page_height) { return std::max(0.0, std::min(v, page_height - 2 * DOT_SIZE)); }

// Separation "Spot 2" with an RGB-white alternate at every tint: a device that shows the
// alternate colour instead of the colorant shows nothing.
QPDFObjectHandle spot2_space() {
  auto fn = preview::exponential_function({1.0, 1.0, 1.0}, {1.0, 1.0, 1.0}, {0.0, 1.0, 0.0, 1.0, 0.0, 1.0});
  auto cs = QPDFObjectHandle::newArray();
  cs.appendItem(QPDFObjectHandle::newName("/Separation"));
  cs.appendItem(QPDFObjectHandle::newName(DOT_COLORANT));
  cs.appendItem(QPDFObjectHandle::newName("/DeviceRGB"));
  cs.appendItem(fn);
  return cs;
}

}  // namespace

DotHeights dot_heights(double top_y, double bottom_y, double page_height) {
  DotHeights d;
  d.top = clamp_top(top_y, page_height);
  // The height given is the content's lower edge, so the dot starts one DOT_SIZE below it and
  // touches the content from underneath.
  d.bottom = clamp_bottom(bottom_y - DOT_SIZE, page_height);
  // With top_y 100 and bottom_y 99.5 the dots start at 100 and 99.2, only 0.8 apart; they are
  // spread around the middle, 99.6, to 100.6 and 98.6. The second clamping puts staying on the
  // page before the distance.
  if (d.top - d.bottom < MIN_DOT_SEPARATION) {
    const double mid = (d.top + d.bottom) / 2;
    d.top = clamp_top(mid + MIN_DOT_SEPARATION / 2, page_height);
    d.bottom = clamp_bottom(mid - MIN_DOT_SEPARATION / 2, page_height);
    d.overlap_protected = true;
  }
  return d;
}

std::string alignment_dot_stream(QPDFObjectHandle page, const DotHeights& heights) {
  const Box visible = visible_box(page);
  const int rotation = page_rotation(page);
  const Size shown = visible_size(visible, rotation);
  const double x_right = shown.width - DOT_X_RIGHT_MARGIN - DOT_SIZE;
  const Point corners[4] = {{DOT_X_LEFT, heights.top}, {x_right, heights.top}, {DOT_X_LEFT, heights.bottom},
                            {x_right, heights.bottom}};
  std::string text = "q " + std::string(DOT_COLOR_SPACE) + " cs 1 scn ";
  for (const auto& c : corners) {
    // Rotation can turn the lower left corner into any other one, so two opposite corners are
    // converted and their minimum gives the origin that "re" expects. A square keeps its sides
    // under quarter turns.
    const Point a = visible_to_user(visible, rotation, c.x, c.y);
    const Point b = visible_to_user(visible, rotation, c.x + DOT_SIZE, c.y + DOT_SIZE);
    text += util::format_fixed(std::min(a.x, b.x), 4) + " " + util::format_fixed(std::min(a.y, b.y), 4) + " " +
            util::format_fixed(DOT_SIZE, 4) + " " + util::format_fixed(DOT_SIZE, 4) + " re f ";
  }
  return text + "Q";
}

void inject_alignment_dots(QPDF& pdf, QPDFObjectHandle page, double top_y, double bottom_y) {
  const Size shown = visible_size(page);
  const DotHeights h = dot_heights(top_y, bottom_y, shown.height);
  if (h.overlap_protected)
    log::warning("Alignment dots overlap-protected: top=" + util::format_fixed(h.top, 2) +
                 " bot=" + util::format_fixed(h.bottom, 2));
  // Built before the page is changed, so an exception from the geometry leaves the page as it was.
  const std::string dots = alignment_dot_stream(page, h);

  if (!page.getKey("/Resources").isDictionary()) page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
  auto res = page.getKey("/Resources");
  if (!res.getKey("/ColorSpace").isDictionary()) res.replaceKey("/ColorSpace", QPDFObjectHandle::newDictionary());
  res.getKey("/ColorSpace").replaceKey(DOT_COLOR_SPACE, spot2_space());

  auto dot_stream = QPDFObjectHandle::newStream(&pdf, dots);
  auto contents = page.getKey("/Contents");
  if (contents.isNull()) {
    page.replaceKey("/Contents", dot_stream);
  } else {
    auto arr = QPDFObjectHandle::newArray();
    // The q/Q pair keeps a matrix, clip or colour set by the page's own content from reaching the
    // dots, provided that content balances its own q and Q. The line breaks keep the operators
    // apart from their neighbours.
    arr.appendItem(QPDFObjectHandle::newStream(&pdf, "q\n"));
    if (contents.isArray())
      for (auto& part : contents.getArrayAsVector()) arr.appendItem(part);
    else
      arr.appendItem(contents);
    arr.appendItem(QPDFObjectHandle::newStream(&pdf, "\nQ\n"));
    arr.appendItem(dot_stream);
    page.replaceKey("/Contents", arr);
  }
  // Same formula as in alignment_dot_stream; here it serves the log line only, so the two must
  // change together.
  const double x_right = shown.width - DOT_X_RIGHT_MARGIN - DOT_SIZE;
  log::info("Alignment dots injected: top_y=" + util::format_fixed(h.top, 2) + " bot_y=" +
            util::format_fixed(h.bottom, 2) + " x_left=" + util::format_fixed(DOT_X_LEFT, 1) +
            " x_right=" + util::format_fixed(x_right, 1) + " size=0.3");
}

bool has_alignment_color_space(QPDFObjectHandle page) {
  auto res = page.getKey("/Resources");
  if (!res.isDictionary()) return false;
  auto cs = res.getKey("/ColorSpace");
  return cs.isDictionary() && cs.hasKey(DOT_COLOR_SPACE);
}

}  // namespace tollmark::rip
