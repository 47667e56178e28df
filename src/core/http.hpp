#pragma once
// The request and response types that every handler sees. The transport (Boost.Beast) stays inside
// web/'s transport files (server, request parser, reply writer); handlers never include it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::core {

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;

// One uploaded file of a multipart body, already streamed to a temporary file under _temp.
// The file is removed when the request ends unless a handler moved it away.
struct UploadedFile {
  std::string field;
  std::string filename;
  std::string content_type;
  std::filesystem::path temp_path;
  uint64_t size = 0;
  // The file system the file was written through (the App's); its removal goes through it too
  // (a file without one is not the request's to remove).
  platform::FileSystem* written_through = nullptr;
};

// Takes a request's body piece by piece as it arrives, for a route that puts it in place itself
// instead of having it held in `Request::body` (Router::set_body_receiver). Runs on the
// connection's thread before the handler.
struct BodyReceiver {
  virtual ~BodyReceiver() = default;
  // Takes the next piece; returns 0, or the status that refuses the request (the transport answers
  // it and the handler does not run).
  virtual int take(std::string_view piece) = 0;
};

struct Request {
  std::string method;                 // upper case
  std::string path;                   // decoded path, without the query
  std::string query_string;
  std::multimap<std::string, std::string> query;
  Headers headers;
  std::string body;                   // non-multipart bodies (capped)
  std::shared_ptr<BodyReceiver> body_receiver;  // set when the route took the body instead of `body`
  std::map<std::string, std::string> form;     // multipart text fields
  std::vector<UploadedFile> files;             // multipart files
  std::string remote_addr;
  int remote_port = 0;
  std::string local_addr;
  std::map<std::string, std::string> params;   // path variables of the matched route
  std::string route_name;                      // handler name of the matched route, empty for none

  // Signed session, filled by the web core's session hook.
  Json session = Json::object();
  bool session_modified = false;

  ~Request();
  Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  std::string header(const std::string& name) const;     // first value or ""
  bool has_header(const std::string& name) const;
  std::string query_arg(const std::string& name) const;  // first value or ""
  bool has_query(const std::string& name) const;
  // The first value as a whole number (blanks around it allowed); `fallback` when it is absent or
  // does not read as one.
  int64_t query_int(const std::string& name, int64_t fallback) const;
  // True when the first value, lower-cased, is "1", "true" or "yes".
  bool query_flag(const std::string& name) const;
  std::string param(const std::string& name) const;
  std::string cookie(const std::string& name) const;
  // Body parsed as JSON when the content type says JSON and the text parses; nullopt otherwise.
  std::optional<Json> json() const;
  // True when the Content-Type (parameters aside, any case) is application/json or application/*+json.
  bool declares_json() const;
  // Body as a JSON object: the parsed body when it is an object, else an empty object.
  Json json_object() const;
  const UploadedFile* file(const std::string& field) const;
  bool is_api() const { return path.rfind("/api/", 0) == 0; }
};

struct Cookie {
  std::string name, value;
  long max_age = -1;  // < 0: session cookie
  std::string path = "/";
  std::string same_site = "Lax";
  bool http_only = true;
  bool secure = false;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  std::filesystem::path file;  // when set, the body is streamed from this file
  // When set (and `file` is not), the body is sent in chunks as this produces them: each call
  // appends the next piece to `out` and returns false once nothing follows. It runs on the
  // connection's thread after the handler returned; a throw ends the connection mid-body, so the
  // client never takes a cut-short body for a whole one.
  std::function<bool(std::string& out)> stream;
  std::vector<Cookie> cookies;

  std::string header(const std::string& name) const;
  void set_header(const std::string& name, const std::string& value);  // replaces
  void set_cookie(Cookie c) { cookies.push_back(std::move(c)); }

  static Response json(const Json& value, int status = 200);
  static Response html(std::string text, int status = 200);
  static Response text(std::string text, std::string content_type = "text/plain; charset=utf-8", int status = 200);
  // A target that comes from a request (a path, a "next" parameter...) passes
  // local_redirect_target first, so that no request can send a browser to another server.
  static Response redirect(const std::string& location, int status = 302);
  static Response send_file(const std::filesystem::path& path, std::string content_type);
  static Response empty(int status);
};

// Thrown by handlers and gates for an HTTP error. `key` is a translation key (or a plain text when
// no table has it); `code` is an optional machine code for the front end; `extra` members are
// added to the JSON error reply.
struct HttpError : std::runtime_error {
  int status;
  std::string key;
  std::string code;
  Json extra;
  HttpError(int status_, std::string key_, std::string code_ = "", Json extra_ = Json::object())
      : std::runtime_error(key_), status(status_), key(std::move(key_)), code(std::move(code_)), extra(std::move(extra_)) {}
};

// The code of a 404 given without one: the translation key of its sentence names what was not
// found ("err_job_not_found" gives "job_not_found"); a plain text gives "not_found".
std::string not_found_code(const std::string& key);

// The code of an error answer given without one, so that no API refusal goes without: a refused
// member of the request is `invalid` (`err_invalid_field`, a member of the wrong kind), `missing`
// (`err_field_required`) or `too_large` (a number, text or list past its bound); a 404 as
// not_found_code; any other translation key names itself ("err_unknown_action" gives
// "unknown_action"); a plain text gives the status ("bad_request", "method_not_allowed").
std::string error_code_for(const std::string& key, int status);

std::string status_text(int status);
std::string url_decode(const std::string& s, bool plus_as_space = false);
std::string url_encode(const std::string& s);
// A decoded path written for a Location header or a link: every byte but letters, digits and
// "/-._~!$&'()*+,;=:@" percent-encoded.
std::string encode_path(const std::string& decoded_path);
// The target of a redirect that comes from a request, when it stays on this server: after
// percent-decoding it starts with exactly one "/" and holds no backslash and no control character
// (so no scheme and no other host either), and its query holds no control character or space.
// Anything else gives "/".
std::string local_redirect_target(const std::string& target);
std::multimap<std::string, std::string> parse_query(const std::string& qs);
std::string guess_content_type(const std::filesystem::path& path);

}  // namespace tollmark::core
