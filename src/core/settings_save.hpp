#pragma once
// Saving the settings from a route: a save that fails is answered as failed (507 when the disk is
// full, else 500 with the write's error) and the change it was to keep is undone.
#include <functional>

#include "core/app.hpp"

namespace tollmark::core {

// Translation keys of the answers to a settings save that failed.
constexpr const char* SETTINGS_DISK_FULL_KEY = "err_settings_disk_full";
constexpr const char* SETTINGS_NOT_SAVED_KEY = "err_settings_not_saved";

// Saves the settings; throws web::HttpError 507 (disk full) or 500 (another write error, its errno
// text in the field `detail`, with no path of this PC in it) when the file was not written. Called inside
// settings.update(), the failure also puts the document back as it was.
void save_settings_or_refuse(App& app);

// For a change made in several steps: saves, and when the save fails puts `before` (the document
// as the change found it) back and throws as save_settings_or_refuse() does.
void save_settings_or_restore(App& app, const Json& before);

// Applies `change` and saves it under one hold of the settings: when the save fails, the document
// is left as it was before and web::HttpError is thrown as save_settings_or_refuse() does.
void change_and_save_settings(App& app, const std::function<void(Json&)>& change);

}  // namespace tollmark::core
