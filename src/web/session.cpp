/*
 * Turns a session object into signed cookie text and back. load_session fills the request through
 * open_session, handlers change the session in place, and save_session signs it again through
 * sign_session, but only when it was marked modified. Both directions take their key from the one
 * SessionKey service, so a cookie opens only while that key stays the same.
 */
#include "web/session.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/app.hpp"
#include "core/http.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/time.hpp"

namespace tollmark::web {
namespace {

constexpr const char* PERMANENT_KEY = "_permanent";

// Returns the raw digest bytes, not hex; callers encode them for the cookie.
std::string hmac_sha256(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

void SessionKey::set(std::string key) {
  std::lock_guard lk(mu_);
  key_ = std::move(key);
}

// The first key found is kept in key_. Without that, a random key would differ on each call and no
// cookie would open again.
std::string SessionKey::get() {
  std::lock_guard lk(mu_);
  if (key_.empty()) key_ = app_.settings.get_text("secret_key");
  if (key_.empty()) key_ = util::random_hex(32);
  return key_;
}

// The sizes must be compared first, since CRYPTO_memcmp reads a.size() bytes from both.
bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The signature covers the encoded payload, so checking it needs no second serialization that
// might order the JSON differently. Base64url has no dot, so the first dot ends the payload.
std::string sign_session(const std::string& key, const Json& session, std::optional<int64_t> expires) {
  Json wrapper{{"s", session}};
  if (expires) wrapper["e"] = *expires;
  std::string payload = util::base64url_encode(wrapper.dump());
  return payload + "." + util::base64url_encode(hmac_sha256(key, payload));
}

std::optional<Json> open_session(const std::string& key, const std::string& cookie_value, int64_t now) {
  auto dot = cookie_value.find('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string payload = cookie_value.substr(0, dot);
  // Checked before anything is decoded, so only text signed with this key reaches the JSON parser.
  if (!same_secret(cookie_value.substr(dot + 1), util::base64url_encode(hmac_sha256(key, payload))))
    return std::nullopt;
  auto text = util::base64_decode(payload);
  if (!text) return std::nullopt;
  try {
    Json wrapper = util::parse_json(*text);
    if (!wrapper.is_object() || !wrapper.contains("s") || !wrapper["s"].is_object()) return std::nullopt;
    // An expiry of 1000 still opens at 1000 and fails at 1001; without "e" there is no time check.
    if (wrapper.contains("e") && (!wrapper["e"].is_number() || wrapper["e"].get<int64_t>() < now)) return std::nullopt;
    return wrapper["s"];
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void load_session(core::App& app, core::Request& req) {
  req.session = Json::object();
  req.session_modified = false;
  std::string value = req.cookie(SESSION_COOKIE);
  if (value.empty()) return;
  if (auto s = open_session(app.service<SessionKey>()->get(), value, static_cast<int64_t>(util::now_epoch()))) req.session = *s;
}

void save_session(core::App& app, const core::Request& req, core::Response& res) {
  if (!req.session_modified) return;
  core::Cookie c;
  c.name = SESSION_COOKIE;
  c.http_only = true;
  c.same_site = "Lax";
  c.secure = false;
  std::optional<int64_t> expires;
  auto it = req.session.find(PERMANENT_KEY);
  if (it != req.session.end() && it->is_boolean() && it->get<bool>()) {
    c.max_age = PERMANENT_SESSION_LIFETIME;
    // The expiry is signed too, so the server refuses an old cookie even if a client ignores
    // max_age.
    expires = static_cast<int64_t>(util::now_epoch()) + PERMANENT_SESSION_LIFETIME;
  }
  c.value = sign_session(app.service<SessionKey>()->get(), req.session, expires);
  res.set_cookie(std::move(c));
}

void make_session_permanent(core::Request& req) {
  req.session[PERMANENT_KEY] = true;
  req.session_modified = true;
}

bool session_flag(const core::Request& req, const char* key) {
  auto it = req.session.find(key);
  return it != req.session.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace tollmark::web
