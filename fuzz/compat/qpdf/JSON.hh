// Included instead of QPDF's JSON.hh in the fuzz build only (clang). clang (14 and 16 at least), with
// the C++20 standard library of GCC 12, cannot compile that header: one member is a std::vector of
// the class still being defined, and clang instantiates the vector's constexpr destructor at once.
// Here that one member becomes a vector with the same layout whose destructor is not constexpr, so
// clang instantiates it at the end of the file, where the class is complete.
#ifndef TOLLMARK_FUZZ_QPDF_JSON_HH
#define TOLLMARK_FUZZ_QPDF_JSON_HH

#include <qpdf/DLL.h>
#include <qpdf/PointerHolder.hh>
#include <qpdf/Types.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace std {
template <class T>
struct late_vector : vector<T> {
  using vector<T>::vector;
  ~late_vector() {}
};
}  // namespace std

#define vector late_vector
#include_next <qpdf/JSON.hh>
#undef vector

#endif
