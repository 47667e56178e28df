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
    // A settings file kept unread since the start takes no save: the key serves this run only.
    if (err && !app.settings.saves_blocked(app.settings.path())) throw std::runtime_error("Could not save the settings: " + err.describe());
    if (err) log::warning("The new secret key for browser sessions lasts this run only: the settings file is not saved");
    else log::info("Generated a new secret key for browser sessions");
  }
  app.service<SessionKey>()->set(key);
}

}  // namespace tollmark::web
