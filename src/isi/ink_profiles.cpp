/*
 * Keeps the fixed table of printer rows and hands out a copy of one row with the installation's
 * overrides laid over it. Each override entry is checked on its own, and one that fails its check
 * leaves the row's value in place. The tag functions work over the whole table instead of the
 * chosen row, so a tag is recognised whichever machine is active. Both the merged tag list and the
 * fallback for an unknown key depend on the order of the rows.
 */
#include "isi/ink_profiles.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "isi/printer_models.hpp"
#include "settings/settings.hpp"
#include "util/text.hpp"

namespace tollmark::isi {

namespace {

// Shared by both rows. The volumes don't grow evenly: level 3 is twice level 1, but level 2 is
// only about 1.56 times it.
const std::map<int, double> SHIPPED_LEVEL_VOLUMES = {{1, 1.5}, {2, 2.3333333333333335}, {3, 3.0}};

std::vector<MachineProfile> build_table() {
  MachineProfile zond;
  zond.key = "zond";
  zond.label = "Zond (CMYK+W+Cl+Primer)";
  zond.channels = {"black", "cyan", "magenta", "yellow", "white", "clear", "primer"};
  zond.isi_tags = {{"black", {"Black"}}, {"cyan", {"Cyan"}},   {"magenta", {"Magenta"}}, {"yellow", {"Yellow"}},
                   {"white", {"White"}}, {"clear", {"Clear"}}, {"primer", {"Spot3"}}};
  // Eight planes against seven channels: "spot4" holds a place in the raster order but is no ink
  // channel. Leaving it out would also change the length that a binary_order override has to
  // match.
  zond.binary_order = {"black", "cyan", "magenta", "yellow", "white", "clear", "primer", "spot4"};
  zond.level_volumes = SHIPPED_LEVEL_VOLUMES;
  zond.dual_head = {"white", "clear", "primer"};
  zond.display = {{"primer", "Primer"}, {"white", "White"},     {"black", "Black"}, {"cyan", "Cyan"},
                  {"magenta", "Magenta"}, {"yellow", "Yellow"}, {"clear", "Clear"}};

  MachineProfile brenmar;
  brenmar.key = "brenmar";
  brenmar.label = "Brenmar (CMYK+Lc+Lm+W+Cl+Primer)";
  brenmar.channels = {"black", "cyan", "magenta", "yellow", "light_cyan", "light_magenta", "white", "clear", "primer"};
  brenmar.isi_tags = {{"black", {"Black"}},
                      {"cyan", {"Cyan"}},
                      {"magenta", {"Magenta"}},
                      {"yellow", {"Yellow"}},
                      {"white", {"White"}},
                      {"clear", {"Clear"}},
                      {"light_cyan", {"LightCyan", "Lc"}},
                      {"light_magenta", {"LightMagenta", "Lm"}},
                      {"primer", {"Spot3", "Primer"}}};
  brenmar.binary_order = {"black", "cyan",  "magenta", "yellow", "light_cyan",
                          "light_magenta", "white", "clear", "primer", "spot4"};
  brenmar.level_volumes = SHIPPED_LEVEL_VOLUMES;
  brenmar.dual_head = {"white", "clear", "primer"};
  brenmar.display = {{"primer", "Primer"},   {"white", "White"},          {"black", "Black"},
                     {"cyan", "Cyan"},       {"light_cyan", "Lt Cyan"},   {"magenta", "Magenta"},
                     {"light_magenta", "Lt Magenta"}, {"yellow", "Yellow"}, {"clear", "Clear"}};
  // The first row is the fallback of profile_row, so a new row belongs at the end.
  return {zond, brenmar};
}

// All or nothing: a single element that is not a string rejects the whole list. An empty array is
// a valid, empty list and differs from nullopt.
std::optional<std::vector<std::string>> text_list(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : value) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// A Python-style whole number from a level key ("1", " 2 ", "+3").
std::optional<int> level_number(std::string_view text) {
  std::string t = util::trim(text);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  auto v = util::parse_int(t);
  // The range is checked before the cast, so a huge level is refused instead of wrapping round to
  // a small one.
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int>(*v);
}

// Accepts a JSON number or its text form, so 2.5 and " +2.5 " give the same volume. Booleans, null
// and containers give nullopt.
std::optional<double> volume_number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  std::string t = util::trim(value.get<std::string>());
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  return util::parse_double(t);
}

}  // namespace

bool is_ink_db_channel(std::string_view key) {
  return std::find(ALL_INK_DB_CHANNELS.begin(), ALL_INK_DB_CHANNELS.end(), key) != ALL_INK_DB_CHANNELS.end();
}

bool MachineProfile::is_dual_head(std::string_view channel) const {
  return std::find(dual_head.begin(), dual_head.end(), channel) != dual_head.end();
}

// Built on the first call, which C++ makes safe between threads. The table is never changed
// afterwards, so references to it or its rows stay good for the life of the program.
const std::vector<MachineProfile>& machine_profiles() {
  static const std::vector<MachineProfile> table = build_table();
  return table;
}

const MachineProfile& profile_row(std::string_view key) {
  for (const auto& row : machine_profiles())
    if (row.key == key) return row;
  return machine_profiles().front();
}

MachineProfile machine_profile_from(const Json& machine, const Json& overrides) {
  // The row is copied, so overrides never reach the shared table. A value that is not a string is
  // looked up as an empty name.
  MachineProfile profile = profile_row(machine_ink_key(machine.is_string() ? machine.get<std::string>() : std::string()));
  if (!overrides.is_object()) return profile;  // absent, empty or of another kind: no overrides

  // A list of another length would shift planes against channels. With the "zond" row an override
  // needs eight names; seven are ignored.
  if (auto order = text_list(util::get_or(overrides, "binary_order")))
    if (order->size() == profile.binary_order.size()) profile.binary_order = *order;

  const Json tags = util::get_or(overrides, "isi_tags");
  if (tags.is_object()) {
    for (const auto& [channel, value] : tags.items()) {
      auto list = text_list(value);
      if (!list) continue;
      // An override replaces the candidates of a known channel and keeps its place in the list;
      // the two lists are not merged. An unknown channel goes to the end.
      auto it = std::find_if(profile.isi_tags.begin(), profile.isi_tags.end(),
                             [&](const auto& e) { return e.first == channel; });
      if (it != profile.isi_tags.end())
        it->second = *list;
      else
        profile.isi_tags.emplace_back(channel, *list);
    }
  }

  const Json volumes = util::get_or(overrides, "level_volumes");
  if (volumes.is_object()) {
    // Collected apart, so that one bad pair leaves the row's volumes untouched. A good set
    // replaces the map as a whole: {"1": 1.4} leaves a volume for level 1 only, and an empty
    // object leaves none.
    std::map<int, double> parsed;
    bool ok = true;
    for (const auto& [level, value] : volumes.items()) {
      auto l = level_number(level);
      auto v = volume_number(value);
      if (!l || !v) {
        ok = false;
        break;
      }
      parsed[*l] = *v;
    }
    if (ok) profile.level_volumes = parsed;
  }

  // An empty list is accepted and means that no channel is doubled.
  if (auto heads = text_list(util::get_or(overrides, "dual_head"))) profile.dual_head = *heads;
  return profile;
}

MachineProfile machine_profile(const settings::Settings& settings) {
  return machine_profile_from(settings.get("machine"), settings.get("machine_overrides"));
}

// Candidates keep the order in which the rows bring them and none is listed twice. For "primer"
// the first row gives Spot3, the second adds Primer, and the result is Spot3, Primer.
TagCandidates all_tag_candidates() {
  TagCandidates merged;
  for (const auto& row : machine_profiles()) {
    for (const auto& [channel, candidates] : row.isi_tags) {
      auto it = std::find_if(merged.begin(), merged.end(), [&](const auto& e) { return e.first == channel; });
      if (it == merged.end()) {
        merged.emplace_back(channel, std::vector<std::string>{});
        // emplace_back may move the storage, so the iterator has to be fetched again.
        it = std::prev(merged.end());
      }
      for (const auto& c : candidates)
        if (std::find(it->second.begin(), it->second.end(), c) == it->second.end()) it->second.push_back(c);
    }
  }
  return merged;
}

// Tags are compared in lower case on both sides: " LC " becomes "light_cyan" and "Spot3" becomes
// "primer". "Spot4" is no tag and comes back as "spot4", the spelling used in binary_order.
std::vector<std::string> colormap_to_channels(const std::vector<std::string>& colormap) {
  std::map<std::string, std::string> reverse;
  for (const auto& [channel, candidates] : all_tag_candidates())
    for (const auto& c : candidates) reverse.emplace(util::to_lower(c), channel);  // first channel keeps it
  std::vector<std::string> out;
  out.reserve(colormap.size());
  for (const auto& name : colormap) {
    std::string key = util::to_lower(util::trim(name));
    auto it = reverse.find(key);
    out.push_back(it != reverse.end() ? it->second : key);
  }
  return out;
}

}  // namespace tollmark::isi
