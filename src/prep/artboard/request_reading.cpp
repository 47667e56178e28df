/*
 * Builds the error replies and thumbnail URLs that the artboard routes share. Each error reply
 * pairs a translated text with a code taken from the key and status, so the code does not vary
 * with the language.
 */
#include "prep/artboard/request_reading.hpp"

#include "core/http.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "web/path_free_text.hpp"
#include "web/request_text.hpp"

namespace tollmark::prep {

core::Response artboard_error(const core::App& app, const core::Request& req, const char* key, int status) {
  Json body{{"error", web::tr(app, &req, key)}};
  body["code"] = core::error_code_for(key, status);
  return core::Response::json(body, status);
}

core::Response artboard_failure(core::App& app, const core::Request& req, const char* key, const std::string& detail) {
  // The detail goes in after translation, so a translation without "{e}" leaves it out of the
  // reply.
  return core::Response::json(
      Json{{"error", util::replace_all(web::tr(app, &req, key), "{e}", web::without_program_paths(app, detail))},
           {"code", core::error_code_for(key, 500)}},
      500);
}

std::string element_thumb_url(const std::string& artboard_id, const std::string& elem_id) {
  return "/api/autoprep/artboard/" + artboard_id + "/element/" + elem_id + "/thumb";
}

std::string fresh_element_thumb_url(const std::string& artboard_id, const std::string& elem_id) {
  // Only the query differs, as in "/thumb?v=1a2b3c4d": the path still names the same element.
  return element_thumb_url(artboard_id, elem_id) + "?v=" + util::uuid4_hex().substr(0, 8);
}

}  // namespace tollmark::prep
