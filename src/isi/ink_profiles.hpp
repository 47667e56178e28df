#pragma once
// Machine ink profiles: which ink channels the printer has, the tag names under which the RIP
// writes each channel into a ripped file's header, the plane order of the raster, the real volume
// of one dot per drop level, the channels laid down with two heads, and the on-screen ink order.
//
// The table is constant. machine_profile() returns the active profile (setting `machine`) with the
// per-installation `machine_overrides` applied; it reads the settings on every call. Safe from any
// thread.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace tollmark::settings {
class Settings;
}

namespace tollmark::isi {

// The ink channels whose ink use the job database keeps, in this order.
constexpr std::array<std::string_view, 9> ALL_INK_DB_CHANNELS = {
    "black", "cyan", "magenta", "yellow", "white", "clear", "primer", "light_cyan", "light_magenta"};

bool is_ink_db_channel(std::string_view key);

// Ordered list of (channel key, candidate header tag names).
using TagCandidates = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct MachineProfile {
  std::string key;                                     // "zond" or "brenmar"
  std::string label;
  std::vector<std::string> channels;                   // header reading order
  TagCandidates isi_tags;                              // per channel, in order of preference
  std::vector<std::string> binary_order;               // raster planes in file order
  std::map<int, double> level_volumes;                 // drop level -> volume of one dot
  std::vector<std::string> dual_head;                  // channels whose corrected ink is doubled
  std::vector<std::pair<std::string, std::string>> display;  // (channel key, label), screen order

  bool is_dual_head(std::string_view channel) const;
};

// The fixed table: "zond" first, then "brenmar".
const std::vector<MachineProfile>& machine_profiles();

// The profile row for a key; the "zond" row for an unknown key.
const MachineProfile& profile_row(std::string_view key);

// The active profile: the row chosen by the setting `machine` (a profile key, a printer model or
// one of its aliases; anything else gives "zond") with the valid entries of `machine_overrides`
// applied. Override entries of the wrong kind are ignored one by one; a `binary_order` override
// counts only when it names exactly as many planes as the chosen row has. Never fails.
MachineProfile machine_profile(const settings::Settings& settings);

// The same from the two setting values `machine` and `machine_overrides` (null when absent).
MachineProfile machine_profile_from(const Json& machine, const Json& overrides);

// Every channel's header tag candidates merged over all rows of the table, in the order first met
// (the active profile and its overrides play no part).
TagCandidates all_tag_candidates();

// Colour-map names to channel keys: a name that is a tag candidate (any letter case) becomes its
// channel key, any other name comes back stripped and lower-cased. Same length and order.
std::vector<std::string> colormap_to_channels(const std::vector<std::string>& colormap);

}  // namespace tollmark::isi
