// POST and DELETE /api/art-folders: pinning and unpinning the folders that customers' artwork
// arrives in. The list (setting `art_folders`) is read, tested and replaced in one settings
// update, so two pins at the same moment cannot lose one another.
#include "jobs/art_folders/art_folder_pins.hpp"

#include <algorithm>

#include "core/app.hpp"
#include "core/settings_save.hpp"
#include "net/art_paths.hpp"
#include "rip/presets/stored_names.hpp"
#include "net/folder_probe.hpp"
#include "net/net_errors.hpp"
#include "net/net_paths.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "core/http.hpp"
#include "web/request_origin.hpp"
#include "core/i18n.hpp"
#include "web/request_text.hpp"

namespace tollmark::jobs {

namespace {

std::string body_path(const core::Request& req) {
  return util::trim(util::get_text(req.json_object(), "path"));
}

Json pins_of(const Json& doc) {
  auto it = doc.find("art_folders");
  return it != doc.end() && it->is_array() ? *it : Json::array();
}

core::Response pins_reply(core::App& app) {
  return core::Response::json({{"ok", true}, {"art_folders", app.settings.get("art_folders", Json::array())}});
}

core::Response add_art_folder(core::App& app, const core::Request& req) {
  const std::string raw = body_path(req);
  if (raw.empty()) throw core::HttpError(400, "err_art_folder_path_required");
  web::require_this_pc_for_setting(app, req, "art_folders");
  const std::string expanded = net::resolve_mapped_drive(net::expand_env_vars(raw));
  // Roots, relative texts and the program's own folder are refused before anything is probed.
  if (std::string key = rip::art_folder_refusal(app.files(), expanded, app.paths.base_dir); !key.empty())
    throw core::HttpError(400, key);
  const std::string folder = net::normalize_art_path(expanded);
  if (net::path_is_remote(folder)) {
    const net::ProbeState st = app.service<net::FolderProbe>()->probe_now(folder);
    if (st.reachable != true) {
      std::string target = net::unc_host(folder);
      if (target.empty()) target = folder;
      log::info("Pin refused: " + net::net_error_sentence(st.code, target));
      std::string text = core::fill(web::tr(app, &req, "lan_err_folder_unreachable"), Json{{"target", target}});
      throw core::HttpError(504, text, st.code, Json{{"code", st.code}, {"target", target}});
    }
  } else {
    if (!platform::is_folder(app.files(), platform::local_path(folder)))
      throw core::HttpError(400, "dash_folder_not_found");
  }
  const std::string key = util::to_lower(folder);
  const auto pinned = [&](const Json& doc) {
    for (const auto& p : pins_of(doc))
      if (p.is_string() && util::to_lower(net::normalize_art_path(p.get<std::string>())) == key) return true;
    return false;
  };
  bool added = false;
  bool already = false;
  app.settings.read([&](const Json& doc) { already = pinned(doc); });
  // A folder pinned already is no change, and nothing is written for it.
  if (!already) {
    core::change_and_save_settings(app, [&](Json& doc) {
      if (pinned(doc)) return;
      Json pins = pins_of(doc);
      pins.push_back(folder);
      doc["art_folders"] = pins;
      added = true;
    });
  }
  if (added) log::info("Art folder pinned: " + folder);
  return pins_reply(app);
}

core::Response remove_art_folder(core::App& app, const core::Request& req) {
  const std::string folder = net::normalize_art_path(body_path(req));
  web::require_this_pc_for_setting(app, req, "art_folders");
  core::change_and_save_settings(app, [&](Json& doc) {
    Json kept = Json::array();
    const Json pins = pins_of(doc);
    for (const auto& p : pins)
      if (!(p.is_string() && net::normalize_art_path(p.get<std::string>()) == folder)) kept.push_back(p);
    // A folder not pinned (unpinned meanwhile on another device) is not found: nothing is saved.
    if (kept.size() == pins.size()) throw core::HttpError(404, "err_art_folder_not_pinned", "art_folder_not_found");
    doc["art_folders"] = kept;
  });
  return pins_reply(app);
}

}  // namespace

void register_art_folder_pin_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["add_art_folder"] = [&app](core::Request& req) { return add_art_folder(app, req); };
  handlers["remove_art_folder"] = [&app](core::Request& req) { return remove_art_folder(app, req); };
}

}  // namespace tollmark::jobs
