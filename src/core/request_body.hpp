#pragma once
// Reading a JSON request body and its members by type. Whatever a caller sends, a body or member of
// the wrong kind is the caller's fault and comes out as an HttpError the router answers, never as the
// unhandled-failure 500:
// - 415 `err_request_body_not_json` for a body not declared as JSON, 400 with the same key for text
//   that does not parse, 400 `err_request_body_not_object` for a value that is not an object;
// - 400 `err_invalid_field` (its `field` naming the member) for a member of the wrong type or a
//   number that is not finite;
// - 422 `err_number_too_large` (its `field` naming the member) for a number beyond the member's limit.
// Pure functions; safe from any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "util/json.hpp"

namespace tollmark::core {

// The default bound on the size of a number member: far beyond any quantity a form asks for, small
// enough that sums and products of a few such numbers stay finite and whole numbers stay exact.
inline constexpr double BODY_NUMBER_LIMIT = 1e9;

// The longest folder or file path a caller may name, in bytes (Windows' longest path is 32,767
// characters).
inline constexpr size_t PATH_TEXT_MAX_BYTES = 32767;
// A path text the caller gave in `field`, as it is when within PATH_TEXT_MAX_BYTES; past it, throws
// 413 `err_field_too_long` naming the field and the limit (code `too_large`).
const std::string& bounded_path(const std::string& text, std::string_view field);

// The body as a JSON object. A body whose value is null, false, 0, "" or an empty array counts as an
// empty object. The bare words NaN and Infinity parse (as numbers the member readers then refuse).
Json json_body_object(const Request& req);

// Throws 400 `err_invalid_field` naming `key`, with `code` `invalid` (a member of the wrong kind)
// or `missing` (a member the request must have).
[[noreturn]] void refuse_field(std::string_view key, const char* code = "invalid");
// Throws 422 `err_number_too_large` naming `key` (code `too_large`).
[[noreturn]] void refuse_too_large(std::string_view key);

// A text member; `fallback` when the member is absent. Anything but text (null included) is refused.
std::string body_text(const Json& body, std::string_view key, std::string fallback = "");

// A number member: a JSON number, true or false as 1 or 0, or text holding a decimal number (blanks
// around it allowed); `fallback` when the member is absent. Refused when it is anything else or not
// finite; too large when its size is above `limit`.
double body_number(const Json& body, std::string_view key, double fallback, double limit = BODY_NUMBER_LIMIT);

// A whole-number member: as body_number, a JSON number truncated toward zero; text must hold a whole
// number in decimal digits.
int64_t body_integer(const Json& body, std::string_view key, int64_t fallback, double limit = BODY_NUMBER_LIMIT);

// The truth of a member: false, null, 0, "", [] and {} are false, everything else true; `fallback`
// when the member is absent.
bool body_truth(const Json& body, std::string_view key, bool fallback = false);

// A yes-or-no member that acts on much (the program ended, an installer started): true or false,
// absent or null as false; anything else (a text's or a number's truth) is no answer and refused.
bool body_yes_or_no(const Json& body, std::string_view key);

}  // namespace tollmark::core
