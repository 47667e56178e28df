/*
 * Combines the ink-supply, head configuration and head-omission files into one description of the
 * printer's inks. read_ink_set fetches the files and records whether each was usable, then
 * detect_ink_set parses them and counts channels per ink, using physical_heads to group single
 * head records into heads. Either of the first two files is enough for an available result; the
 * omission file only adds channels marked as omitted. The counts are taken from the grouped heads,
 * so grouping has to come first.
 */
#include "hmi/ink_set_detect.hpp"

#include <algorithm>
#include <map>

#include "core/app.hpp"
#include "hmi/hmi_files.hpp"
#include "hmi/hmi_paths.hpp"
#include "util/text.hpp"

namespace tollmark::hmi {

namespace {

// Rounds towards minus infinity, where plain division would round towards zero: addresses 4 and 5
// both give 2, and -1 gives -1 instead of 0. Each head number thus covers exactly two neighbouring
// addresses.
int64_t floor_half(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// One head record within its group. `rec` points into the vectors passed to physical_heads, so it
// is valid only while those vectors stay unchanged.
struct Member {
  const HeadRecord* rec;
  bool omitted;
  int64_t position;
};

}  // namespace

// Groups records into heads, orders the channels of each, numbers the heads and pads them to two
// channels. Active and omitted records are grouped together, so a head with one channel in each
// list stays one head.
Json physical_heads(const std::vector<HeadRecord>& active, const std::vector<HeadRecord>& parked) {
  // Group keys of three kinds never match one another: the kind is part of the key.
  using Key = std::pair<int, std::string>;
  std::vector<Key> order;
  std::map<Key, std::vector<Member>> groups;
  auto gather = [&](const std::vector<HeadRecord>& list, bool omitted) {
    for (const auto& r : list) {
      const auto address = int_value(r.address);
      const auto can = int_value(r.can);
      // The can address decides the group when it is a number, then half the head address, then
      // the id text. Records with can 1 and addresses 4 and 5 form one head; without a can they
      // would still meet under 4 / 2 = 5 / 2 = 2.
      Key key = can ? Key{0, std::to_string(*can)} : address ? Key{1, std::to_string(floor_half(*address))} : Key{2, r.id};
      // `order` remembers when each key was first seen, since the map would otherwise impose its
      // own sorting.
      if (!groups.count(key)) order.push_back(key);
      groups[key].push_back({&r, omitted, address ? *address : NO_ADDRESS_POSITION});
    }
  };
  gather(active, false);
  gather(parked, true);

  struct Head {
    std::optional<int64_t> number;
    Json channels;
    bool omitted;
  };
  std::vector<Head> heads;
  for (const auto& key : order) {
    auto members = groups[key];
    // Channels follow their address, with the id as tie-breaker. Ids are compared as text, so "10"
    // comes before "2".
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
      if (a.position != b.position) return a.position < b.position;
      return a.rec->id < b.rec->id;
    });
    Head h;
    // The head takes the lowest number among its addressed members; with no address at all it
    // stays unnumbered for now.
    for (const auto& m : members)
      if (m.position != NO_ADDRESS_POSITION) h.number = h.number ? std::min(*h.number, floor_half(m.position)) : floor_half(m.position);
    h.channels = Json::array();
    // A head is omitted only when all its records are. The padding entries take that same value,
    // so they do not make an omitted head look partly active.
    bool all_omitted = true;
    for (const auto& m : members) {
      h.channels.push_back({{"id", m.rec->id}, {"ink", m.rec->color ? Json(*m.rec->color) : Json(nullptr)}, {"omitted", m.omitted}});
      all_omitted = all_omitted && m.omitted;
    }
    while (h.channels.size() < 2) h.channels.push_back({{"id", nullptr}, {"ink", nullptr}, {"omitted", all_omitted}});
    h.omitted = all_omitted;
    heads.push_back(std::move(h));
  }
  // Numbered heads come first in ascending order. Unnumbered ones compare as equal, and the stable
  // sort leaves them in the order they were first seen.
  std::stable_sort(heads.begin(), heads.end(), [](const Head& a, const Head& b) {
    if (a.number && b.number) return *a.number < *b.number;
    return a.number.has_value() && !b.number.has_value();
  });
  int64_t next = 0;
  bool any = false;
  for (const auto& h : heads)
    if (h.number) next = any ? std::max(next, *h.number + 1) : *h.number + 1, any = true;
  Json out = Json::array();
  for (auto& h : heads) {
    // Unnumbered heads continue after the highest number, so with heads 0 and 2 present the next
    // becomes 3. With no numbered head they start at 0.
    if (!h.number) h.number = next++;
    out.push_back({{"head", *h.number}, {"channels", h.channels}, {"omitted", h.omitted}});
  }
  return out;
}

Json detect_ink_set(const std::optional<std::string>& ink_system, const std::optional<std::string>& heads_config,
                    const std::optional<std::string>& head_omission, Json sources) {
  const auto map = ink_system ? ink_channels(*ink_system) : std::nullopt;
  const auto active = heads_config ? read_heads(*heads_config) : std::nullopt;
  std::vector<HeadRecord> parked;
  if (head_omission)
    if (auto p = read_heads(*head_omission, HEAD_OMISSION_ENGINE)) parked = std::move(*p);
  // Only the failure of both main files makes the set unavailable; the source records are returned
  // all the same.
  if (!map && !active) return {{"available", false}, {"sources", sources}};
  const std::map<int, InkChannel> slots = map.value_or(std::map<int, InkChannel>{});
  const std::vector<HeadRecord> heads_in = active.value_or(std::vector<HeadRecord>{});

  const Json heads = physical_heads(heads_in, parked);
  std::map<std::string, int64_t> in_use, omitted;
  std::map<std::string, Json> head_list;
  for (const auto& h : heads)
    for (const auto& ch : h["channels"]) {
      // Padding channels and heads without a colour have no ink and are not counted.
      if (!ch["ink"].is_string() || ch["ink"].get<std::string>().empty()) continue;
      const std::string ink = ch["ink"];
      (ch["omitted"].get<bool>() ? omitted : in_use)[ink] += 1;
      Json& list = head_list[ink];
      if (list.is_null()) list = Json::array();
      // Each head is listed once per ink, while channels are counted singly: head 2 with white on
      // both channels gives a count of 2 and the list [2]. Omitted channels also put their head in
      // this list.
      if (std::find(list.begin(), list.end(), h["head"]) == list.end()) list.push_back(h["head"]);
    }
  auto count = [](const std::map<std::string, int64_t>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? int64_t{0} : it->second;
  };
  auto heads_of = [&](const std::string& k) {
    auto it = head_list.find(k);
    return it == head_list.end() ? Json::array() : it->second;
  };
  // Colour and enabled flag come from the ink-supply slot, the counts from the heads. The flag
  // stays null when the slot is missing or does not state it, which readers must not take for
  // false.
  auto ink = [&](const std::string& name, std::optional<int> slot) {
    Json color = nullptr, enabled = nullptr;
    if (slot)
      if (auto it = slots.find(*slot); it != slots.end()) {
        if (it->second.color) color = *it->second.color;
        if (it->second.enabled) enabled = *it->second.enabled;
      }
    return Json{{"name", name},          {"slot", slot ? Json(*slot) : Json(nullptr)}, {"color", color},
                {"enabled", enabled},    {"channels", count(in_use, name)},            {"heads", count(in_use, name)},
                {"omitted", count(omitted, name)}, {"head", heads_of(name)}};
  };
  Json channels = Json::array();
  for (size_t i = 0; i < INK_SLOTS.size(); ++i) channels.push_back(ink(INK_SLOTS[i], static_cast<int>(i)));
  // The light inks have no slot in the ink-supply file, so they are listed only when a head
  // carries them, even an omitted one.
  for (const char* light : {"light_cyan", "light_magenta"})
    if (count(in_use, light) > 0 || count(omitted, light) > 0) channels.push_back(ink(light, std::nullopt));

  std::optional<bool> primer_enabled;
  // Slot 0 is the primer in INK_SLOTS. If it is missing, the flag stays empty and primer_state
  // judges by the channels in use.
  if (auto it = slots.find(0); it != slots.end()) primer_enabled = it->second.enabled;
  const bool has_slot0 = slots.count(0) > 0;
  Json primer = {{"enabled", has_slot0 && primer_enabled ? Json(*primer_enabled) : Json(nullptr)},
                 {"channels", count(in_use, "primer")},
                 {"heads", count(in_use, "primer")},
                 {"omitted", count(omitted, "primer")},
                 {"head", heads_of("primer")},
                 {"state", primer_state(primer_enabled, count(in_use, "primer"))}};
  Json nozzles = Json::object();
  // Only the active records contribute, keyed by head id; a repeated id keeps its last list.
  for (const auto& h : heads_in)
    if (!h.nozzle_replacement.empty()) nozzles[h.id] = h.nozzle_replacement;
  return {{"available", true},
          {"heads", heads},
          {"channels", channels},
          {"primer", primer},
          {"lc_lm", count(in_use, "light_cyan") > 0 || count(in_use, "light_magenta") > 0},
          {"clear_channels", count(in_use, "clear")},
          {"varnish_heads", count(in_use, "clear")},
          {"nozzle_replacement", nozzles},
          {"sources", sources}};
}

Json read_ink_set(core::App& app) {
  const Json paths = hmi_paths(app);
  Json sources = Json::array();
  std::optional<std::string> files[3];
  // The order of the keys is the order of the arguments to detect_ink_set and of `ok` below; all
  // of them must change together.
  const char* keys[3] = {"ink_system", "heads_config", "head_omission"};
  for (int i = 0; i < 3; ++i) {
    const std::string path = util::get_text(paths, keys[i]);
    // A path that is not set leaves its file empty and also gets no source record further down.
    if (path.empty()) continue;
    files[i] = read_stable(app.files(), path);
  }
  // Whether each file gave usable content decides its source record.
  const bool ink_ok = files[0] && parse_xml(cut_passwords(*files[0])) != nullptr;
  const bool heads_ok = files[1] && parse_xml(*files[1]) != nullptr;
  // The omission file counts as usable once it was read, whether or not it parses.
  const bool omission_ok = files[2].has_value();
  const bool ok[3] = {ink_ok, heads_ok, omission_ok};
  for (int i = 0; i < 3; ++i) {
    const std::string path = util::get_text(paths, keys[i]);
    if (!path.empty()) sources.push_back(source_record(app.files(), keys[i], path, ok[i]));
  }
  return detect_ink_set(files[0], files[1], files[2], sources);
}

}  // namespace tollmark::hmi
