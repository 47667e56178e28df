#pragma once
// The checks a design document passes before it is stored: its frame (size, shape, schemaVersion,
// the types of name and partId) and a walk that refuses any text that looks like a file path, so
// that no stored design can point at files of the PC.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/http.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

constexpr size_t DESIGNER_DOC_MAX_BYTES = 67108864;  // 64 MiB

// `s` without Unicode white space at either end (as Python's str.strip).
std::string_view unicode_trim(std::string_view s);
// The number of code points of UTF-8 text (a malformed byte counts as one).
size_t code_points(std::string_view s);

// A text that looks like a file path (see the walk below).
bool path_like(std::string_view text);
// A key whose text value names something by id: "id", "parent", or ending in "Id" or "_id".
bool id_key(std::string_view key);
// The field path of the first refused text in `value` (without prefix), or nullopt. Iterative:
// members of an object (and elements of a list) before anything nested in them.
std::optional<std::string> bad_field(const Json& value);

// The frame checks on a parsed request body (the document is its member "doc"): nothing when it
// passes, else the field and code of the refusal.
struct DocRefusal {
  std::string field;
  std::string code;
};
std::optional<DocRefusal> check_doc_body(const std::optional<Json>& body);

// Reads the design document of a request: the document, or a ready designer error answer.
std::variant<Json, core::Response> read_doc_body(core::App& app, const core::Request& req);

}  // namespace tollmark::designer
