/*
 * Request handlers that add, assign, change and hide the records of the setting `presets`. Each
 * one edits the document inside the callback of change_and_save_settings, finds its record there
 * by id, and refuses bad input by throwing an HttpError. Replies that show a record's data are
 * copied inside the callback, while the document is at hand. A pointer or reference to a record is
 * good only until isi::remember_in_use runs, as that may move the list; the record is then looked
 * up again by id.
 */
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/app.hpp"
#include "core/settings_save.hpp"
#include "isi/media_types.hpp"
#include "isi/profiles.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/presets/preset_routes.hpp"
#include "rip/presets/rip_contract.hpp"
#include "rip/presets/route_support.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "web/request_origin.hpp"

namespace tollmark::rip {

namespace {

// Compared with utf8_length, so five accented letters pass although they take ten bytes.
constexpr size_t CODE_MAX_CHARS = 5;  // short codes of presets and profiles

// Returns a pointer into the document's own array, or null when there is no such record. Entries
// that are not objects or have no text id are skipped, and the first match wins. The pointer must
// not be kept across anything that grows or replaces the list.
Json* find_preset(Json& doc, const std::string& id) {
  if (!doc.contains("presets") || !doc["presets"].is_array()) return nullptr;
  for (auto& rec : doc["presets"])
    if (rec.is_object() && rec.contains("id") && rec["id"].is_string() && rec["id"].get<std::string>() == id)
      return &rec;
  return nullptr;
}

// The parts a request gives a preset: a list of at most PRESET_LIST_MAX, or one name (the names
// are held to the parts' rule when saved).
void check_part_list(const Json& parts, const char* field) {
  // A value that is not a list passes here; the callers deal with a single name themselves.
  if (parts.is_array() && parts.size() > PRESET_LIST_MAX) refuse_too_long(field, PRESET_LIST_MAX);
}

// An absent `presets`, or one of another type, becomes an empty list, so the caller can append at
// once.
Json& presets_list(Json& doc) {
  if (!doc.contains("presets") || !doc["presets"].is_array()) doc["presets"] = Json::array();
  return doc["presets"];
}

// The whole record is built and checked before the settings are touched, so a refused request adds
// nothing.
core::Response add_preset(core::App& app, const core::Request& req) {
  Json body = required_json_object(req, false);
  Json rec = Json::object();
  rec["id"] = util::new_id12();
  rec["name"] = util::trim(bounded_text(body, "name", PRESET_TEXT_MAX_BYTES));
  rec["category"] = util::trim(text_field(body, "category"));  // held to the parts' name rule when saved
  rec["assigned_categories"] = util::get_or(body, "assigned_categories", Json::array());
  check_part_list(rec["assigned_categories"], "assigned_categories");
  rec["resolution"] = bounded_text(body, "resolution", PRESET_TEXT_MAX_BYTES);
  rec["folder"] = util::trim(bounded_text(body, "folder", PRESET_FOLDER_MAX_BYTES));
  // Only a preset with a folder has to meet this condition; one without a folder can be added
  // without it.
  if (!rec["folder"].get<std::string>().empty()) web::require_this_pc_for_setting(app, req, "presets");
  const std::string auto_name = bounded_text(body, "auto_name", PRESET_TEXT_MAX_BYTES);
  // The fallback to auto_name depends on the key being absent, not on its text being empty.
  rec["raw_name"] = body.contains("raw_name") ? bounded_text(body, "raw_name", PRESET_TEXT_MAX_BYTES) : auto_name;
  rec["auto_name"] = auto_name;
  rec["source"] = bounded_text(body, "source", PRESET_TEXT_MAX_BYTES, "Manual");
  rec["hidden"] = util::truthy(util::get_or(body, "hidden", false));
  // A hot folder that is not there is listed as missing from the start, as a scan lists one that went.
  {
    const std::string folder = rec["folder"].get<std::string>();
    // A preset without a folder is never marked missing.
    rec["missing"] = !folder.empty() && !platform::is_folder(app.files(), platform::local_path(folder));
  }
  // A given assigned_categories wins over category. A single value such as "Canvas" is wrapped to
  // ["Canvas"]; when nothing usable is given, the category becomes the only assignment.
  if (util::truthy(rec["assigned_categories"])) {
    Json list = rec["assigned_categories"].is_array() ? rec["assigned_categories"]
                                                      : Json::array({isi::value_text(rec["assigned_categories"])});
    isi::set_preset_assignments(rec, list);
  } else {
    isi::set_preset_assignments(rec, Json::array({rec["category"]}));
  }
  // The name was trimmed above, so one made of blanks is refused too.
  if (rec["name"].get<std::string>().empty()) throw core::HttpError(400, "err_name_is_required");
  std::string res = rec["resolution"].get<std::string>();
  // Empty text is allowed and means that no resolution is set yet.
  if (!res.empty() && !is_resolution_key(res)) throw core::HttpError(400, "err_invalid_resolution");
  Json reply;
  core::change_and_save_settings(app, [&](Json& doc) {
    Json& presets = presets_list(doc);
    presets.push_back(rec);
    Json& stored = presets.back();
    // A preset assigned nowhere leaves the in-use data alone. `stored` must not be used after this
    // call.
    if (!isi::preset_assignments(stored).empty()) isi::remember_in_use(doc, isi::profile_group_key(stored));
    // The list may have moved the record when remember_in_use wrote the document.
    reply = *find_preset(doc, rec["id"].get<std::string>());
  });
  return core::Response::json(reply);
}

// Adds media tabs to a preset and keeps those it has. With ["A"] stored and [" B ", "A", "B", ""]
// sent, the list becomes ["A", "B"] and `added` is ["B"].
core::Response assign_preset_multi(core::App& app, const core::Request& req) {
  Json body = required_json_object(req, true);
  Json tabs = util::get_or(body, "tabs", Json::array());
  // An absent key was replaced by an empty list above, so it is reported as "missing", as an empty
  // list is; a value of another type is "invalid".
  if (!tabs.is_array() || tabs.empty())
    throw core::HttpError(400, "err_tabs_list_required", tabs.is_array() ? "missing" : "invalid",
                          Json{{"field", "tabs"}});
  if (tabs.size() > PRESET_LIST_MAX) refuse_too_long("tabs", PRESET_LIST_MAX);
  const std::string id = req.param("preset_id");
  Json reply;
  core::change_and_save_settings(app, [&](Json& doc) {
    Json* rec = find_preset(doc, id);
    if (!rec) throw core::HttpError(404, "err_preset_not_found");
    auto list = isi::preset_assignments(*rec);
    std::vector<std::string> added;
    for (const auto& t : tabs) {
      std::string name = util::trim(isi::value_text(t));
      // The search covers names appended earlier in this loop, so a name sent twice is added once.
      // Letter case counts.
      if (name.empty() || std::find(list.begin(), list.end(), name) != list.end()) continue;
      list.push_back(name);
      added.push_back(name);
    }
    isi::set_preset_assignments(*rec, list);
    if (!isi::preset_assignments(*rec).empty()) isi::remember_in_use(doc, isi::profile_group_key(*rec));
    // remember_in_use may have moved the record, so the old pointer is replaced before it is read.
    rec = find_preset(doc, id);
    // Read back from the record, so the reply shows the assignments as stored, not the list that
    // was handed in.
    Json now = isi::preset_assignments(*rec);
    isi::prune_tab_order(doc);
    reply = Json{{"ok", true}, {"assigned_categories", now}, {"added", added}, {"cloned", Json::array()},
                 {"skipped", Json::array()}};
  });
  return core::Response::json(reply);
}

// A partial update: a key absent from the body leaves its field as it is. That is why the steps
// below test body.contains and not whether the value is empty.
core::Response update_preset(core::App& app, const core::Request& req) {
  Json body = required_json_object(req, false);
  const std::string id = req.param("preset_id");
  Json reply;
  core::change_and_save_settings(app, [&](Json& doc) {
    Json* rec = find_preset(doc, id);
    if (!rec) throw core::HttpError(404, "err_preset_not_found");
    // Every field is checked before any is applied, so a refusal leaves the record as it was.
    std::string name = util::trim(bounded_text(body, "name", PRESET_TEXT_MAX_BYTES));
    std::string category = util::trim(text_field(body, "category"));  // held to the parts' name rule when saved
    std::string folder = util::trim(bounded_text(body, "folder", PRESET_FOLDER_MAX_BYTES));
    // Called only for the refusal of an unfit value; the texts themselves are taken from the body
    // further down.
    for (const char* key : {"auto_name", "raw_name"}) (void)bounded_text(body, key, PRESET_TEXT_MAX_BYTES);
    if (body.contains("assigned_categories")) check_part_list(body["assigned_categories"], "assigned_categories");
    std::string code = body.contains("code") ? util::trim(isi::value_text(body["code"])) : std::string();
    if (utf8_length(code) > CODE_MAX_CHARS)
      throw core::HttpError(400, "err_code_max_5_chars", "too_large", Json{{"field", "code"}});
    // A resolution is empty (none yet) or one the printer prints at; anything else is refused.
    if (body.contains("resolution")) {
      // A value that is not text, null included, is refused. Clearing the resolution takes empty
      // text.
      const Json& r = body["resolution"];
      if (!r.is_string() || (!r.get<std::string>().empty() && !is_resolution_key(r.get<std::string>())))
        throw core::HttpError(400, "err_invalid_field", "", Json{{"field", "resolution"}});
    }

    if (body.contains("name")) (*rec)["name"] = name;
    // The category is applied before the list, so the list decides when both are sent. An empty
    // category clears the assignments, while an assigned_categories that is not a list changes
    // nothing.
    if (body.contains("category"))
      isi::set_preset_assignments(*rec, category.empty() ? std::vector<std::string>{} : std::vector<std::string>{category});
    if (body.contains("assigned_categories") && body["assigned_categories"].is_array())
      isi::set_preset_assignments(*rec, body["assigned_categories"]);
    if (!isi::preset_assignments(*rec).empty()) {
      isi::remember_in_use(doc, isi::profile_group_key(*rec));
      // The writes below go through this pointer, so it must be fetched again after
      // remember_in_use.
      rec = find_preset(doc, id);
    }
    if (body.contains("resolution")) (*rec)["resolution"] = body["resolution"];
    // Compared with the stored folder after trimming, so a form that sends the same folder back
    // does not have to meet this condition.
    if (body.contains("folder") && folder != util::trim(isi::value_text(util::get_or(*rec, "folder", ""))))
      web::require_this_pc_for_setting(app, req, "presets");
    if (body.contains("folder")) (*rec)["folder"] = folder;
    if (body.contains("auto_name")) (*rec)["auto_name"] = body["auto_name"];
    if (body.contains("raw_name")) (*rec)["raw_name"] = body["raw_name"];
    // Three cases: "AB" sets the override, empty text removes it, and an absent key keeps it.
    if (body.contains("code")) {
      if (!code.empty()) (*rec)["code_override"] = code;
      else rec->erase("code_override");
    }
    if (body.contains("hidden")) (*rec)["hidden"] = util::truthy(body["hidden"]);
    if (body.contains("missing")) (*rec)["missing"] = util::truthy(body["missing"]);
    reply = *rec;
  });
  return core::Response::json(reply);
}

// The record stays in the list: it is hidden, loses its assignments and leaves the selection, but
// can still be found by its id.
core::Response delete_preset(core::App& app, const core::Request& req) {
  const std::string id = req.param("preset_id");
  core::change_and_save_settings(app, [&](Json& doc) {
    Json* rec = find_preset(doc, id);
    if (!rec) throw core::HttpError(404, "err_preset_not_found");
    (*rec)["hidden"] = true;
    isi::set_preset_assignments(*rec, std::vector<std::string>{});
    // The selection is rebuilt without this id, which drops repeated entries as well. A stored
    // value that is not a list ends as an empty one.
    Json selected = Json::array();
    Json old = util::get_or(doc, "selected_presets", Json::array());
    if (old.is_array())
      for (const auto& v : old)
        if (v != Json(id)) selected.push_back(v);
    doc["selected_presets"] = std::move(selected);
  });
  return core::Response::json(Json{{"ok", true}, {"hidden", true}, {"folder_deleted", false}});
}

}  // namespace

// The handlers keep a reference to app, so app must outlive the map.
void register_preset_edit_routes(core::App& app, core::HandlerMap& h) {
  h["add_preset"] = [&app](core::Request& r) { return add_preset(app, r); };
  h["assign_preset_multi"] = [&app](core::Request& r) { return assign_preset_multi(app, r); };
  h["update_preset"] = [&app](core::Request& r) { return update_preset(app, r); };
  h["delete_preset"] = [&app](core::Request& r) { return delete_preset(app, r); };
}

}  // namespace tollmark::rip
