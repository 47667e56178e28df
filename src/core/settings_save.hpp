#pragma once
// Changing and saving the settings from a route, in one step: the change and its save run under one
// hold of the settings, so no other change comes between them; a save that fails is answered as
// failed (507 when the disk is full, else 500 with the write's error) and undoes that change alone.
#include <functional>

#include "core/app.hpp"

namespace tollmark::core {

// Translation keys of the answers to a settings save that failed.
constexpr const char* SETTINGS_DISK_FULL_KEY = "err_settings_disk_full";
constexpr const char* SETTINGS_NOT_SAVED_KEY = "err_settings_not_saved";

// Applies `change` to the document and saves it under one hold of the settings lock. When `change`
// throws, or the save fails, the document is left as `change` found it; a failed save throws
// web::HttpError 507 (disk full) or 500 (another write error, its errno text in the field `detail`,
// with no path of this PC in it).
void change_and_save_settings(App& app, const std::function<void(Json&)>& change);

}  // namespace tollmark::core
