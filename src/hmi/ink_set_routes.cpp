/*
 * Serves the ink-set route: a request other than POST gets the current payload, and a POST has its
 * body checked, stored as the setting `ink_set` and answered with the payload built after the
 * save. Checking runs field by field and stops at the first failure, whose path goes into the 400
 * reply. Both body forms end as the same list of two-channel heads, so what is stored has one
 * shape whichever form was posted. Nothing is written until the whole body has passed.
 */
#include "hmi/ink_set_routes.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "core/app.hpp"
#include "core/settings_save.hpp"
#include "hmi/ink_set_compare.hpp"
#include "hmi/ink_set_saved.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tollmark::hmi {

namespace {

// The position doubles as the sort key of legacy_layout, while the parsers use it as a membership
// test. The match is exact, so "Cyan" is not found.
std::optional<size_t> palette_position(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string name = v.get<std::string>();
  for (size_t i = 0; i < INK_PALETTE.size(); ++i)
    if (name == INK_PALETTE[i]) return i;
  return std::nullopt;
}

// An integer (never a boolean or a number with a fraction) from `lo` to `hi` inclusive.
std::optional<int64_t> int_in(const Json& v, int64_t lo, int64_t hi) {
  if (!v.is_number_integer()) return std::nullopt;
  // A value above the int64_t range would turn negative in the conversion below, so unsigned
  // numbers are compared with `hi` before it.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(hi)) return std::nullopt;
  const int64_t n = v.get<int64_t>();
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

std::string at(const char* list, size_t i, const char* rest) { return std::string(list) + "[" + std::to_string(i) + "]" + rest; }

// Heads of the head form, sorted by number; or the path of the first bad field.
ParsedInkSet parse_heads(const Json& heads) {
  // An empty list passes, so a set without heads can be confirmed.
  if (!heads.is_array() || heads.size() > static_cast<size_t>(INK_MAX_HEADS)) return {std::nullopt, "heads"};
  Json out = Json::array();
  std::set<int64_t> seen;
  for (size_t i = 0; i < heads.size(); ++i) {
    const Json& h = heads[i];
    if (!h.is_object()) return {std::nullopt, at("heads", i, "")};
    const auto number = int_in(util::get_or(h, "head"), 0, INK_MAX_HEADS - 1);
    // Numbers run from 0 to 63, and a repeated number is reported at its second appearance, as
    // insert() then returns false.
    if (!number || !seen.insert(*number).second) return {std::nullopt, at("heads", i, ".head")};
    const Json channels = util::get_or(h, "channels");
    if (!channels.is_array() || channels.size() != 2) return {std::nullopt, at("heads", i, ".channels")};
    // Null stands for a channel without ink. Both entries must be present even so: a one-channel
    // head is sent as [ink, null].
    for (size_t j = 0; j < 2; ++j)
      if (!channels[j].is_null() && !palette_position(channels[j]))
        return {std::nullopt, at("heads", i, ".channels[") + std::to_string(j) + "]"};
    const Json on = util::get_or(h, "on");
    if (!on.is_boolean()) return {std::nullopt, at("heads", i, ".on")};
    // The record is built from the three checked fields, so other keys in the posted head are not
    // stored.
    out.push_back(Json{{"head", *number}, {"channels", channels}, {"on", on}});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Json& a, const Json& b) { return a["head"].get<int64_t>() < b["head"].get<int64_t>(); });
  return {out, ""};
}

// Reads the per-ink form {name, enabled, channels} and hands the checked records to legacy_layout,
// which relies on these checks: it reads `name`, `enabled` and an integer `channels` without
// testing them.
ParsedInkSet parse_legacy(const Json& channels) {
  Json records = Json::array();
  std::set<std::string> seen;
  for (size_t i = 0; i < channels.size(); ++i) {
    const Json& c = channels[i];
    // The order of the tests matters: c["name"] is read only once palette_position has shown that
    // it exists and is a string. An ink listed twice is refused.
    if (!c.is_object() || !palette_position(util::get_or(c, "name")) ||
        !seen.insert(c["name"].get<std::string>()).second)
      return {std::nullopt, at("channels", i, ".name")};
    const Json enabled = util::get_or(c, "enabled");
    if (!enabled.is_boolean()) return {std::nullopt, at("channels", i, ".enabled")};
    // `channels` wins when the key is present, even with a bad value; otherwise the count is taken
    // from `heads`. The limit of 32 is per ink.
    const auto count = int_in(c.contains("channels") ? c["channels"] : util::get_or(c, "heads"), 0, INK_MAX_CHANNELS);
    if (!count) return {std::nullopt, at("channels", i, ".channels")};
    records.push_back(Json{{"name", c["name"]}, {"enabled", enabled}, {"channels", *count}});
  }
  // The heads made here are stored and later posted back in head form, so they must fit the head
  // form's range: a body needing more heads than a set may hold is refused as a whole.
  Json heads = legacy_layout(records);
  // Four inks of 32 channels make 64 heads and pass; a fifth ink with one channel makes 65 and is
  // refused.
  if (heads.size() > static_cast<size_t>(INK_MAX_HEADS)) return {std::nullopt, "channels"};
  return {heads, ""};
}

core::Response api_printer_ink_set(core::App& app, core::Request& req) {
  if (req.method != "POST") return core::Response::json(ink_set_payload(app));
  const ParsedInkSet parsed = parse_ink_set(req.json(), util::now_utc_iso());
  if (!parsed.set) throw core::HttpError(400, "err_invalid_field", "ink_set_invalid", Json{{"field", parsed.field}});
  // The new set and its save go together: when the save fails, the previous set is put back so
  // that memory never holds a confirmation the settings file does not.
  core::change_and_save_settings(app, [&](Json& doc) {
    doc["ink_set"] = *parsed.set;
  });
  Json reply{{"ok", true}};
  // Built after the save, so the reply shows the set just stored; its keys are laid beside `ok` at
  // the top level.
  const Json payload = ink_set_payload(app);
  for (auto it = payload.begin(); it != payload.end(); ++it) reply[it.key()] = it.value();
  return core::Response::json(reply);
}

}  // namespace

// Checks heads, then primer, then source, so a body with several bad fields reports the earliest
// in that order. `confirmed_at` comes from the caller's clock; one in the body is ignored.
ParsedInkSet parse_ink_set(const std::optional<Json>& body, const std::string& now_utc) {
  if (!body || !body->is_object()) return {std::nullopt, "body"};
  const Json& b = *body;
  // A body that has the key `heads` is read in the head form even when its value is null;
  // `channels` is then not consulted.
  const bool legacy = !b.contains("heads") && util::get_or(b, "channels").is_array();
  ParsedInkSet heads = legacy ? parse_legacy(b["channels"]) : parse_heads(util::get_or(b, "heads"));
  if (!heads.set) return heads;
  const Json primer = util::get_or(b, "primer");
  if (!primer.is_boolean()) return {std::nullopt, "primer"};
  const Json source = util::get_or(b, "source");
  if (!source.is_string() ||
      std::find(INK_SET_SOURCES.begin(), INK_SET_SOURCES.end(), source.get<std::string>()) == INK_SET_SOURCES.end())
    return {std::nullopt, "source"};
  return {Json{{"heads", *heads.set}, {"primer", primer}, {"source", source}, {"confirmed_at", now_utc}}, ""};
}

// Example: cyan with 3 channels and white with 2 give head 0 [white, white], head 1 [cyan, cyan]
// and head 2 [cyan, null]. An ink with 0 channels gets no head, so it is absent from the result.
Json legacy_layout(const Json& channels) {
  std::vector<Json> sorted(channels.begin(), channels.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const Json& a, const Json& b) {
    // A name outside the palette sorts after the known inks.
    return palette_position(a["name"]).value_or(INK_PALETTE.size()) < palette_position(b["name"]).value_or(INK_PALETTE.size());
  });
  Json heads = Json::array();
  for (const auto& c : sorted) {
    const int64_t n = c["channels"].get<int64_t>();
    for (int64_t i = 0; i < n; i += 2)
      heads.push_back(Json{{"head", static_cast<int64_t>(heads.size())},
                           {"channels", {c["name"], i + 1 < n ? c["name"] : Json(nullptr)}},
                           {"on", c["enabled"]}});
  }
  return heads;
}

void register_ink_set_routes(core::App& app, core::HandlerMap& handlers) {
  // The handler keeps a reference to `app`, which must outlive the handler map's use.
  handlers["api_printer_ink_set"] = [&app](core::Request& req) { return api_printer_ink_set(app, req); };
}

}  // namespace tollmark::hmi
