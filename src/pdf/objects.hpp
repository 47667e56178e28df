#pragma once
// Small helpers on the objects of a QPDF document, with QPDF's exceptions and type surprises turned
// into PdfError.
#include <initializer_list>
#include <vector>

#include "pdf/qpdf_io.hpp"

namespace tollmark::pdf {

// Numeric value of a number object; throws PdfError naming `what` for any other type.
double number_of(QPDFObjectHandle value, const char* what);
// The pages of the document in order (page dictionaries).
std::vector<QPDFObjectHandle> pages_of(QPDF& pdf);
// A new array of reals.
QPDFObjectHandle real_array(std::initializer_list<double> values);

}  // namespace tollmark::pdf
