/*
 * Turns the stored ink-set value into the form its readers use. Both stored forms come out with a
 * per-ink `channels` list: counted from the heads in the head form, normalised from the old
 * records in the older one. A value with neither list gives null.
 */
#include "hmi/ink_set_saved.hpp"

#include <cmath>

#include "core/app.hpp"
#include "util/text.hpp"

namespace tollmark::hmi {

namespace {

// Accepts the loose types an old record may hold: true counts 1, 3.9 counts 3, and the text " +4 "
// counts 4.
int64_t legacy_count(const Json& v) {
  if (!util::truthy(v)) return 0;
  if (v.is_boolean()) return 1;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) {
    const double d = std::trunc(v.get<double>());
    return std::isfinite(d) ? static_cast<int64_t>(d) : 0;
  }
  if (v.is_string()) {
    std::string t = util::trim(v.get<std::string>());
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    return util::parse_int(t).value_or(0);
  }
  return 0;  // a list or record the program never writes
}

}  // namespace

Json saved_ink_channels(const Json& heads) {
  Json out = Json::array();
  // The outer loop over the palette fixes the order of the result; names outside the palette are
  // not counted.
  for (const char* ink : INK_PALETTE) {
    bool placed = false;
    int64_t n = 0;
    for (const auto& h : heads) {
      if (!h.is_object()) continue;
      const Json ch = util::get_or(h, "channels");
      if (!ch.is_array() || ch.empty()) continue;
      int64_t here = 0;
      for (const auto& c : ch)
        if (c.is_string() && c.get<std::string>() == ink) ++here;
      if (!here) continue;
      // An ink found only on heads that are off is still listed, with enabled false and 0
      // channels.
      placed = true;
      const Json on = util::get_or(h, "on");
      if (on.is_boolean() && on.get<bool>()) n += here;
    }
    if (placed) out.push_back({{"name", ink}, {"enabled", n > 0}, {"channels", n}, {"heads", n}});
  }
  return out;
}

Json saved_ink_set(const Json& stored) {
  if (!stored.is_object()) return nullptr;
  // Starting from a copy keeps the other stored fields, such as `primer` and `source`.
  Json out = stored;
  if (stored.contains("heads") && stored["heads"].is_array()) {
    out["channels"] = saved_ink_channels(stored["heads"]);
    return out;
  }
  if (stored.contains("channels") && stored["channels"].is_array()) {
    Json list = Json::array();
    for (const auto& e : stored["channels"]) {
      if (!e.is_object()) continue;
      list.push_back({{"name", util::get_or(e, "name")},
                      {"enabled", util::truthy(util::get_or(e, "enabled"))},
                      {"channels", legacy_count(e.contains("channels") ? e["channels"] : util::get_or(e, "heads"))}});
    }
    // Null `heads` and the `legacy` mark let a reader tell that the placement on heads is not
    // known.
    out["heads"] = nullptr;
    out["channels"] = list;
    out["legacy"] = true;
    return out;
  }
  return nullptr;
}

Json saved_ink_set(core::App& app) { return saved_ink_set(app.settings.get("ink_set")); }

std::optional<bool> detected_on(const Json& detected) {
  const Json primer = util::get_or(detected, "primer", Json::object());
  const std::string state = primer.is_object() ? util::get_text(primer, "state") : std::string();
  if (state == "on") return true;
  if (state == "off") return false;
  // Any other state stays unknown instead of counting as off.
  return std::nullopt;
}

}  // namespace tollmark::hmi
