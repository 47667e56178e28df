// The settings load's re-scan of the RIP's preset folders, on the document being loaded (the
// settings are not installed yet, so names are made in that document's language).
#include "core/app.hpp"
#include "core/services.hpp"
#include "isi/media_types.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "util/log.hpp"

namespace tollmark::rip {

Json rescan_presets_for_migration(core::App& app, const Json& cfg) {
  Json presets = util::get_or(cfg, "presets", Json::array());
  if (!presets.is_array()) presets = Json::array();
  const std::string root = util::get_text(cfg, "onyx_root");
  const std::string lang = util::get_text(cfg, "language");
  Translate t = [&app, lang](const std::string& key) { return app.i18n.t(key, lang); };
  try {
    return scan_onyx_presets(app.files(), root, presets, isi::media_type_names(cfg), t);
  } catch (const std::exception& e) {
    log::warning(std::string("Preset scan failed during settings load: ") + e.what());
    return presets;
  }
}

}  // namespace tollmark::rip
