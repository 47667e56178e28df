// An edit of a preset (PUT /api/presets/<id>) through the program's router and gates: the first
// byte picks the caller (this PC or a device of the network) and the preset (the one stored or one
// that is not), the rest is the body. A 2xx edit is what the settings hold: the answer is the stored
// record, each field sent is stored as sent (names trimmed), its resolution is empty or one the
// printer prints at, a device moved no hot folder, and nothing beside the presets and the profile
// groups in use moved; a refused edit changes nothing at all.
#include <cstring>
#include <string>

#include "core/app.hpp"
#include "fuzz_support.hpp"
#include "isi/printer_models.hpp"
#include "route_harness.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace {

using namespace tollmark;

bool printer_resolution(const std::string& key) {
  for (const auto& r : isi::RESOLUTIONS)
    if (std::strcmp(r.key, key.c_str()) == 0) return true;
  return false;
}

const Json* preset_of(const Json& doc, const std::string& id) {
  auto it = doc.find("presets");
  if (it == doc.end() || !it->is_array()) return nullptr;
  for (const auto& rec : *it)
    if (rec.is_object() && rec.value("id", Json()) == Json(id)) return &rec;
  return nullptr;
}

Json member(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it == doc.end() ? Json() : *it;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto& h = fuzz::RouteHarness::get();
  h.reset();
  const bool here = (data[0] & 0x01) != 0;
  const std::string id = (data[0] & 0x02) != 0 ? "p2" : "p1";
  const std::string body = h.with_root(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  const fuzz::RouteAnswer answer = h.call(here ? fuzz::THIS_PC_CALLER : fuzz::LAN_CALLER, "PUT", "/api/presets/" + id, body);
  const Json& before = h.start();
  const Json now = h.saved();

  fuzz::require(answer.status < 500, "a preset edit is answered, never a failure of the server");
  fuzz::require(now == h.app().settings.snapshot(), "the settings file holds what the program holds");
  if (!answer.ok()) {
    fuzz::require(now == before, "a refused preset edit changes nothing");
    return 0;
  }
  fuzz::require(id == "p1", "only a stored preset is edited");
  for (const auto& [key, value] : now.items())
    if (key != "presets" && key != "profiles_in_use")
      fuzz::require(value == member(before, key.c_str()), "a preset edit changes nothing beside the presets");
  for (const auto& [key, value] : before.items())
    fuzz::require(now.contains(key), "a preset edit removes no setting");

  const Json* rec = preset_of(now, id);
  fuzz::require(rec != nullptr, "the edited preset is stored");
  fuzz::require(answer.json == *rec, "a 2xx preset edit answers the record as stored");
  const Json resolution = member(*rec, "resolution");
  fuzz::require(resolution.is_string() && (resolution.get<std::string>().empty() || printer_resolution(resolution.get<std::string>())),
                "a stored preset's resolution is empty or one the printer prints at");
  if (!here) fuzz::require(member(*rec, "folder") == member(*preset_of(before, id), "folder"), "a device moves no hot folder");

  const std::optional<Json> sent = util::lenient_parse(body);
  fuzz::require(sent && sent->is_object(), "a 2xx preset edit was sent an object");
  const auto sent_text = [&](const char* key) -> std::optional<std::string> {
    auto it = sent->find(key);
    if (it == sent->end()) return std::nullopt;
    fuzz::require(it->is_string(), "a preset's text field is taken only as a text");
    return it->get<std::string>();
  };
  if (auto name = sent_text("name")) fuzz::require(member(*rec, "name") == Json(util::trim(*name)), "the name is stored as sent");
  if (auto folder = sent_text("folder")) fuzz::require(member(*rec, "folder") == Json(util::trim(*folder)), "the hot folder is stored as sent");
  if (sent->contains("resolution")) fuzz::require(member(*rec, "resolution") == (*sent)["resolution"], "the resolution is stored as sent");
  for (const char* key : {"auto_name", "raw_name"})
    if (sent->contains(key)) fuzz::require(member(*rec, key) == (*sent)[key], "a name field is stored as sent");
  if (const Json code = member(*rec, "code_override"); !code.is_null()) {
    size_t chars = 0;
    if (code.is_string())
      for (unsigned char c : code.get<std::string>()) chars += (c & 0xC0) != 0x80;
    fuzz::require(code.is_string() && chars >= 1 && chars <= 5, "a preset's short code has one to five characters");
  }
  for (const char* key : {"hidden", "missing"})
    if (sent->contains(key) && !(key == std::string("hidden") && rec->value("hidden", true) == false))
      fuzz::require(member(*rec, key) == Json(util::truthy((*sent)[key])), "a yes/no field is stored as sent");
  return 0;
}
