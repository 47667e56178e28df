// The printer-name check.
#include "isi/printer_name.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tollmark::isi {

bool printer_name_ok(std::string_view name) {
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  int32_t i = 0;
  size_t count = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    // U8_NEXT yields a negative value for ill-formed bytes. The count rises before the comparison,
    // so the 40th code point passes and the 41st fails.
    if (c < 0 || ++count > PRINTER_NAME_MAX) return false;
    if (c == ' ' || c == '-' || c == '_' || c == '.') continue;
    if ((U_GET_GC_MASK(c) & U_GC_L_MASK) != 0) continue;
    // Wider than decimal digits: characters with a fractional value, such as "½", pass too.
    if (u_getNumericValue(c) != U_NO_NUMERIC_VALUE) continue;
    return false;
  }
  return count >= 1;
}

}  // namespace tollmark::isi
