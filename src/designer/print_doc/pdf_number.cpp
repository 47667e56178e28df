#include "designer/print_doc/pdf_number.hpp"

#include <charconv>
#include <cmath>

#include "designer/print_doc/print_error.hpp"

namespace tollmark::designer {

namespace {

void append_fixed(std::string& out, double v, int decimals) {
  if (!std::isfinite(v)) throw DesignerValueError(NOT_FINITE);
  // The largest double has 309 integer digits; sign, point and the decimals fit beside them.
  char buf[420];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) throw DesignerValueError(NOT_FINITE);
  if (decimals > 0) {
    while (end[-1] == '0') --end;  // the point always stops this
    if (end[-1] == '.') --end;
  }
  const char* begin = buf;
  if (end - begin == 2 && buf[0] == '-' && buf[1] == '0') ++begin;
  out.append(begin, static_cast<size_t>(end - begin));
}

}  // namespace

void append_designer_num(std::string& out, double v) { append_fixed(out, v, 5); }

std::string fixed_decimal_text(double v, int decimals) {
  std::string out;
  append_fixed(out, v, decimals);
  return out;
}

std::string designer_num(double v) {
  std::string out;
  append_designer_num(out, v);
  return out;
}

}  // namespace tollmark::designer
