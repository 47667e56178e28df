// The key that signs the session cookie: made once (32 random bytes as 64 hex digits) and kept in
// the settings, so sessions survive a restart.
#include <stdexcept>

#include "core/app.hpp"
#include "core/services.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "web/session.hpp"

namespace tollmark::web {

void ensure_secret_key(core::App& app) {
  std::string key = app.settings.get_text("secret_key");
  if (key.empty()) {
    key = util::random_hex(32);
    app.settings.set("secret_key", key);
    const platform::WriteError err = app.settings.save();
    if (err) throw std::runtime_error("Could not save the settings: " + err.describe());
    log::info("Generated a new secret key for browser sessions");
  }
  app.service<SessionKey>()->set(key);
}

}  // namespace tollmark::web
