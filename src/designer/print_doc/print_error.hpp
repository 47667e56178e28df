#pragma once
// The one fault of a print document: the field path of the value at fault (empty for the document
// itself) and a short reason. Its message is "<field>: <why>".
#include <stdexcept>
#include <string>

namespace tollmark::designer {

// A field path as messages and replies show it: a control character of a member name is written
// as \u00XX, so that the message (a C string, which a NUL would end) and the field are one text.
inline std::string shown_field(const std::string& field) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(field.size());
  for (unsigned char c : field) {
    if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

class DesignerPrintError : public std::invalid_argument {
 public:
  DesignerPrintError(const std::string& field, std::string why)
      : std::invalid_argument(shown_field(field) + ": " + why), field_(shown_field(field)), why_(std::move(why)) {}
  const std::string& field() const { return field_; }
  const std::string& why() const { return why_; }

 private:
  std::string field_;
  std::string why_;
};

// The value errors of the drawing primitives: a fixed message that the print compiler turns into a
// DesignerPrintError at the field path of the value at fault.
class DesignerValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

constexpr const char* NOT_FINITE = "a number that is not finite";

}  // namespace tollmark::designer
