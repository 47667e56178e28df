/*
 * Reads what a handler needs out of a parsed request, builds the replies, and holds the helpers
 * for URLs, error codes and content types. The look-ups answer an absent name with an empty text,
 * a fallback or null instead of throwing, so a caller that must tell absent from empty asks
 * `has_header` or `has_query`. The reply builders only fill a `Response` and send nothing. An
 * error code comes from the translation key where it can, else from the status text. Nothing here
 * keeps state between calls; the destructor of `Request` is what touches the disk.
 */
#include "core/http.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>

#include "platform/file_names.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::core {

// As util::to_lower(a) < util::to_lower(b), compared in place: a header look-up makes no copies.
bool CaseLess::operator()(const std::string& a, const std::string& b) const {
  // Folds ASCII letters only, whatever the locale. The unsigned result sorts bytes from 0x80 up
  // after ASCII, on platforms with signed `char` too.
  const auto lower = [](char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = lower(a[i]), y = lower(b[i]);
    if (x != y) return x < y;
  }
  // With an equal common part the shorter name sorts first; names that differ only in case compare
  // equal, which makes them one key in `Headers`.
  return a.size() < b.size();
}

Request::~Request() {
  for (auto& f : files) {
    // An entry with an empty `temp_path` or no file system is left alone, so either one keeps the
    // file from being removed here.
    if (f.temp_path.empty() || !f.written_through) continue;
    const platform::WriteError err = platform::remove_file(*f.written_through, f.temp_path);
    // A spooled upload left behind is a temporary file of the checked writer's form, swept at the
    // next start; the request is answered already.
    if (err) log::warning("Upload not removed: " + err.describe());
  }
}

std::string Request::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}
bool Request::has_header(const std::string& name) const { return headers.count(name) > 0; }

std::string Request::query_arg(const std::string& name) const {
  auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}
bool Request::has_query(const std::string& name) const { return query.count(name) > 0; }

int64_t Request::query_int(const std::string& name, int64_t fallback) const {
  std::string text = util::trim(query_arg(name));
  // A plus sign is dropped only before a digit: "+5" reads as 5, while "+-5" goes to the parser
  // unchanged.
  if (text.size() > 1 && text[0] == '+' && std::isdigit(static_cast<unsigned char>(text[1]))) text.erase(0, 1);
  return util::parse_int(text).value_or(fallback);
}

bool Request::query_flag(const std::string& name) const {
  const std::string v = util::to_lower(query_arg(name));
  return v == "1" || v == "true" || v == "yes";
}

std::string Request::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

// Searches every Cookie header in turn and returns the first match. Cookie names are compared with
// case, unlike header names.
std::string Request::cookie(const std::string& name) const {
  auto range = headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    for (auto& part : util::split(it->second, ';')) {
      auto kv = util::trim(part);
      auto eq = kv.find('=');
      if (eq == std::string::npos) continue;
      if (kv.substr(0, eq) == name) {
        // Cut at the first "=", so "a=b=c" gives "b=c" for `a`. One enclosing pair of quotes is
        // dropped; a lone quote stays, hence the size check.
        std::string v = kv.substr(eq + 1);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
      }
    }
  }
  return {};
}

std::optional<Json> Request::json() const {
  auto ct = util::to_lower(header("Content-Type"));
  // Looser than `declares_json`: "text/json" is parsed here but does not count as declared JSON
  // there.
  if (ct.find("json") == std::string::npos) return std::nullopt;
  return util::try_parse_json(body);
}

bool Request::declares_json() const {
  std::string ct = util::to_lower(util::trim(header("Content-Type")));
  // Parameters go first, so that the suffix test sees the bare type: "application/problem+json;
  // charset=utf-8" becomes "application/problem+json" and passes.
  if (auto semi = ct.find(';'); semi != std::string::npos) ct = util::trim(ct.substr(0, semi));
  if (ct == "application/json") return true;
  return ct.rfind("application/", 0) == 0 && ct.size() > 5 && ct.compare(ct.size() - 5, 5, "+json") == 0;
}

// An absent, malformed or non-object body all give the same empty object; a caller that must tell
// them apart uses `json`.
Json Request::json_object() const {
  auto j = json();
  if (j && j->is_object()) return *j;
  return Json::object();
}

// The pointer leads into `files`: it is valid only while the request lives and that vector is
// unchanged. With a repeated field name the first file wins.
const UploadedFile* Request::file(const std::string& field) const {
  for (auto& f : files)
    if (f.field == field) return &f;
  return nullptr;
}

std::string Response::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

void Response::set_header(const std::string& name, const std::string& value) {
  // `Headers` is a multimap, so adding alone would leave the old value beside the new one. The
  // erase drops every entry of that name in any case.
  headers.erase(name);
  headers.emplace(name, value);
}

Response Response::json(const Json& value, int status) {
  Response r;
  r.status = status;
  r.body = util::py_dumps(value);
  r.set_header("Content-Type", "application/json");
  return r;
}

Response Response::html(std::string text, int status) {
  Response r;
  r.status = status;
  r.body = std::move(text);
  r.set_header("Content-Type", "text/html; charset=utf-8");
  return r;
}

Response Response::text(std::string text, std::string content_type, int status) {
  Response r;
  r.status = status;
  r.body = std::move(text);
  r.set_header("Content-Type", content_type);
  return r;
}

Response Response::redirect(const std::string& location, int status) {
  Response r;
  r.status = status;
  r.set_header("Location", location);
  r.set_header("Content-Type", "text/html; charset=utf-8");
  // Escaped because the location stands inside a quoted attribute here; the header above carries
  // it as given.
  r.body = "<!doctype html><title>Redirecting</title><a href=\"" + util::html_escape(location) + "\">Redirecting</a>";
  return r;
}

Response Response::send_file(const std::filesystem::path& path, std::string content_type) {
  Response r;
  // Only the path is recorded: the file is neither opened nor checked here, and `body` stays
  // empty.
  r.file = path;
  r.set_header("Content-Type", content_type.empty() ? guess_content_type(path) : content_type);
  return r;
}

Response Response::empty(int status) {
  Response r;
  r.status = status;
  return r;
}

std::string not_found_code(const std::string& key) {
  // The whole key must be lower-case letters, digits and underscores, so a sentence that happens
  // to begin with "err_" is not taken for a key. A bare prefix names nothing and gives "not_found"
  // too.
  for (std::string_view prefix : {std::string_view("err_"), std::string_view("error_")})
    if (key.starts_with(prefix) && key.size() > prefix.size() &&
        key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos)
      return key.substr(prefix.size());
  return "not_found";
}

std::string error_code_for(const std::string& key, int status) {
  // The field errors are matched before the general rule, which would otherwise turn
  // "err_field_required" into "field_required" instead of "missing".
  if (key == "err_invalid_field" || key.starts_with("err_field_must_be_")) return "invalid";
  if (key == "err_field_required") return "missing";
  if (key == "err_number_too_large" || key == "err_field_too_long" || key == "err_field_too_many") return "too_large";
  if (status == 404) return not_found_code(key);
  const std::string named = not_found_code(key);
  // "not_found" is also the answer for a plain text, so the key that truly spells it is let
  // through by name; other such results go on to the status text.
  if (named != "not_found" || key == "err_not_found") return named;
  std::string code;
  // Each run of other characters becomes one underscore, never a leading one: 405 gives "Method
  // Not Allowed", then "method_not_allowed".
  for (char c : status_text(status)) {
    if (c >= 'A' && c <= 'Z')
      code += static_cast<char>(c - 'A' + 'a');
    else if (c >= 'a' && c <= 'z')
      code += c;
    else if (!code.empty() && code.back() != '_')
      code += '_';
  }
  while (!code.empty() && code.back() == '_') code.pop_back();
  return code.empty() ? "error" : code;
}

std::string status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // A status without an entry above therefore gets the code "unknown" from `error_code_for` when
    // its key names nothing.
    default: return "Unknown";
  }
}

std::string url_decode(const std::string& s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Both digits are checked first, so `std::stoi` cannot throw; an incomplete or malformed
    // escape such as "100%" or "%zz" is copied as it stands. Decoding is done once: "%2541" gives
    // "%41". The result can hold any byte, zero included.
    if (c == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

// Every byte but letters, digits and those of `kept` as %XX.
std::string percent_encode(const std::string& s, std::string_view kept) {
  std::string out;
  char buf[4];
  // Unsigned, so that `std::isalnum` gets a valid argument and a byte prints as exactly two
  // digits: "é" in UTF-8 becomes "%C3%A9", and `buf` just holds one escape with its terminator.
  for (unsigned char c : s) {
    if (std::isalnum(c) || kept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

// Encodes "&", "=" and "+", so the result can serve as a query value. "%" is not kept here or in
// `encode_path`, so encoding twice changes the text again.
std::string url_encode(const std::string& s) { return percent_encode(s, "-_.~/"); }

std::string encode_path(const std::string& decoded_path) { return percent_encode(decoded_path, "/-._~!$&'()*+,;=:@"); }

std::string local_redirect_target(const std::string& target) {
  auto is_control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
  const size_t q = target.find_first_of("?#");
  // Checked in decoded form, so "/%2Fhost" is seen as "//host" and refused. Without a "?" or "#",
  // `q` is npos and the whole target is the path. The target itself is returned undecoded.
  const std::string path = url_decode(target.substr(0, q));
  if (path.empty() || path[0] != '/' || (path.size() > 1 && path[1] == '/')) return "/";
  for (unsigned char c : path)
    if (c == '\\' || is_control(c)) return "/";
  if (q != std::string::npos)
    for (unsigned char c : target.substr(q))
      if (c == ' ' || is_control(c)) return "/";
  return target;
}

std::multimap<std::string, std::string> parse_query(const std::string& qs) {
  std::multimap<std::string, std::string> out;
  // Split before decoding, so an encoded "%26" or "%3D" stays part of its name or value. Repeated
  // names are all kept: "a=1&a=2" gives two entries, and "a" alone gives an empty value.
  for (auto& part : util::split(qs, '&')) {
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string::npos) out.emplace(url_decode(part, true), "");
    else out.emplace(url_decode(part.substr(0, eq), true), url_decode(part.substr(eq + 1), true));
  }
  return out;
}

std::string guess_content_type(const std::filesystem::path& path) {
  // Judged by the last extension alone, in any case; the file is not read. A name without an
  // extension falls through to the generic binary type.
  auto ext = util::to_lower(path.extension().string());
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/vnd.microsoft.icon";
  if (ext == ".wav") return "audio/wav";
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".txt" || ext == ".log") return "text/plain; charset=utf-8";
  if (ext == ".csv") return "text/csv; charset=utf-8";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".ttf") return "font/ttf";
  if (ext == ".zip") return "application/zip";
  return "application/octet-stream";
}

}  // namespace tollmark::core
