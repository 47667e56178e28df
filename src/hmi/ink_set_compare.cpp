/*
 * Lists where the detected ink set and the confirmed one disagree, and packs that list with both
 * sets for display. ink_set_differences chooses one of two comparisons by the shape of the
 * confirmed set: per head when it has `heads`, else per ink. The primer is compared in both cases.
 * What the head configuration file would supply is left out of the comparison when that file was
 * not read, so an unreadable file does not look like a changed printer.
 */
#include "hmi/ink_set_compare.hpp"

#include <map>

#include "hmi/ink_set_detect.hpp"
#include "hmi/ink_set_saved.hpp"

namespace tollmark::hmi {

namespace {

bool is_integer(const Json& v) { return v.is_number_integer(); }

// The `read` value must be exactly true; a missing record or any other value counts as not read.
bool heads_config_read(const Json& detected) {
  const Json sources = util::get_or(detected, "sources", Json::array());
  if (!sources.is_array()) return false;
  for (const auto& s : sources)
    if (s.is_object() && util::get_text(s, "key") == "heads_config" && util::get_or(s, "read") == Json(true)) return true;
  return false;
}

// Both sides are reduced to the same shape, the inks in channel order and an on flag, so a plain
// inequality finds the differences. Because order counts, white and clear swapped between two
// channels of a head is a difference.
void compare_heads(const Json& detected, const Json& saved, Json& out) {
  std::map<int64_t, Json> det, sav;
  const Json dheads = util::get_or(detected, "heads", Json::array());
  if (dheads.is_array())
    for (const auto& h : dheads) {
      if (!h.is_object() || !is_integer(util::get_or(h, "head"))) continue;
      Json slots = Json::array();
      const Json chans = util::get_or(h, "channels", Json::array());
      if (chans.is_array())
        for (const auto& c : chans) slots.push_back(c.is_object() ? util::get_or(c, "ink") : Json(nullptr));
      // A detected head stores `omitted`, a confirmed one stores `on`, so the flag is inverted
      // here. A head number that occurs twice keeps its last record.
      det[h["head"].get<int64_t>()] = Json{{"channels", slots}, {"on", !util::truthy(util::get_or(h, "omitted"))}};
    }
  const Json sheads = util::get_or(saved, "heads", Json::array());
  if (sheads.is_array())
    for (const auto& h : sheads) {
      // Only what the ink-set route writes is compared; anything else stored there is passed over
      // so that a hand-edited setting never breaks the screen.
      if (!h.is_object() || !is_integer(util::get_or(h, "head")) || !util::get_or(h, "channels").is_array() ||
          !h.contains("on"))
        continue;
      sav[h["head"].get<int64_t>()] = Json{{"channels", h["channels"]}, {"on", util::truthy(h["on"])}};
    }
  // The ordered map holds the union of head numbers, which yields ascending output and also visits
  // heads known to one side only. Such a head has null on the other side and so counts as
  // different.
  std::map<int64_t, bool> keys;
  for (const auto& [k, v] : det) keys[k] = true;
  for (const auto& [k, v] : sav) keys[k] = true;
  for (const auto& [head, unused] : keys) {
    (void)unused;
    const auto d = det.find(head);
    const auto s = sav.find(head);
    const Json dv = d == det.end() ? Json(nullptr) : d->second;
    const Json sv = s == sav.end() ? Json(nullptr) : s->second;
    if (dv != sv) out.push_back(Json{{"kind", "head"}, {"head", head}, {"detected", dv}, {"saved", sv}});
  }
}

int64_t count_of(const Json& entry) {
  const Json v = util::get_or(entry, "channels");
  if (v.is_number_integer()) return v.get<int64_t>();
  // A fractional count is cut towards zero, so 2.9 counts as 2.
  if (v.is_number()) return static_cast<int64_t>(v.get<double>());
  return 0;
}

// Entries without a text name are passed over, and of two entries with the same name the later one
// stays.
std::map<std::string, Json> by_name(const Json& list) {
  std::map<std::string, Json> out;
  if (!list.is_array()) return out;
  for (const auto& e : list)
    if (e.is_object() && util::get_or(e, "name").is_string()) out[e["name"].get<std::string>()] = e;
  return out;
}

// Walks the palette rather than the two lists, so the output order is fixed and inks outside the
// palette are not compared. An ink missing from the confirmed set counts as disabled with 0
// channels.
void compare_inks(const Json& detected, const Json& saved, bool counts, Json& out) {
  const auto det = by_name(util::get_or(detected, "channels"));
  const auto sav = by_name(util::get_or(saved, "channels"));
  for (const char* ink : INK_PALETTE) {
    const auto d = det.find(ink);
    const auto s = sav.find(ink);
    Json d_enabled = d == det.end() ? Json(nullptr) : util::get_or(d->second, "enabled");
    // Null is kept because it means the flag is unknown; any other non-boolean value is reduced to
    // its truth so that get<bool>() below cannot throw.
    if (!d_enabled.is_null() && !d_enabled.is_boolean()) d_enabled = util::truthy(d_enabled);
    const int64_t d_count = d == det.end() ? 0 : count_of(d->second);
    const bool s_enabled = s != sav.end() && util::truthy(util::get_or(s->second, "enabled"));
    const int64_t s_count = s == sav.end() ? 0 : count_of(s->second);
    // An unknown detected flag is not a difference by itself. With detected null and 2 channels
    // against a confirmed true and 2, nothing is reported.
    const bool enabled_differs = !d_enabled.is_null() && d_enabled.get<bool>() != s_enabled;
    if (enabled_differs || (counts && d_count != s_count))
      out.push_back(Json{{"kind", "ink"},
                         {"channel", ink},
                         {"detected", {{"enabled", d_enabled}, {"channels", d_count}}},
                         {"saved", {{"enabled", s_enabled}, {"channels", s_count}}}});
  }
}

}  // namespace

Json ink_set_differences(const Json& detected, const Json& saved) {
  Json out = Json::array();
  // Nothing confirmed yet, or nothing detected, is not treated as a difference.
  if (saved.is_null() || saved.empty() || detected.is_null() || detected.empty()) return out;
  if (!detected.is_object() || util::get_or(detected, "available") != Json(true)) return out;
  const bool heads_read = heads_config_read(detected);
  const Json saved_heads = saved.is_object() ? util::get_or(saved, "heads") : Json(nullptr);
  if (!saved_heads.is_null()) {
    // Without the head file the detected heads say nothing about the printer, so they are not
    // compared; the inks are not used in their place.
    if (heads_read) compare_heads(detected, saved, out);
  } else {
    // The detected channel counts come from the head file, so they take part only when it was
    // read; the enabled flags are compared either way.
    compare_inks(detected, saved, heads_read, out);
  }
  const std::optional<bool> d_primer = detected_on(detected);
  const bool s_primer = saved.is_object() && util::truthy(util::get_or(saved, "primer"));
  // An undetermined primer is reported as a difference with `detected` null, whatever was
  // confirmed.
  if (!d_primer || *d_primer != s_primer)
    out.push_back(Json{{"kind", "primer"}, {"detected", d_primer ? Json(*d_primer) : Json(nullptr)}, {"saved", s_primer}});
  return out;
}

Json ink_set_payload(const Json& detected, const Json& saved) {
  Json differences = ink_set_differences(detected, saved);
  Json out = detected.is_object() ? detected : Json::object();
  out["saved"] = saved;
  // `differs` must be taken before the list is moved out on the next line. The three keys replace
  // any of the same name in the detected set.
  out["differs"] = !differences.empty();
  out["differences"] = std::move(differences);
  return out;
}

Json ink_set_payload(core::App& app) {
  const Json detected = read_ink_set(app);
  const Json saved = saved_ink_set(app);
  return ink_set_payload(detected, saved);
}

}  // namespace tollmark::hmi
