/*
 * Reads QPDF objects by testing their type before asking for a value, so a wrong type ends in an
 * exception or a plain false that the walker can handle. The remaining helpers name an exception
 * for the counters and format numbers for writing.
 */
#include "preview/spot_inks/walker_util.hpp"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace tollmark::preview::spot_inks {

QPDFObjectHandle dict_of(QPDFObjectHandle obj) { return obj.isStream() ? obj.getDict() : obj; }

QPDFObjectHandle lookup(QPDFObjectHandle res, const std::string& category, const std::string& key) {
  if (!res.isDictionary()) throw std::out_of_range("no resource dictionary");
  // A missing category comes back as a null object, which the next test turns into the exception.
  auto sub = res.getKey(category);
  if (!sub.isDictionary()) throw std::out_of_range("no " + category + " resources");
  if (!sub.hasKey(key)) throw std::out_of_range(category + " has no " + key);
  return sub.getKey(key);
}

// 2.9 gives 2, -2.9 gives -2, and 3000000000 throws.
int as_int(QPDFObjectHandle o) {
  if (o.isInteger()) {
    long long v = o.getIntValue();
    if (v > 1000000000LL || v < -1000000000LL) throw std::invalid_argument("integer out of range");
    return static_cast<int>(v);
  }
  if (o.isReal()) {
    double v = o.getNumericValue();
    // Tested before the cast, since converting a double that does not fit an int is undefined.
    if (!std::isfinite(v) || std::fabs(v) > 1e9) throw std::invalid_argument("number out of range");
    return static_cast<int>(std::trunc(v));
  }
  throw std::invalid_argument("not a number");
}

double as_real(QPDFObjectHandle o) {
  if (!o.isNumber()) throw std::invalid_argument("not a number");
  return o.getNumericValue();
}

bool flag(QPDFObjectHandle d, const std::string& key) {
  if (!d.isDictionary() || !d.hasKey(key)) return false;
  auto v = d.getKey(key);
  return v.isBool() && v.getBoolValue();
}

std::string failure_kind(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // The demangler allocates with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // "std::out_of_range" becomes "out_of_range".
  auto at = name.rfind("::");
  return at == std::string::npos ? name : name.substr(at + 2);
}

QPDFObjectHandle real_object(double v) {
  // Whole values keep one decimal, so 1 is written "1.0"; others are rounded to six places with
  // trailing zeros cut.
  if (v == std::floor(v) && std::fabs(v) < 1e9) return QPDFObjectHandle::newReal(v, 1, false);
  return QPDFObjectHandle::newReal(v, 6, true);
}

}  // namespace tollmark::preview::spot_inks
