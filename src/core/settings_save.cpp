#include "core/settings_save.hpp"

#include "core/write_refusal.hpp"

namespace tollmark::core {

void save_settings_or_refuse(App& app) {
  const platform::WriteError err = app.settings.save();
  if (err) throw write_refusal(err, "Settings", SETTINGS_NOT_SAVED_KEY, "settings_not_saved", SETTINGS_DISK_FULL_KEY);
}

void save_settings_or_restore(App& app, const Json& before) {
  try {
    save_settings_or_refuse(app);
  } catch (...) {
    app.settings.replace(before);
    throw;
  }
}

void change_and_save_settings(App& app, const std::function<void(Json&)>& change) {
  app.settings.update([&](Json& doc) {
    change(doc);
    save_settings_or_refuse(app);
  });
}

}  // namespace tollmark::core
