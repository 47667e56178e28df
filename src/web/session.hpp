#pragma once
// The browser session: a JSON object carried in a cookie, signed with HMAC-SHA-256 under the
// setting `secret_key` and written as base64url text. HttpOnly, SameSite=Lax, not Secure. A session
// made permanent lives 30 days; any other session lives until the browser closes.
//
// The session is read into Request::session before the access gate and written back after the
// handler when something set Request::session_modified.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::core {
struct Request;
struct Response;
}  // namespace tollmark::core

namespace tollmark::web {

constexpr const char* SESSION_COOKIE = "tm_session";
constexpr long PERMANENT_SESSION_LIFETIME = 2592000;  // 30 days, in seconds

// The signing key of this App: set by ensure_secret_key at the start; before that the setting
// `secret_key`, else a key made for this run only.
class SessionKey {
 public:
  explicit SessionKey(core::App& app) : app_(app) {}
  void set(std::string key);
  std::string get();

 private:
  core::App& app_;
  std::mutex mu_;
  std::string key_;
};

// Signed cookie text of `session`; a permanent one carries its expiry time (epoch seconds).
std::string sign_session(const std::string& key, const Json& session, std::optional<int64_t> expires);
// The session object of a cookie text, or nullopt when the signature, the form or the expiry fails.
std::optional<Json> open_session(const std::string& key, const std::string& cookie_value, int64_t now);

// Constant-time comparison of two texts (the length is not hidden).
bool same_secret(const std::string& a, const std::string& b);

void load_session(core::App& app, core::Request& req);
void save_session(core::App& app, const core::Request& req, core::Response& res);
// Marks the session permanent (and modified).
void make_session_permanent(core::Request& req);
bool session_flag(const core::Request& req, const char* key);

}  // namespace tollmark::web
