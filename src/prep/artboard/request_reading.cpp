#include "prep/artboard/request_reading.hpp"

#include "web/request_text.hpp"

namespace tollmark::prep {

web::Response artboard_error(const core::App& app, const web::Request& req, const char* key, int status) {
  return web::Response::json(Json{{"error", web::tr(app, &req, key)}}, status);
}

Json artboard_body(const web::Request& req) {
  auto parsed = req.json();
  if (!parsed || !util::truthy(*parsed)) return Json::object();
  if (!parsed->is_object()) throw web::HttpError(400, "err_request_body_not_object");
  return std::move(*parsed);
}

}  // namespace tollmark::prep
