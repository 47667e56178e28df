#include "core/settings_save.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/http.hpp"
#include "util/log.hpp"

namespace tollmark::core {

namespace {

// True when an error text of util::atomic_write says the disk (or the user's quota on it) is full.
bool disk_full_text(const std::string& error) {
  for (int err : {ENOSPC, EDQUOT})
    if (error.find(std::strerror(err)) != std::string::npos) return true;
  return false;
}

// The write's error without the folder it names (a reply never names a path of this PC).
std::string without_folder(std::string error, const std::filesystem::path& file) {
  const std::string folder = file.parent_path().string();
  if (folder.empty()) return error;
  for (const std::string& prefix : {folder + "/", folder}) {
    for (size_t at = error.find(prefix); at != std::string::npos; at = error.find(prefix, at))
      error.erase(at, prefix.size());
  }
  return error;
}

// Saves the settings; throws as change_and_save_settings says when the file was not written.
void save_settings_or_refuse(App& app) {
  const std::string err = app.settings.save();
  if (err.empty()) return;
  log::error("Settings: could not save the settings: " + err);
  if (disk_full_text(err)) throw web::HttpError(507, SETTINGS_DISK_FULL_KEY, "disk_full");
  throw web::HttpError(500, SETTINGS_NOT_SAVED_KEY, "settings_not_saved",
                       Json{{"detail", without_folder(err, app.settings.path())}});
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
