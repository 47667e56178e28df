#include "core/settings_save.hpp"

#include "core/http.hpp"
#include "core/write_refusal.hpp"
#include "util/log.hpp"

namespace tollmark::core {

namespace {

// Saves the settings; throws as change_and_save_settings says when the file was not written.
void save_settings_or_refuse(App& app) {
  const platform::WriteError err = app.settings.save();
  if (err) throw write_refusal(err, "Settings", SETTINGS_NOT_SAVED_KEY, "settings_not_saved", SETTINGS_DISK_FULL_KEY);
}

}  // namespace

void SettingsRules::add(Rule rule) {
  util::MutexLock lk(mu_);
  rules_.push_back(std::move(rule));
}

bool SettingsRules::empty() const {
  util::MutexLock lk(mu_);
  return rules_.empty();
}

void SettingsRules::check(const Json& before, const Json& after) const {
  std::vector<Rule> rules;
  {
    util::MutexLock lk(mu_);
    rules = rules_;
  }
  for (const auto& rule : rules) rule(before, after);
}

void change_and_save_settings(App& app, const std::function<void(Json&)>& change) {
  // Settings::update puts the document back as it found it when the change, a rule or the save
  // throws; the save writes nothing a rule refuses.
  app.settings.update([&](Json& doc) {
    change(doc);
    save_settings_or_refuse(app);
  });
}

bool change_settings_checked(App& app, const std::string& what, const std::function<void(Json&)>& change) {
  try {
    app.settings.update(change);
  } catch (const core::HttpError& refused) {
    const std::string key = refused.extra.is_object() ? refused.extra.value("key", "") : "";
    log::warning("Settings: " + what + " not stored: " + refused.key + (key.empty() ? "" : " (" + key + ")"));
    return false;
  }
  return true;
}

}  // namespace tollmark::core
