#include "core/settings_save.hpp"

#include "core/write_refusal.hpp"

namespace tollmark::core {

namespace {

// Saves the settings; throws as change_and_save_settings says when the file was not written.
void save_settings_or_refuse(App& app) {
  const platform::WriteError err = app.settings.save();
  if (err) throw write_refusal(err, "Settings", SETTINGS_NOT_SAVED_KEY, "settings_not_saved", SETTINGS_DISK_FULL_KEY);
}

}  // namespace

void change_and_save_settings(App& app, const std::function<void(Json&)>& change) {
  // Settings::update puts the document back as it found it when the save throws.
  app.settings.update([&](Json& doc) {
    change(doc);
    save_settings_or_refuse(app);
  });
}

}  // namespace tollmark::core
