// A change of the general settings (PUT /api/settings) from a device of the shop's network, the
// input its body, through the program's router and gates. A device chooses no folder or program of
// this PC and answers no question of its setup: whatever it sends, those keys stay as they were, in
// the file and in memory, and nothing else it may not change moves; a refusal other than "set on
// this PC" changes nothing at all; and a 2xx answer means the file holds what was asked of every
// key it may change (and that it asked no change of the others). "$ROOT" in the input stands for the
// folder that holds the starting document's folders.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/app.hpp"
#include "fuzz_support.hpp"
#include "route_harness.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace {

using namespace tollmark;

// What only this PC changes through this route, the texts among them read trimmed.
constexpr const char* PC_TEXT_KEYS[] = {"onyx_root",           "onyx_exe_path",   "art_source", "isi_output_folder",
                                        "autoprep_parts_root", "scan_code_folder"};
constexpr const char* PC_OTHER_KEYS[] = {"media_printer_folders", "onboarding_completed", "usage_analytics", "site_pulse"};
// What a device of the network may change here; every other key of the document stays.
constexpr const char* LAN_KEYS[] = {"ink_currency",  "printer_name",       "alert_color",  "alert_volume",
                                    "scan_code_enabled", "scan_code_part_map", "media_rotations", "media_colors",
                                    "pinned_parts",  "ink_prices",         "isi_naming_template", "lan_networks"};

bool lan_key(const std::string& key) {
  return std::any_of(std::begin(LAN_KEYS), std::end(LAN_KEYS), [&](const char* k) { return key == k; });
}

Json member(const Json& doc, const std::string& key) {
  auto it = doc.find(key);
  return it == doc.end() ? Json() : *it;
}

// The text a key that takes "a text or a false value" stores for `sent`; nullopt when it refuses it.
std::optional<std::string> text_or_empty(const Json& sent) {
  if (sent.is_string()) return util::trim(sent.get<std::string>());
  if (!util::truthy(sent)) return std::string();
  return std::nullopt;
}

// After a 2xx answer: the key `key` was sent as `sent`; does the document `now` hold what was asked?
bool holds_what_was_asked(const std::string& key, const Json& sent, const Json& now, const Json& before) {
  const Json got = member(now, key);
  if (key == "alert_color") return sent.is_string() ? got == Json(util::trim(sent.get<std::string>())) : got == member(before, key);
  if (key == "alert_volume") {
    if (sent.is_number()) return got == Json(static_cast<int64_t>(std::clamp(std::trunc(sent.get<double>()), 0.0, 100.0)));
    return got.is_number_integer() && got.get<int64_t>() >= 0 && got.get<int64_t>() <= 100;
  }
  if (key == "scan_code_enabled") return got == Json(util::truthy(sent));
  if (key == "scan_code_part_map" || key == "media_rotations" || key == "media_colors")
    return sent.is_object() ? got == sent : got == member(before, key);
  if (key == "pinned_parts") {
    if (!sent.is_array()) return got == member(before, key);
    Json texts = Json::array();
    for (const auto& p : sent)
      if (p.is_string()) texts.push_back(p);
    return got == texts;
  }
  if (key == "printer_name" || key == "isi_naming_template") {
    auto want = text_or_empty(sent);
    return want && got == Json(*want);
  }
  if (key == "ink_currency") return sent.is_string() && got == Json(util::to_lower(util::trim(sent.get<std::string>())));
  if (key == "lan_networks") return (sent.is_string() || sent.is_array()) ? got.is_array() : got == member(before, key);
  if (key == "ink_prices") {
    if (!sent.is_object()) return got == member(before, key);
    for (const auto& [code, table] : sent.items())
      if (table.is_object() && !(got.is_object() && got.contains(code) && got[code].is_object())) return false;
    return true;
  }
  return true;
}

// A value sent for a key only this PC changes asks a change of it.
bool asks_pc_change(const std::string& key, const Json& sent, const Json& before) {
  const Json was = member(before, key);
  if (key == "media_printer_folders") return sent.is_object() && sent != was;
  if (key == "onboarding_completed") return util::truthy(sent) != util::truthy(was);
  if (key == "site_pulse") return util::truthy(sent) != util::truthy(was);
  if (key == "usage_analytics") return false;  // read as a yes/no of its own; held unchanged below
  return sent.is_string() && Json(util::trim(sent.get<std::string>())) != was;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& h = fuzz::RouteHarness::get();
  h.reset();
  const std::string body = h.with_root(std::string(reinterpret_cast<const char*>(data), size));
  const fuzz::RouteAnswer answer = h.call(fuzz::LAN_CALLER, "PUT", "/api/settings", body);
  const Json& before = h.start();
  const Json now = h.saved();

  fuzz::require(answer.status < 500, "a settings change is answered, never a failure of the server");
  fuzz::require(now == h.app().settings.snapshot(), "the settings file holds what the program holds");
  for (const char* key : PC_TEXT_KEYS)
    fuzz::require(member(now, key) == member(before, key), "a device of the network changes no folder or program of this PC");
  for (const char* key : PC_OTHER_KEYS)
    fuzz::require(member(now, key) == member(before, key), "a device of the network changes no folder map or setup answer");
  for (const auto* doc : {&now, &before})
    for (const auto& [key, value] : doc->items()) {
      (void)value;
      if (!lan_key(key) && member(now, key) != member(before, key)) {
        std::fprintf(stderr, "fuzz: %s was %s, is %s\n", key.c_str(), member(before, key).dump().c_str(), member(now, key).dump().c_str());
        fuzz::require(false, "a settings change moves only keys of the change");
      }
    }

  if (!answer.ok()) {
    if (answer.status != 403 || answer.code() != "set_on_this_pc")
      fuzz::require(now == before, "a refused settings change changes nothing");
    return 0;
  }
  // A 2xx answer: the body was an object (or nothing), every key it asked of is as asked.
  std::optional<Json> sent;
  if (!util::trim(body).empty()) sent = util::lenient_parse(body);
  if (!sent || !sent->is_object()) return 0;
  for (const auto& [key, value] : sent->items()) {
    if (lan_key(key)) fuzz::require(holds_what_was_asked(key, value, now, before), "a 2xx settings change holds what was asked");
    const bool pc = std::any_of(std::begin(PC_TEXT_KEYS), std::end(PC_TEXT_KEYS), [&](const char* k) { return key == k; }) ||
                    std::any_of(std::begin(PC_OTHER_KEYS), std::end(PC_OTHER_KEYS), [&](const char* k) { return key == k; });
    if (pc) fuzz::require(!asks_pc_change(key, value, before), "a change of this PC's folders is never answered 2xx to a device");
  }
  return 0;
}
