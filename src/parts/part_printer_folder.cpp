// A part's printer folder from the settings.
#include "parts/part_printer_folder.hpp"

#include "core/app.hpp"
#include "util/text.hpp"
#include "web/request_text.hpp"

namespace tollmark::parts {

std::string isi_printer_folder_for_category(core::App& app, const std::string& category) {
  if (category.empty()) return "";
  // With the setting absent the default is an empty object, so the lookup below finds no entry and
  // gives "".
  Json folders = app.settings.get("media_printer_folders", Json::object());
  return util::get_text(folders, category);
}

std::string isi_printer_folder_for_job(core::App& app, const Json& job) {
  return isi_printer_folder_for_category(app, util::get_text(job, "category"));
}

std::string no_part_folder_message(core::App& app, const std::string& part, const core::Request* req) {
  if (part.empty()) return web::tr(app, req, "err_no_printer_folder_for_media");
  // The part is filled in after translation, so its name appears exactly as given; a text without
  // {part} comes back unchanged.
  return util::replace_all(web::tr(app, req, "err_part_no_printer_folder"), "{part}", part);
}

}  // namespace tollmark::parts
