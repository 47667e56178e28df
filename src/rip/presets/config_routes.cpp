#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <tuple>

#include "core/app.hpp"
#include "core/settings_save.hpp"
#include "core/write_refusal.hpp"
#include "isi/ink_profiles.hpp"
#include "isi/media_types.hpp"
#include "isi/profiles.hpp"
#include "net/folder_trust.hpp"
#include "net/net_paths.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "rip/presets/preset_names.hpp"
#include "rip/presets/preset_records.hpp"
#include "rip/presets/preset_routes.hpp"
#include "rip/presets/preset_watcher.hpp"
#include "rip/presets/rip_contract.hpp"
#include "rip/presets/stored_names.hpp"
#include "rip/presets/route_support.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "web/request_origin.hpp"

namespace tollmark::rip {
namespace fs = std::filesystem;

namespace {

// What a caller may store through the dashboard's selection and the parts' order (the names of
// the order are held to the parts' name rule when saved).
constexpr size_t PRESET_ID_MAX_BYTES = 64;  // one chosen preset's id (made 12 long)

Json res_options() {
  Json out = Json::array();
  for (const auto& r : isi::RESOLUTIONS) out.push_back(Json{{"key", r.key}, {"label", r.label}});
  return out;
}

// Each part's printer folder, as the Parts section lists it.
Json printer_folders_of(const Json& doc) {
  Json out = Json::object();
  const Json folders = util::get_or(doc, "media_printer_folders", Json::object());
  if (folders.is_object())
    for (const auto& [part, folder] : folders.items())
      if (folder.is_string() && !folder.get<std::string>().empty()) out[part] = folder;
  return out;
}

// The configuration reply, kept while the settings stay as they were when it was built: it depends
// on nothing else but the standalone mode.
struct ConfigReply {
  explicit ConfigReply(core::App&) {}
  util::Mutex mu;
  std::optional<std::tuple<uint64_t, bool, std::string>> kept TM_GUARDED_BY(mu);  // revision, mode, body
};

std::string build_config_reply(core::App& app) {
  Json reply;
  app.settings.update([&](Json& doc) {
    normalize_preset_records(doc);
    Json presets = Json::array();
    Json names = util::get_or(doc, "profile_names", Json::object());
    for (const auto& rec : util::get_or(doc, "presets", Json::array())) {
      Json copy = rec;
      if (!copy.is_object()) continue;
      copy["code"] = isi::preset_code(rec, doc);
      std::string pk = isi::value_text(util::get_or(rec, "profile_key"));
      Json pn = pk.empty() ? Json() : util::get_or(names, pk);
      copy["profile_name"] = pn.is_null() ? Json("") : pn;
      // A preset without a resolution the printer knows takes no PDF until one is set: the pages
      // show it as such, not as ready.
      if (!is_resolution_key(isi::value_text(util::get_or(rec, "resolution")))) copy["no_resolution"] = true;
      // A folder that names a resolution the printer model does not know is said so on the page.
      if (isi::value_text(util::get_or(rec, "resolution")).empty())
        if (std::string res = unknown_resolution_in_name(isi::value_text(util::get_or(rec, "raw_name"))); !res.empty())
          copy["unknown_resolution"] = res;
      presets.push_back(std::move(copy));
    }
    auto media = isi::media_type_names(doc);
    std::string machine = isi::value_text(util::get_or(doc, "machine"));
    Json inks = Json::array();
    for (const auto& [key, label] : isi::machine_profile(app.settings).display)
      inks.push_back(Json{{"key", key}, {"label", label}});
    Json stored_tabs = util::get_or(doc, "tab_order", Json::array());
    reply = Json{
        {"res_options", res_options()},
        {"presets", std::move(presets)},
        {"selected_presets", util::get_or(doc, "selected_presets")},
        {"multi_mode", util::get_or(doc, "multi_mode")},
        {"onyx_root", isi::value_text(util::get_or(doc, "onyx_root"))},
        {"tab_order", stored_tabs.is_null() ? Json::array() : stored_tabs},
        {"prepress_standalone", app.prepress_standalone_mode.load()},
        {"media_types", Json(std::vector<std::string>(media.begin(), media.end()))},
        {"printer_folders", printer_folders_of(doc)},
        {"machine", machine.empty() ? std::string("zond") : machine},
        {"presets_apply_to_all", util::truthy(util::get_or(doc, "presets_apply_to_all"))},
        {"ink_channels", std::move(inks)},
        {"shipped_profiles", isi::shipped_profiles_json()},
        {"profiles_in_use", isi::profiles_in_use(doc)},
    };
  });
  return util::py_dumps(reply);
}

core::Response get_config(core::App& app) {
  auto kept = app.service<ConfigReply>();
  const uint64_t revision = app.settings.revision();
  const bool standalone = app.prepress_standalone_mode.load();
  {
    util::MutexLock lk(kept->mu);
    if (kept->kept && std::get<0>(*kept->kept) == revision && std::get<1>(*kept->kept) == standalone)
      return core::Response::text(std::get<2>(*kept->kept), "application/json");
  }
  std::string body = build_config_reply(app);
  // Kept only when no change came while it was built (the reading's own normalising included: the
  // next reply is built from the settings it published).
  if (app.settings.revision() == revision) {
    util::MutexLock lk(kept->mu);
    kept->kept.emplace(revision, standalone, body);
  }
  return core::Response::text(std::move(body), "application/json");
}

core::Response set_config(core::App& app, const core::Request& req) {
  Json body = required_json_object(req, false);
  // Checked before anything is kept: a list of preset ids and a switch, nothing else.
  if (body.contains("selected_presets"))
    check_text_list(body["selected_presets"], "selected_presets", PRESET_LIST_MAX, PRESET_ID_MAX_BYTES, "err_invalid_field");
  if (body.contains("multi_mode") && !body["multi_mode"].is_boolean())
    throw core::HttpError(400, "err_invalid_field", "invalid", Json{{"field", "multi_mode"}});
  core::change_and_save_settings(app, [&](Json& doc) {
    if (body.contains("selected_presets")) doc["selected_presets"] = body["selected_presets"];
    if (body.contains("multi_mode")) doc["multi_mode"] = body["multi_mode"];
  });
  return core::Response::json(Json{{"ok", true}});
}

core::Response set_tab_order(core::App& app, const core::Request& req) {
  Json body = required_json_object(req, true);
  // A request without the order is refused, not taken for an empty one (that would clear it).
  if (!body.contains("order")) throw core::HttpError(400, "err_order_must_be_list", "missing", Json{{"field", "order"}});
  const Json order = body["order"];
  check_text_list(order, "order", PRESET_LIST_MAX, SIZE_MAX, "err_order_must_be_list");
  core::change_and_save_settings(app, [&](Json& doc) {
    doc["tab_order"] = order;
  });
  return core::Response::json(Json{{"ok", true}});
}

core::Response delete_tab(core::App& app, const core::Request& req) {
  Json body = required_json_object(req, true);
  std::string name = util::trim(text_field(body, "category"));
  if (name.empty()) throw core::HttpError(400, "err_category_required");
  core::change_and_save_settings(app, [&](Json& doc) {
    // Looked at inside the change: a part another device removed meanwhile is not there to remove.
    if (!isi::media_type_names(doc).count(name)) throw core::HttpError(404, "err_part_not_found", "part_not_found", Json{{"name", name}});
    if (doc.contains("presets") && doc["presets"].is_array()) {
      for (auto& rec : doc["presets"]) {
        if (!rec.is_object()) continue;
        auto a = isi::preset_assignments(rec);
        a.erase(std::remove(a.begin(), a.end(), name), a.end());
        isi::set_preset_assignments(rec, a);
      }
    }
    Json tabs = Json::array();
    for (const auto& v : util::get_or(doc, "tab_order", Json::array()))
      if (v != Json(name)) tabs.push_back(v);
    doc["tab_order"] = std::move(tabs);
    for (const char* key : {"media_printer_folders", "media_rotations", "media_colors"})
      if (doc.contains(key) && doc[key].is_object()) doc[key].erase(name);
    Json pinned = Json::array();
    Json old_pinned = util::get_or(doc, "pinned_parts", Json::array());
    if (old_pinned.is_array())
      for (const auto& v : old_pinned)
        if (v != Json(name)) pinned.push_back(v);
    doc["pinned_parts"] = std::move(pinned);
  });
  return core::Response::json(Json{{"ok", true}});
}

core::Response scan_folder(core::App& app, const core::Request& req) {
  Json body = required_json_object(req, true);
  std::string path = util::trim(text_field(body, "path"));
  if (path.empty()) throw core::HttpError(400, "err_no_path_provided");
  web::require_this_pc_for_setting(app, req, "onyx_root");
  // The folder is judged by the rule before it is walked: a folder the settings would refuse (a root,
  // the program's own or one above it) is never scanned, whatever lies below it.
  {
    const Json before = app.settings.snapshot();
    Json after = before;
    after["onyx_root"] = path;
    check_stored_names_and_folders(app.files(), app.paths.base_dir, before, after);
  }
  if (!platform::is_folder(app.files(), platform::local_path(path)))
    throw core::HttpError(400, "dash_folder_not_found", "", Json{{"path", path}});
  std::string old_root = app.settings.get_text("onyx_root");
  // The root is stored only once its scan succeeded, so a failed scan changes nothing; the records
  // it made and the root are one change, undone together when the save fails.
  PresetScan scan = scan_presets(app, path);
  Json reply;
  core::change_and_save_settings(app, [&](Json& doc) {
    apply_preset_scan(app, doc, std::move(scan));
    doc["onyx_root"] = path;
    normalize_preset_records(doc);
    isi::prune_tab_order(doc);
    Json presets = util::get_or(doc, "presets", Json::array());
    reply = Json{{"presets", presets}, {"onyx_root", path}, {"count", presets.size()}};
  });
  if (old_root != path) restart_preset_watcher(app);
  return core::Response::json(reply);
}

// A part's printer folder passes the trust rule of folders that routes write into and exists; a
// missing one is made when the caller asked for it, else refused with code folder_missing so the
// page can offer to make it. Only the last step is made, in a folder that exists and passes the rule
// itself, and never on a network share (a share's folders are made on the share).
void check_printer_folder(core::App& app, const std::string& folder, bool create) {
  if (std::string key = printer_folder_refusal(app.files(), folder, app.paths.base_dir); !key.empty())
    throw core::HttpError(400, key, "folder_refused");
  const fs::path local = platform::local_path(folder);
  platform::FileStatus st;
  if (!app.files().status(local, st)) {
    if (st.kind == platform::FileKind::folder) return;
    throw core::HttpError(400, "err_printer_folder_not_folder", "folder_refused", Json{{"path", folder}});
  }
  if (!create) throw core::HttpError(400, "err_printer_folder_missing", "folder_missing", Json{{"path", folder}});
  if (net::path_is_remote(net::normalize_folder_path(folder)))
    throw core::HttpError(400, "err_printer_folder_share_not_made", "folder_not_made", Json{{"path", folder}});
  fs::path last = local.lexically_normal();
  if (!last.has_filename()) last = last.parent_path();  // a trailing separator still names the last folder
  const fs::path parent = last.parent_path();
  if (!platform::is_folder(app.files(), parent) || !printer_folder_refusal(app.files(), parent.string(), app.paths.base_dir).empty())
    throw core::HttpError(400, "err_printer_folder_parent_missing", "folder_not_made", Json{{"path", folder}});
  // The disk's refusal is told as a write's (a full disk 507); a name taken meanwhile is looked at.
  if (const auto made = platform::make_new_folder(app.files(), last); made && made.code != std::errc::file_exists) {
    core::HttpError refusal = core::write_refusal(made, ("Printer folder " + folder).c_str(), "err_printer_folder_not_made", "folder_not_made");
    refusal.extra["path"] = folder;
    throw refusal;
  }
  const std::error_code look = app.files().status(local, st);
  if (look || st.kind != platform::FileKind::folder) {
    log::warning("Printer folder " + folder + " could not be made: " + (look ? look.message() : "another file took its name"));
    throw core::HttpError(400, "err_printer_folder_not_made", "folder_not_made", Json{{"path", folder}});
  }
  log::info("Printer folder made: " + folder);
}

core::Response create_media(core::App& app, const core::Request& req) {
  Json body = required_json_object(req, true);
  std::string name = util::trim(text_field(body, "name"));
  std::string folder = util::trim(text_field(body, "isi_folder"));
  Json rotation = util::get_or(body, "rotation", 0);
  if (std::string key = isi::part_name_refusal(name); !key.empty())
    throw core::HttpError(400, key, "", Json{{"max", isi::PART_NAME_MAX}});
  if (folder.empty()) throw core::HttpError(400, "err_parts_folder_required");
  web::require_this_pc_for_setting(app, req, "media_printer_folders");
  // Kept as the folder it names ("D:\Printers\Old\..\Mugs" is D:\Printers\Mugs), and
  // checked as such.
  folder = net::normalize_folder_path(folder);
  // A name taken by another folder is refused before the folder is looked at (or made); the check
  // is repeated under the settings lock, where it decides.
  const auto stored_name = [&](const Json& doc) {
    Json folders = util::get_or(doc, "media_printer_folders", Json::object());
    if (!folders.is_object()) return name;
    std::string lower = util::unicode_lower(name);
    for (auto it = folders.begin(); it != folders.end(); ++it) {
      if (util::unicode_lower(it.key()) != lower) continue;
      std::string existing = isi::value_text(it.value());
      if (!existing.empty() && !isi::same_folder_path(it.value(), Json(folder))) {
        std::string msg = core::fill(translate(app, "err_media_name_in_use", &req), Json{{"name", it.key()}});
        throw core::HttpError(409, msg, "name_in_use");
      }
      return it.key();
    }
    return name;
  };
  app.settings.read([&](const Json& doc) { stored_name(doc); });
  check_printer_folder(app, folder, util::truthy(util::get_or(body, "create_folder", false)));
  Json reply;
  core::change_and_save_settings(app, [&](Json& doc) {
    name = stored_name(doc);
    Json folders = util::get_or(doc, "media_printer_folders", Json::object());
    if (!folders.is_object()) folders = Json::object();
    Json rotations = util::get_or(doc, "media_rotations", Json::object());
    if (!rotations.is_object()) rotations = Json::object();
    rotations[name] = rotation;
    doc["media_rotations"] = std::move(rotations);
    folders[name] = folder;
    doc["media_printer_folders"] = std::move(folders);
    Json tabs = util::get_or(doc, "tab_order", Json::array());
    if (!tabs.is_array()) tabs = Json::array();
    if (std::find(tabs.begin(), tabs.end(), Json(name)) == tabs.end()) tabs.push_back(name);
    doc["tab_order"] = std::move(tabs);
    Json pinned = util::get_or(doc, "pinned_parts", Json::array());
    if (!pinned.is_array()) pinned = Json::array();
    if (std::find(pinned.begin(), pinned.end(), Json(name)) == pinned.end()) {
      pinned.push_back(name);
      doc["pinned_parts"] = std::move(pinned);
    }
    isi::prune_tab_order(doc);
    size_t count = doc.contains("presets") && doc["presets"].is_array() ? doc["presets"].size() : 0;
    reply = Json{{"ok", true},
                 {"created", Json::array({Json{{"name", name}}})},
                 {"errors", Json::array()},
                 {"preset_count", count}};
  });
  return core::Response::json(reply);
}

}  // namespace

void register_config_routes(core::App& app, core::HandlerMap& h) {
  h["get_config"] = [&app](core::Request&) { return get_config(app); };
  h["set_config"] = [&app](core::Request& r) { return set_config(app, r); };
  h["set_tab_order"] = [&app](core::Request& r) { return set_tab_order(app, r); };
  h["delete_tab"] = [&app](core::Request& r) { return delete_tab(app, r); };
  h["scan_folder"] = [&app](core::Request& r) { return scan_folder(app, r); };
  h["create_media"] = [&app](core::Request& r) { return create_media(app, r); };
}

}  // namespace tollmark::rip
