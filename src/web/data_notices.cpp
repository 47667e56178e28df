/*
 * Builds a notice, appends it to the settings list and saves, in three steps that can be used
 * apart. append_data_notice works on a bare settings document, while add_data_notice adds the
 * locking, saving and logging around it.
 */
#include "web/data_notices.hpp"

#include "core/app.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tollmark::web {

Json data_notice(const std::string& kind, const std::string& file, const Json& extra) {
  Json n = Json::object();
  n["id"] = util::new_hex12();
  n["kind"] = kind;
  n["file"] = file;
  n["at"] = util::now_local();
  if (extra.is_object()) {
    // Copied last, so an extra {"file": "b"} wins over the `file` argument.
    for (auto it = extra.begin(); it != extra.end(); ++it) n[it.key()] = it.value();
  }
  return n;
}

void append_data_notice(Json& cfg, Json notice) {
  Json list = Json::array();
  if (auto it = cfg.find("data_notices"); it != cfg.end() && it->is_array()) list = *it;
  list.push_back(std::move(notice));
  cfg["data_notices"] = std::move(list);
}

void add_data_notice(core::App& app, const std::string& kind, const std::string& file, const Json& extra) {
  try {
    Json notice = data_notice(kind, file, extra);
    // Held over both update and save, so no other holder of this mutex can change the settings in
    // between.
    std::lock_guard lk(app.settings.mutex());
    app.settings.update([&](Json& cfg) { append_data_notice(cfg, std::move(notice)); });
    const platform::WriteError err = app.settings.save();
    if (err) log::error("Could not save the data notice: " + err.describe());
  } catch (const std::exception& e) {
    log::error(std::string("Could not save the data notice: ") + e.what());
  }
}

}  // namespace tollmark::web
