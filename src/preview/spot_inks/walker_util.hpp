#pragma once
// Small QPDF helpers of the ink walker that throw our own errors instead of relying on QPDF's
// type warnings (which only warn for objects read from a file and return a default).
#include <string>
#include <string_view>

#include "preview/spot_inks/content.hpp"

namespace tollmark::preview::spot_inks {

// The dictionary of a stream, or the object itself.
QPDFObjectHandle dict_of(QPDFObjectHandle obj);
// res[category][key]; throws std::out_of_range when either level is missing or not a dictionary.
QPDFObjectHandle lookup(QPDFObjectHandle res, const std::string& category, const std::string& key);
// A number as an integer (a real is cut toward zero) / as a real; throws std::invalid_argument otherwise.
int as_int(QPDFObjectHandle o);
double as_real(QPDFObjectHandle o);
// Whether a dictionary's boolean entry is present and true.
bool flag(QPDFObjectHandle d, const std::string& key);
// The short name of an exception's type ("QPDFExc", "out_of_range", ...).
std::string failure_kind(const std::exception& e);
// A real for writing into a PDF ("1.0", "0.5").
QPDFObjectHandle real_object(double v);

}  // namespace tollmark::preview::spot_inks
