// A part's printer folder from the settings.
#include "parts/part_printer_folder.hpp"

#include "core/app.hpp"
#include "util/text.hpp"

namespace tollmark::jobs {

std::string isi_printer_folder_for_category(core::App& app, const std::string& category) {
  if (category.empty()) return "";
  Json folders = app.settings.get("media_printer_folders", Json::object());
  return util::get_text(folders, category);
}

std::string isi_printer_folder_for_job(core::App& app, const Json& job) {
  return isi_printer_folder_for_category(app, util::get_text(job, "category"));
}

std::string no_part_folder_message(core::App& app, const std::string& part) {
  if (part.empty()) return app.i18n.t("err_no_printer_folder_for_media");
  return util::replace_all(app.i18n.t("err_part_no_printer_folder"), "{part}", part);
}

}  // namespace tollmark::jobs
