/*
 * Turns a JSON body into typed values or an HttpError. A route gets its object from
 * json_body_object, then asks for members by key; the readers look them up through member() and
 * end a bad value in refuse_field or refuse_too_large. Both throw, so the code after such a call
 * can rely on the value's type.
 */
#include "core/request_body.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "util/text.hpp"

namespace tollmark::core {

Json json_body_object(const Request& req) {
  if (!req.declares_json()) throw HttpError(415, "err_request_body_not_json");
  auto parsed = util::lenient_parse(req.body);
  if (!parsed) throw HttpError(400, "err_request_body_not_json");
  if (parsed->is_object()) return std::move(*parsed);
  if (!util::truthy(*parsed)) return Json::object();
  throw HttpError(400, "err_request_body_not_object");
}

void refuse_field(std::string_view key, const char* code) {
  throw HttpError(400, "err_invalid_field", code, Json{{"field", std::string(key)}});
}

void refuse_too_large(std::string_view key) {
  throw HttpError(422, "err_number_too_large", "too_large", Json{{"field", std::string(key)}});
}

namespace {

// Null means the member is absent; a member holding JSON null gives a real pointer. The pointer
// leads into `body` and is good only as long as that lives.
const Json* member(const Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

double checked(double v, std::string_view key, double limit) {
  // Must come before the limit test: a NaN would pass that, as comparisons with it are false, and
  // an infinity would be told as too large.
  if (!std::isfinite(v)) refuse_field(key);
  if (std::fabs(v) > limit) refuse_too_large(key);
  return v;
}

}  // namespace

std::string body_text(const Json& body, std::string_view key, std::string fallback) {
  const Json* v = member(body, key);
  if (!v) return fallback;
  if (!v->is_string()) refuse_field(key);
  return v->get<std::string>();
}

double body_number(const Json& body, std::string_view key, double fallback, double limit) {
  const Json* v = member(body, key);
  if (!v) return fallback;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number()) return checked(v->get<double>(), key, limit);
  if (!v->is_string()) refuse_field(key);
  auto parsed = util::parse_double(util::trim(v->get<std::string>()));
  if (!parsed) {
    // Digits too many for a double still say "a number", only a far too large one.
    const std::string t = util::trim(v->get<std::string>());
    double d = 0;
    // from_chars takes no leading '+', hence the offset of one. It stops at the first character it
    // cannot use, so "1e999" is used up and told as too large, while "1e999x" is an invalid field.
    auto [p, ec] = std::from_chars(t.data() + (!t.empty() && t[0] == '+'), t.data() + t.size(), d);
    if (ec == std::errc::result_out_of_range && p == t.data() + t.size()) refuse_too_large(key);
    refuse_field(key);
  }
  return checked(*parsed, key, limit);
}

int64_t body_integer(const Json& body, std::string_view key, int64_t fallback, double limit) {
  const Json* v = member(body, key);
  if (!v) return fallback;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number_integer()) {
    // Unsigned values above the signed range are too large however the limit is set.
    if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) refuse_too_large(key);
    const int64_t n = v->get<int64_t>();
    if (std::fabs(static_cast<double>(n)) > limit) refuse_too_large(key);
    return n;
  }
  // The limit is tested before the cast, since casting a double outside the int64_t range is
  // undefined. 2.9 gives 2 and -2.9 gives -2.
  if (v->is_number()) return static_cast<int64_t>(std::trunc(checked(v->get<double>(), key, limit)));
  if (!v->is_string()) refuse_field(key);
  std::string t = util::trim(v->get<std::string>());
  std::string_view digits = t;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // "12.5" stops at the dot and is invalid. Digits that overflow are still read to their end, so
  // they pass here and reach the too-large answer below.
  if (digits.empty() || p != digits.data() + digits.size()) refuse_field(key);
  if (ec == std::errc::result_out_of_range) refuse_too_large(key);
  if (ec != std::errc()) refuse_field(key);
  if (std::fabs(static_cast<double>(n)) > limit) refuse_too_large(key);
  return n;
}

bool body_truth(const Json& body, std::string_view key, bool fallback) {
  const Json* v = member(body, key);
  return v ? util::truthy(*v) : fallback;
}

bool body_yes_or_no(const Json& body, std::string_view key) {
  const Json* v = member(body, key);
  if (!v || v->is_null()) return false;
  if (!v->is_boolean()) refuse_field(key);
  return v->get<bool>();
}

// The result is `text` itself, so it must not be kept when a temporary was passed in.
const std::string& bounded_path(const std::string& text, std::string_view field) {
  if (text.size() > PATH_TEXT_MAX_BYTES)
    throw HttpError(413, "err_field_too_long", "too_large", Json{{"field", std::string(field)}, {"max", PATH_TEXT_MAX_BYTES}});
  return text;
}

}  // namespace tollmark::core
