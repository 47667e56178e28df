#pragma once
// The reader of print documents: JSON that keeps an object's key order, tells a number written as
// an integer (50) from one with a fraction or exponent (50.0, 5e1), reads a number beyond the
// double range as an infinity at its own value (the check then refuses it at its field) instead
// of failing the whole text, and refuses nesting deeper than util::JSON_MAX_DEPTH and more than
// PRINT_JSON_MAX_VALUES values, so that the tree of the largest text stays within a few hundred
// megabytes. A caller's text (read within a util::CallerJsonScope, as a request body is) has the
// tree's cost counted in the caller's budget as it grows, and is refused once the caller has no room.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollmark::designer {

struct PrintMember;

struct PrintValue {
  PrintValue();
  ~PrintValue();
  PrintValue(const PrintValue&);
  PrintValue(PrintValue&&) noexcept;
  PrintValue& operator=(const PrintValue&);
  PrintValue& operator=(PrintValue&&) noexcept;

  enum class Kind { Null, Bool, Integer, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;  // Integer and Float: the value as a double (an infinity beyond its range)
  std::string text;   // String: UTF-8
  std::vector<PrintValue> items;
  std::vector<PrintMember> members;  // in document order, keys unique

  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_string() const { return kind == Kind::String; }
  bool is_integer() const { return kind == Kind::Integer; }
  // The member `key`, or nullptr.
  const PrintValue* find(std::string_view key) const;
};

// One key of an object with its value.
struct PrintMember {
  std::string first;
  PrintValue second;
};

// Defined here, where the member type is complete.
inline PrintValue::PrintValue() = default;
inline PrintValue::~PrintValue() = default;
inline PrintValue::PrintValue(const PrintValue&) = default;
inline PrintValue::PrintValue(PrintValue&&) noexcept = default;
inline PrintValue& PrintValue::operator=(const PrintValue&) = default;
inline PrintValue& PrintValue::operator=(PrintValue&&) noexcept = default;

// The most values (objects, lists, strings, numbers, true, false, null) of one print document
// text; each takes about a hundred bytes once read.
constexpr size_t PRINT_JSON_MAX_VALUES = 2000000;

class PrintJsonError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
// Text of more than PRINT_JSON_MAX_VALUES values.
class PrintJsonTooLarge : public PrintJsonError {
 public:
  using PrintJsonError::PrintJsonError;
};
// A caller's text whose tree would hold more memory than the caller has room for.
class PrintJsonOverBudget : public PrintJsonTooLarge {
 public:
  using PrintJsonTooLarge::PrintJsonTooLarge;
};

// Parses one JSON text (surrounding white space allowed). A repeated key keeps its first place and
// its last value. NaN, Infinity and -Infinity are read as non-finite numbers. Throws
// PrintJsonTooLarge past the value bound (before the tree grows further), PrintJsonError for
// anything else that is not JSON and for nesting deeper than the limit.
PrintValue parse_print_json(std::string_view text);

}  // namespace tollmark::designer
