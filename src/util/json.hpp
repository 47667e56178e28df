#pragma once
// The one JSON reader and writer of the program, with helpers that behave like Python's json module
// where nlohmann differs: serialisation with Python's separators and ensure_ascii escapes, a
// lenient reader (byte-order mark, NaN, Infinity), Python truthiness and Python type names for
// error texts. Every reader refuses text nested deeper than JSON_MAX_DEPTH, so no input can
// exhaust the stack of the code that walks the tree. Safe from any thread.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tollmark {
using Json = nlohmann::ordered_json;
}

namespace tollmark::util {

struct DumpOptions {
  int indent = -1;            // < 0: one line with ", " and ": " separators, as Python's default
  bool ensure_ascii = true;   // escape every non-ASCII character as \uXXXX (surrogate pairs above U+FFFF)
  bool sort_keys = false;
  const char* newline = "\n"; // line break used between indented lines
  bool compact = false;       // one line with "," and ":" separators (indent ignored)
};

// The deepest nesting of arrays and objects any reader accepts (far deeper than anything the
// program writes).
constexpr size_t JSON_MAX_DEPTH = 512;

// A caller's text (a request body) is read within bounds of its own, each refused by name
// (JsonTooLarge): the elements of one array, the keys of one object, the nesting, and what the tree
// costs in memory, counted as it grows in the caller's budget (JsonBudget).
constexpr size_t JSON_MAX_ARRAY_ELEMENTS = 262144;
constexpr size_t JSON_MAX_OBJECT_KEYS = 65536;
constexpr size_t JSON_CALLER_MAX_DEPTH = 64;
constexpr uint64_t JSON_BUDGET_STEP_BYTES = 65536;  // the tree's cost is counted in steps of this size

// Where a caller's tree counts its memory as it is read.
class JsonBudget {
 public:
  virtual ~JsonBudget() = default;
  // Counts `bytes` more; false when the caller has no room for them.
  virtual bool take(uint64_t bytes) = 0;
};

// What a caller's tree costs in memory as a reader builds it, counted in the budget of the innermost
// CallerJsonScope on this thread (nothing is counted outside one) in steps of JSON_BUDGET_STEP_BYTES.
// Each call is the cost of one value placed (a scalar, a string or a new container) where the
// reading stands; false once the budget has no room (nothing more is counted then).
class JsonTreeCost {
 public:
  JsonTreeCost();
  explicit JsonTreeCost(JsonBudget* budget) : budget_(budget) {}
  bool counted() const { return budget_ != nullptr; }
  // The cost of a value itself: the block of a string of `text_bytes` or of a container, else 0.
  static uint64_t of_value(bool heap_block, size_t text_bytes);
  bool element(uint64_t value_cost);                                     // the next element of an array
  bool new_member(uint64_t value_cost, const std::string& key, bool indexed);  // a key first met
  bool replaced_member(uint64_t value_cost);                             // a repeated key's new value
  // Counts what is left below a step; false when the budget has no room for it.
  bool finish();

 private:
  bool count(uint64_t cost);
  JsonBudget* budget_;
  uint64_t pending_ = 0;  // cost not yet counted in the budget
};

// While one lives, every reader below on this thread reads as for the caller of `budget`: within
// the bounds above, its trees' cost counted there. Scopes nest; the innermost holds.
class CallerJsonScope {
 public:
  explicit CallerJsonScope(JsonBudget& budget);
  ~CallerJsonScope();
  CallerJsonScope(const CallerJsonScope&) = delete;
  CallerJsonScope& operator=(const CallerJsonScope&) = delete;

 private:
  JsonBudget* outer_;
};

// A caller's text past one of its bounds: `limit()` names it ("json_array_elements",
// "json_object_keys", "json_nesting" or "json_memory"), `bound()` its number (0 for the memory,
// which is the caller's budget).
class JsonTooLarge : public std::runtime_error {
 public:
  JsonTooLarge(std::string limit, uint64_t bound);
  const std::string& limit() const { return limit_; }
  uint64_t bound() const { return bound_; }

 private:
  std::string limit_;
  uint64_t bound_;
};

// Serialises like Python's json.dumps. Non-finite floats are written as NaN / Infinity / -Infinity.
std::string py_dumps(const Json& value, const DumpOptions& options = {});
// The same text appended to `out`, for replies written piece by piece.
void py_dumps_append(std::string& out, const Json& value, const DumpOptions& options = {});
// A string as py_dumps writes it (quoted and escaped), appended to `out`.
void py_dumps_append_string(std::string& out, std::string_view text, bool ensure_ascii = true);

// Every reader finds an object's keys in time that does not grow with the object (a repeated key
// keeps its first place and takes the last value, as the library's own reader has it), and in a
// CallerJsonScope throws JsonTooLarge past a caller's bound.

// Parses JSON text leniently: a leading UTF-8 byte-order mark is skipped and the bare words NaN,
// Infinity and -Infinity outside strings are read as non-finite numbers. Returns nullopt and fills
// `error` (when given) for text that does not parse or is nested deeper than JSON_MAX_DEPTH.
std::optional<Json> lenient_parse(std::string_view text, std::string* error = nullptr);

// Parses standard JSON text (no byte-order mark, no NaN). Throws nlohmann::json::parse_error, whose
// text names the byte where reading stopped, for text that does not parse: text nested deeper than
// JSON_MAX_DEPTH and a NUL byte outside a string (which the library alone takes for the end of the
// text) included.
Json parse_json(std::string_view text);

// parse_json's reading, or nullopt for text it refuses.
std::optional<Json> try_parse_json(std::string_view text);

// Python truthiness: null, false, 0, 0.0, "", [] and {} are false; everything else is true.
bool truthy(const Json& value);

// Python's name of a value's type: "dict", "list", "str", "int", "float", "bool" or "NoneType".
std::string py_type_name(const Json& value);

// The member `key` of an object, or `fallback` when the value is not an object or lacks the key.
Json get_or(const Json& object, std::string_view key, Json fallback = nullptr);

// Text of a JSON string member, or `fallback` when missing or not a string.
std::string get_text(const Json& object, std::string_view key, std::string fallback = "");

}  // namespace tollmark::util
