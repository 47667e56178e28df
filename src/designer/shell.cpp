/*
 * Wraps designer handlers so that each request passes the gate, runs its body and has its
 * exceptions turned into replies. Code deep in a route can end the request by throwing: not_found
 * throws DesignerNotFound, and designer_route picks the plain page or the JSON error for it. Error
 * replies are built by designer_error, which translates the key and hands the object to
 * designer_json, so they share one output form with the successful ones.
 */
#include "designer/shell.hpp"

#include "core/app.hpp"
#include "designer/files.hpp"
#include "platform/write_error.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "web/error_pages.hpp"
#include "web/language_choice.hpp"
#include "web/request_text.hpp"

namespace tollmark::designer {

bool is_designer_path(std::string_view path) {
  // The byte after the base must be a slash or the end, so "/designer" and "/designer/x" match
  // while "/designers" does not.
  for (std::string_view base : {std::string_view("/designer"), std::string_view("/api/designer")})
    if (path.substr(0, base.size()) == base && (path.size() == base.size() || path[base.size()] == '/')) return true;
  return false;
}

core::Response plain_not_found() {
  return core::Response::html(
      web::standard_error_page(404, "The requested URL was not found on the server. If you entered the URL manually "
                                    "please check your spelling and try again."),
      404);
}

std::optional<core::Response> designer_gate(core::App& app) {
  if (app.shipped_build.load() || !web::dev_feature_enabled(app, DESIGNER_FEATURE)) return plain_not_found();
  return std::nullopt;
}

uint64_t declared_length(const core::Request& req) {
  const std::string v = req.header("Content-Length");
  // Eighteen digits always fit in 64 bits, so stoull cannot overflow and throw. A longer number
  // also gives 0, so a caller that enforces a limit must test the body's real size too.
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoull(v);
}

std::optional<Json> json_request_body(const core::Request& req) {
  const std::string type = util::to_lower(req.header("Content-Type"));
  // Parameters are cut off first: "application/json; charset=utf-8" compares as
  // "application/json".
  const std::string mime = type.substr(0, type.find(';'));
  if (mime != "application/json" && !(mime.size() > 5 && mime.compare(mime.size() - 5, 5, "+json") == 0))
    return std::nullopt;
  return util::lenient_parse(req.body);
}

core::Response designer_json(const Json& value, int status) {
  util::DumpOptions o;
  o.compact = true;
  o.sort_keys = true;
  o.ensure_ascii = true;
  std::string text = util::py_dumps(value, o);
  text.push_back('\n');
  return core::Response::text(std::move(text), "application/json", status);
}

core::Response designer_error(core::App& app, const core::Request& req, int status, const std::string& key,
                             const std::optional<std::string>& field, const Json& extra) {
  std::string text = web::tr(app, &req, key);
  Json body = Json::object();
  if (field) {
    text = util::replace_all(text, "{field}", *field);
    body["error"] = text;
    body["field"] = *field;
  } else {
    body["error"] = text;
  }
  if (extra.is_object())
    for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  // The default code is filled in only after `extra` is merged, so a code given by the caller
  // stays.
  if (!body.contains("code")) body["code"] = core::error_code_for(key, status);
  return designer_json(body, status);
}

// Only the pointer is stored, so `what` must outlive the throw, as a string literal does.
void not_found(const char* what) { throw DesignerNotFound{what}; }

namespace {

// A stored file the disk could not read: 500 with its code and the read's own reason, the path
// kept for the log.
core::Response told_unreadable(core::App& app, const core::Request& req, const fs::filesystem_error& e,
                               const std::string& reason) {
  log::error(std::string("Designer: a file could not be read: ") + e.what() + " (" + req.method + " " + req.path + ")");
  const std::string text = util::replace_all(web::tr(app, &req, "err_designer_file_unreadable"), "{reason}", reason);
  return designer_json(Json{{"error", text}, {"code", "file_unreadable"}, {"reason", reason}}, 500);
}

}  // namespace

core::Handler designer_route(core::App& app, std::function<core::Response(core::Request&)> body) {
  // The gate is asked inside the returned handler, so switching the feature takes effect at the
  // next request. `app` is held by reference and must outlive the handler.
  return [&app, body = std::move(body)](core::Request& req) -> core::Response {
    if (auto closed = designer_gate(app)) return std::move(*closed);
    try {
      return body(req);
    } catch (DesignerReply& reply) {
      return std::move(reply.response);
    } catch (const DesignerNotFound& missing) {
      if (!req.is_api()) return plain_not_found();
      // For "compiled_pdf" the code is "compiled_pdf_not_found" and the text key
      // "err_designer_compiled_pdf_not_found"; both strings are formed from `what`, so a new kind
      // needs its own text.
      const std::string code = missing.what ? std::string(missing.what) + "_not_found" : "not_found";
      return designer_error(app, req, 404, missing.what ? "err_designer_" + code : "err_not_found", std::nullopt,
                            Json{{"code", code}});
    } catch (const FileUnreadable& e) {
      return told_unreadable(app, req, e, e.reason());
    } catch (const platform::WriteFailed&) {
      throw;  // a change that failed: the router tells it (a full disk, a refused write)
    } catch (const fs::filesystem_error& e) {
      // A look or a listing of a stored file that failed deep in a route: told as a read that
      // failed, never as the friendly page that names no cause.
      return told_unreadable(app, req, e, e.code().message());
    }
  };
}

}  // namespace tollmark::designer
