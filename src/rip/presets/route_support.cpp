/*
 * Turns request bodies into checked JSON values, refusing what does not fit with core::HttpError,
 * and passes language questions on to the web helpers. Both body readers end in as_object, and the
 * length checks share refuse_too_long, so every refusal of size has the same shape.
 */
#include "rip/presets/route_support.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/app.hpp"
#include "util/text.hpp"
#include "web/language_choice.hpp"
#include "web/request_text.hpp"

namespace tollmark::rip {

namespace {

// With `false_is_empty`, null or 0 becomes {} while [1] is refused; without it, null is refused
// too.
Json as_object(Json v, bool false_is_empty) {
  if (v.is_object()) return v;
  if (false_is_empty && !util::truthy(v)) return Json::object();
  throw core::HttpError(400, "err_request_body_not_object");
}

}  // namespace

Json required_json_object(const core::Request& req, bool false_is_empty) {
  if (!req.declares_json()) throw core::HttpError(415, "err_request_body_not_json");
  auto parsed = util::lenient_parse(req.body);
  if (!parsed) throw core::HttpError(400, "err_request_body_not_json");
  return as_object(std::move(*parsed), false_is_empty);
}

Json optional_json_object(const core::Request& req) {
  if (!req.declares_json()) return Json::object();
  auto parsed = util::lenient_parse(req.body);
  if (!parsed) return Json::object();
  return as_object(std::move(*parsed), true);
}

std::string text_field(const Json& body, const char* key, const std::string& fallback) {
  auto it = body.find(key);
  if (it == body.end()) return fallback;
  if (!it->is_string()) throw core::HttpError(400, "err_field_must_be_text", "", Json{{"field", key}});
  return it->get<std::string>();
}

void refuse_too_long(const char* field, size_t max) {
  throw core::HttpError(413, "err_field_too_long", "value_too_large", Json{{"field", field}, {"max", max}});
}

// The fallback is measured as well, so it must fit within `max` itself.
std::string bounded_text(const Json& body, const char* key, size_t max, const std::string& fallback) {
  std::string text = text_field(body, key, fallback);
  if (text.size() > max) refuse_too_long(key, max);
  return text;
}

void check_text_list(const Json& list, const char* field, size_t most, size_t bytes, const char* wrong_key) {
  // An empty list passes. The kind of every entry is settled before any length is read, because
  // get_ref below throws on an entry that is not text.
  if (!list.is_array() || !std::all_of(list.begin(), list.end(), [](const Json& v) { return v.is_string(); }))
    throw core::HttpError(400, wrong_key, "invalid", Json{{"field", field}});
  if (list.size() > most) refuse_too_long(field, most);
  for (const auto& v : list)
    if (v.get_ref<const std::string&>().size() > bytes) refuse_too_long(field, bytes);
}

size_t utf8_length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string translate(core::App& app, const std::string& key, const core::Request* req) { return web::tr(app, req, key); }

std::string reader_language(const core::App& app, const core::Request* req) { return web::effective_language(app, "", req); }

}  // namespace tollmark::rip
