/*
 * Turns one page of a placed PDF into a form XObject and the matrix that fits it to the unit
 * square. It settles the page box and the quarter turn first, builds a matrix that stands the page
 * upright at the origin, then scales by one over the displayed width and height. The form stays
 * unrotated; the returned matrix carries the turn.
 */
#include "designer/print_doc/placed_pages.hpp"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>

#include "designer/print_doc/print_error.hpp"
#include "pdf/objects.hpp"
#include "pdf/qpdf_io.hpp"
#include "prep/pdf_pages.hpp"

namespace tollmark::designer {

std::pair<QPDFObjectHandle, Matrix> designer_pdf_form(QPDF& pdf, QPDF& src, long long page_no, const std::string& where) {
  const std::string field = where + ".page";
  prep::push_down_page_attributes(src);
  const auto pages = pdf::pages_of(src);
  if (page_no < 1 || page_no > static_cast<long long>(pages.size()))
    throw DesignerPrintError(field, "no such page in the file");
  QPDFObjectHandle page = pages[static_cast<size_t>(page_no - 1)];

  QPDFObjectHandle raw = page.getKey("/CropBox");
  if (!raw.isArray() || raw.getArrayNItems() == 0) raw = page.getKey("/MediaBox");
  double r[4];
  if (!raw.isArray() || raw.getArrayNItems() != 4) throw DesignerPrintError(field, "a page without a usable box");
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle v = raw.getArrayItem(i);
    if (!v.isNumber() || !std::isfinite(v.getNumericValue())) throw DesignerPrintError(field, "a page without a usable box");
    r[i] = v.getNumericValue();
  }
  const double x0 = std::min(r[0], r[2]), y0 = std::min(r[1], r[3]), x1 = std::max(r[0], r[2]), y1 = std::max(r[1], r[3]);

  long long turn = 0;
  if (QPDFObjectHandle rotate = page.getKey("/Rotate"); rotate.isInteger()) {
    // % keeps the sign of its left side, so -90 stays -90 until 360 is added; the second % then
    // leaves 270.
    turn = ((rotate.getIntValue() % 360) + 360) % 360;
  } else if (rotate.isReal() && std::fmod(rotate.getNumericValue(), 90) == 0) {
    turn = static_cast<long long>(std::fmod(std::fmod(rotate.getNumericValue(), 360) + 360, 360));
  } else if (!rotate.isNull()) {
    throw DesignerPrintError(field, "a page turned by a multiple of 90 degrees");
  }
  Matrix upright;
  bool swap = false;
  switch (turn) {
    case 0: upright = {1, 0, 0, 1, -x0, -y0}; break;
    // A clockwise quarter turn sends (x, y) to (y - y0, x1 - x): the left edge becomes the top,
    // and width and height trade places.
    case 90: upright = {0, -1, 1, 0, -y0, x1}, swap = true; break;
    case 180: upright = {-1, 0, 0, -1, x1, y1}; break;
    case 270: upright = {0, 1, -1, 0, y1, -x0}, swap = true; break;
    default: throw DesignerPrintError(field, "a page turned by a multiple of 90 degrees");
  }
  const double dw = swap ? y1 - y0 : x1 - x0, dh = swap ? x1 - x0 : y1 - y0;
  if (!(dw > 0) || !(dh > 0) || !std::isfinite(1 / dw) || !std::isfinite(1 / dh))
    throw DesignerPrintError(field, "a page without a usable box");

  QPDFObjectHandle form;
  try {
    // false leaves the page's own rotation out of the form; with it in, `upright` would turn the
    // page a second time.
    form = pdf.copyForeignObject(QPDFPageObjectHelper(page).getFormXObjectForPage(false));
  } catch (const QPDFExc& e) {
    pdf::throw_pdf_error(e, "placed page");
  }
  // The form must clip to the same box the matrix was computed from, whichever page box qpdf put
  // there.
  form.getDict().replaceKey("/BBox", pdf::real_array({x0, y0, x1, y1}));
  return {form, designer_concat({1 / dw, 0, 0, 1 / dh, 0, 0}, upright)};
}

}  // namespace tollmark::designer
