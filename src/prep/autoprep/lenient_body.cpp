/*
 * Gives handlers a JSON object they can search by key without testing the body's type first.
 */
#include "prep/autoprep/lenient_body.hpp"

namespace tollmark::prep {

Json autoprep_body(const core::Request& req) {
  auto parsed = req.json();
  if (!parsed || !util::truthy(*parsed)) return Json::object();
  if (!parsed->is_object()) throw core::HttpError(400, "err_request_body_not_object");
  return std::move(*parsed);
}

}  // namespace tollmark::prep
