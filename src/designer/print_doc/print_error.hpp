#pragma once
// The one fault of a print document: the field path of the value at fault (empty for the document
// itself) and a short reason. Its message is "<field>: <why>".
#include <stdexcept>
#include <string>

namespace tollmark::designer {

class DesignerPrintError : public std::invalid_argument {
 public:
  DesignerPrintError(std::string field, std::string why)
      : std::invalid_argument(field + ": " + why), field_(std::move(field)), why_(std::move(why)) {}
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
