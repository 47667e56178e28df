/*
 * Answers the requests that act on whole groups of presets: which groups are in use, how a profile
 * is named, coded and hidden, and which tab its presets sit on. The writing handlers read the body
 * first, then look up and edit inside one change_and_save_settings callback, filling a reply that
 * is sent after the call returns. Presets are handled as indexes into doc["presets"], found by
 * group key or by profile key. Refusals are thrown as core::HttpError, and register_profile_routes
 * binds the handlers to their route names.
 */
#include <algorithm>

#include "core/app.hpp"
#include "core/settings_save.hpp"
#include "isi/media_types.hpp"
#include "isi/profiles.hpp"
#include "rip/presets/preset_routes.hpp"
#include "rip/presets/route_support.hpp"
#include "util/text.hpp"

namespace tollmark::rip {

namespace {

// Compared with utf8_length, so it counts characters, while the name limit counts bytes: five
// accented letters of two bytes each pass.
constexpr size_t CODE_MAX_CHARS = 5;

// A yes-or-no field of the body, as the dashboard sends it: a boolean, else refused naming it.
bool flag_of(const Json& body, const char* field, bool absent) {
  const auto it = body.find(field);
  if (it == body.end()) return absent;
  // Nothing is converted: 1, "true" and null are refused like any other kind, and only a missing
  // field takes the `absent` value.
  if (!it->is_boolean()) throw core::HttpError(400, "err_invalid_field", "invalid", Json{{"field", field}});
  return it->get<bool>();
}

// Callers that switch a whole group's visibility skip duplicates, so a duplicate keeps its own
// hidden flag.
bool is_duplicate(const Json& p) { return !isi::value_text(util::get_or(p, "duplicate_of")).empty(); }

// Keeps the order of first appearance: adding A, B and then B, C gives A, B, C.
void add_unique(std::vector<std::string>& list, const std::string& s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

core::Response get_profiles_in_use(core::App& app) {
  Json reply;
  // The reply is built inside the callback, so no reference to the document is used after read
  // returns.
  app.settings.read([&](const Json& doc) { reply = Json{{"profiles_in_use", isi::profiles_in_use(doc)}}; });
  return core::Response::json(reply);
}

// Replaces the whole list. Blank keys, repeats and groups without presets are dropped silently:
// ["a", " a ", "", "zz"] with presets only in group a stores ["a"]. An empty array is accepted and
// clears the list.
core::Response replace_profiles_in_use(core::App& app, const core::Request& req) {
  Json body = optional_json_object(req);
  Json groups = util::get_or(body, "groups");
  if (!groups.is_array()) throw core::HttpError(400, "err_groups_list_required");
  Json reply;
  core::change_and_save_settings(app, [&](Json& doc) {
    std::vector<std::string> clean;
    for (const auto& g : groups) {
      std::string key = util::trim(isi::value_text(g));
      if (key.empty() || std::find(clean.begin(), clean.end(), key) != clean.end()) continue;
      if (isi::presets_in_group(doc, key).empty()) continue;
      clean.push_back(key);
    }
    // Listing a group makes its presets visible, but a group left out is not hidden here; only
    // set_profile_in_use with in_use false does that.
    for (const auto& key : clean)
      for (size_t i : isi::presets_in_group(doc, key))
        if (!is_duplicate(doc["presets"][i])) doc["presets"][i]["hidden"] = false;
    doc["profiles_in_use"] = clean;
    reply = Json{{"ok", true}, {"profiles_in_use", isi::profiles_in_use(doc)}};
  });
  return core::Response::json(reply);
}

// Without `in_use` the group is added. Adding goes through remember_in_use and writes no hidden
// flag in this handler, whereas removing also hides the group's presets.
core::Response set_profile_in_use(core::App& app, const core::Request& req) {
  Json body = optional_json_object(req);
  std::string key = util::trim(isi::value_text(util::get_or(body, "group")));
  const bool in_use = flag_of(body, "in_use", true);
  Json reply;
  core::change_and_save_settings(app, [&](Json& doc) {
    auto members = isi::presets_in_group(doc, key);
    if (members.empty()) throw core::HttpError(404, "err_profile_not_found");
    std::vector<std::string> kept;
    if (in_use) {
      isi::remember_in_use(doc, key);
    } else {
      Json stored = Json::array();
      Json old = util::get_or(doc, "profiles_in_use", Json::array());
      // A stored value that is not an array counts as an empty list. Every entry equal to the key
      // is dropped, and the others keep their order.
      if (old.is_array())
        for (const auto& v : old)
          if (v != Json(key)) stored.push_back(v);
      doc["profiles_in_use"] = std::move(stored);
      for (size_t i : members) {
        Json& p = doc["presets"][i];
        if (!is_duplicate(p)) p["hidden"] = true;
        // Assignments are only collected, not removed, and those of duplicates count too. The
        // reply's `kept` therefore names the tabs the hidden group is still assigned to.
        for (const auto& m : isi::preset_assignments(p)) add_unique(kept, m);
      }
    }
    reply = Json{{"ok", true}, {"profiles_in_use", isi::profiles_in_use(doc)}, {"kept", kept}};
  });
  return core::Response::json(reply);
}

// A partial update: a field missing from the body is left alone, so an empty object changes none
// of them and the reply simply shows the presets as they stand.
core::Response update_profile(core::App& app, const core::Request& req) {
  Json body = required_json_object(req, true);
  const std::string pk = req.param("profile_key");
  const isi::ShippedProfile* shipped = isi::shipped_profile(pk);
  Json reply;
  core::change_and_save_settings(app, [&](Json& doc) {
    auto members = isi::presets_for_profile(doc, pk);
    if (members.empty()) throw core::HttpError(404, "err_profile_not_found");
    // Every field is checked before any is applied.
    std::string name = util::trim(isi::value_text(util::get_or(body, "name")));
    if (name.size() > PRESET_TEXT_MAX_BYTES) refuse_too_long("name", PRESET_TEXT_MAX_BYTES);
    std::string code = util::trim(isi::value_text(util::get_or(body, "code")));
    // Read here for its type check; the false used for a missing field is never stored, because
    // hidden is applied only when the body contains it.
    const bool hidden = flag_of(body, "hidden", false);
    // A shipped profile may get an empty name, which means going back to its own label; another
    // profile has no label to fall back on.
    if (body.contains("name") && name.empty() && !shipped)
      throw core::HttpError(400, "err_name_is_required", "missing", Json{{"field", "name"}});
    if (body.contains("code") && utf8_length(code) > CODE_MAX_CHARS)
      throw core::HttpError(400, "err_code_max_5_chars", "too_large", Json{{"field", "code"}});

    if (body.contains("name")) {
      if (shipped) {
        std::string label = translate(app, shipped->label_i18n_key, &req);
        // Any other kind of stored value is replaced by an empty object first, because erasing or
        // indexing by key would throw on a number or a list.
        if (!doc.contains("profile_names") || !doc["profile_names"].is_object()) doc["profile_names"] = Json::object();
        // With the label "Film", sending "" or "Film" drops the stored override and writes "Film"
        // to the presets; sending "Gloss" stores the override and writes "Gloss". The label is the
        // one in the request's language.
        if (name.empty() || name == label) {
          doc["profile_names"].erase(pk);
          name = label;
        } else {
          doc["profile_names"][pk] = name;
        }
      }
      for (size_t i : members) doc["presets"][i]["name"] = name;
    }
    if (body.contains("code")) {
      if (!doc.contains("profile_codes") || !doc["profile_codes"].is_object()) doc["profile_codes"] = Json::object();
      if (!code.empty()) doc["profile_codes"][pk] = code;
      else doc["profile_codes"].erase(pk);
    }
    // Unlike the two group handlers, this writes the flag to duplicates as well.
    if (body.contains("hidden"))
      for (size_t i : members) doc["presets"][i]["hidden"] = hidden;
    // Copied after the edits, so the reply carries the new values.
    Json presets = Json::array();
    for (size_t i : members) presets.push_back(doc["presets"][i]);
    reply = Json{{"ok", true}, {"count", members.size()}, {"presets", std::move(presets)}};
  });
  return core::Response::json(reply);
}

// Toggles one tab for the whole profile. If one of three presets has the tab, the first call
// removes it and answers assigned false; the next call adds it to all three and answers assigned
// true.
core::Response assign_profile(core::App& app, const core::Request& req) {
  Json body = required_json_object(req, true);
  std::string tab = util::trim(isi::value_text(util::get_or(body, "tab")));
  if (tab.empty()) throw core::HttpError(400, "err_tab_is_required", "missing", Json{{"field", "tab"}});
  const std::string pk = req.param("profile_key");
  Json reply;
  core::change_and_save_settings(app, [&](Json& doc) {
    auto members = isi::presets_for_profile(doc, pk);
    if (members.empty()) throw core::HttpError(404, "err_profile_not_found");
    // The whole profile is examined before any preset is edited. Deciding preset by preset would
    // swap a mixed profile around instead of making it uniform.
    bool assigned_before = false;
    for (size_t i : members) {
      auto a = isi::preset_assignments(doc["presets"][i]);
      if (std::find(a.begin(), a.end(), tab) != a.end()) assigned_before = true;
    }
    for (size_t i : members) {
      Json& p = doc["presets"][i];
      auto a = isi::preset_assignments(p);
      if (assigned_before) a.erase(std::remove(a.begin(), a.end(), tab), a.end());
      else if (std::find(a.begin(), a.end(), tab) == a.end()) a.push_back(tab);
      isi::set_preset_assignments(p, a);
    }
    // The "pk:" prefix turns the profile key into a group key. Taking the tab away again does not
    // remove the group from the list here.
    if (!assigned_before) isi::remember_in_use(doc, "pk:" + pk);
    // Must follow the loop above, so that the tab order is pruned against the new assignments.
    isi::prune_tab_order(doc);
    reply = Json{{"ok", true}, {"assigned", !assigned_before}, {"count", members.size()}};
  });
  return core::Response::json(reply);
}

}  // namespace

// The handlers hold the App by reference, so it must outlive the map.
void register_profile_routes(core::App& app, core::HandlerMap& h) {
  h["get_profiles_in_use"] = [&app](core::Request&) { return get_profiles_in_use(app); };
  h["replace_profiles_in_use"] = [&app](core::Request& r) { return replace_profiles_in_use(app, r); };
  h["set_profile_in_use"] = [&app](core::Request& r) { return set_profile_in_use(app, r); };
  h["update_profile"] = [&app](core::Request& r) { return update_profile(app, r); };
  h["assign_profile"] = [&app](core::Request& r) { return assign_profile(app, r); };
}

}  // namespace tollmark::rip
