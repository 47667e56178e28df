/*
 * Answers whether a development mode or usage reporting is on, and changes the usage consent. A
 * mode is on when its app flag or its environment variable says so. Consent is read from a
 * settings JSON: the caller's own, or the shared one inside the settings' read call.
 */
#include "web/modes.hpp"

#include <cstdlib>

#include "core/app.hpp"
#include "core/http.hpp"
#include "core/services.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace tollmark::web {

bool env_flag_on(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return false;
  // Trimmed and lower-cased first, so " TRUE " counts as on; an empty value or "on" counts as off,
  // like an unset variable.
  std::string s = util::to_lower(util::trim(v));
  return s == "1" || s == "true" || s == "yes";
}

bool is_autoprep_dev_mode(const core::App& app) { return app.autoprep_dev_mode || env_flag_on("AUTOPREP_DEV"); }

bool is_prepress_standalone_mode(const core::App& app) {
  return app.prepress_standalone_mode || env_flag_on("PREPRESS_STANDALONE");
}

bool usage_allowed(const Json& cfg) {
  return util::truthy(util::get_or(cfg, "usage_analytics")) && util::truthy(util::get_or(cfg, "onboarding_completed"));
}

bool usage_allowed(const core::App& app) {
  bool allowed = false;
  app.settings.read([&](const Json& cfg) { allowed = usage_allowed(cfg); });
  return allowed;
}

void set_usage_analytics(core::App& app, Json& cfg, bool enabled) {
  cfg["usage_analytics"] = enabled;
  if (enabled) {
    if (!util::truthy(util::get_or(cfg, "install_id"))) cfg["install_id"] = util::uuid4_text();
  } else {
    setup::usage_outbox_clear(app);
  }
}

std::optional<bool> body_bool(const Json& body, const std::string& key) {
  auto it = body.is_object() ? body.find(key) : body.end();
  // A body that is not an object counts as lacking the key and is no error.
  if (!body.is_object() || it == body.end()) return std::nullopt;
  // Nothing is converted: 1, "true" and null each give 400, with the key named in the details.
  if (!it->is_boolean()) throw core::HttpError(400, "err_invalid_boolean", "", Json{{"field", key}});
  return it->get<bool>();
}

}  // namespace tollmark::web
