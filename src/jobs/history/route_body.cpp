/*
 * Holds the small helpers the job routes share: reading a JSON body leniently, building a
 * translated error reply and reading a text column from a row. Unusable input gives an empty
 * object or empty text instead of an exception.
 */
#include "jobs/history/route_body.hpp"

#include "core/app.hpp"
#include "core/http.hpp"
#include "util/text.hpp"
#include "web/request_text.hpp"

namespace tollmark::jobs {

Json lenient_json_object(const core::Request& req) {
  if (!req.declares_json()) return Json::object();
  auto parsed = util::lenient_parse(req.body);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

core::Response error_reply(core::App& app, const core::Request& req, int status, const std::string& key,
                          const std::vector<std::pair<std::string, std::string>>& fills, const Json& extra) {
  std::string text = web::tr(app, &req, key);
  // Fills run in order on the text so far, so a value that itself contains a later fill's {name}
  // has that part replaced too.
  for (const auto& [name, value] : fills) text = util::replace_all(std::move(text), "{" + name + "}", value);
  Json body{{"error", text}};
  body["code"] = core::error_code_for(key, status);
  // Copied last, so a member of `extra` named "error" or "code" replaces the one set above.
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  return core::Response::json(body, status);
}

std::string column_text(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace tollmark::jobs
