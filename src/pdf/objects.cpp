#include "pdf/objects.hpp"

#include <string>

namespace tollmark::pdf {

namespace {
// Reals are written with enough places that flooring a trimmed width back to printer pixels gives
// the same count (0.000001 pt is far below a pixel at every resolution).
constexpr int REAL_DECIMALS = 6;
}  // namespace

double number_of(QPDFObjectHandle value, const char* what) {
  double d = 0;
  if (!value.getValueAsNumber(d))
    throw PdfError(std::string(what) + " holds a " + value.getTypeName() + " where a number belongs");
  return d;
}

std::vector<QPDFObjectHandle> pages_of(QPDF& pdf) {
  try {
    return pdf.getAllPages();
  } catch (const QPDFExc& e) {
    throw_pdf_error(e, "could not read the page tree");
  } catch (const std::exception& e) {
    throw PdfError(std::string("could not read the page tree: ") + e.what());
  }
}

QPDFObjectHandle real_array(std::initializer_list<double> values) {
  auto arr = QPDFObjectHandle::newArray();
  for (double v : values) arr.appendItem(QPDFObjectHandle::newReal(v, REAL_DECIMALS, true));
  return arr;
}

}  // namespace tollmark::pdf
