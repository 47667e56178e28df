#include "rip/presets/route_support.hpp"

#include <stdexcept>

#include "core/app.hpp"
#include "util/text.hpp"
#include "web/request_text.hpp"

namespace tollmark::rip {

namespace {

bool json_content_type(const web::Request& req) {
  std::string ct = util::to_lower(util::trim(req.header("Content-Type")));
  if (auto semi = ct.find(';'); semi != std::string::npos) ct = util::trim(ct.substr(0, semi));
  if (ct == "application/json") return true;
  return ct.rfind("application/", 0) == 0 && ct.size() > 5 && ct.compare(ct.size() - 5, 5, "+json") == 0;
}

Json as_object(Json v, bool false_is_empty) {
  if (v.is_object()) return v;
  if (false_is_empty && !util::truthy(v)) return Json::object();
  throw web::HttpError(400, "err_request_body_not_object");
}

}  // namespace

Json required_json_object(const web::Request& req, bool false_is_empty) {
  if (!json_content_type(req)) throw web::HttpError(415, "err_request_body_not_json");
  auto parsed = util::lenient_parse(req.body);
  if (!parsed) throw web::HttpError(400, "err_request_body_not_json");
  return as_object(std::move(*parsed), false_is_empty);
}

Json optional_json_object(const web::Request& req) {
  if (!json_content_type(req)) return Json::object();
  auto parsed = util::lenient_parse(req.body);
  if (!parsed) return Json::object();
  return as_object(std::move(*parsed), true);
}

void save_settings_or_throw(core::App& app) {
  std::string err = app.settings.save();
  if (!err.empty()) throw std::runtime_error("settings could not be saved: " + err);
}

std::string text_field(const Json& body, const char* key, const std::string& fallback) {
  auto it = body.find(key);
  if (it == body.end()) return fallback;
  if (!it->is_string()) throw web::HttpError(400, "err_field_must_be_text", "", Json{{"field", key}});
  return it->get<std::string>();
}

size_t utf8_length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string translate(core::App& app, const std::string& key, const web::Request* req) { return web::tr(app, req, key); }

}  // namespace tollmark::rip
