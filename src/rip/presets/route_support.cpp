#include "rip/presets/route_support.hpp"

#include <stdexcept>

#include "core/app.hpp"
#include "util/text.hpp"
#include "web/language_choice.hpp"
#include "web/request_text.hpp"

namespace tollmark::rip {

namespace {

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

size_t utf8_length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string translate(core::App& app, const std::string& key, const core::Request* req) { return web::tr(app, req, key); }

std::string reader_language(const core::App& app, const core::Request* req) { return web::effective_language(app, "", req); }

}  // namespace tollmark::rip
