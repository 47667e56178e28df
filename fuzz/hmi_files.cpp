// The readers of the printer software's files: event-log output (any encoding) assembled into
// prints, and recipe files. Any input is read or refused, never crashes.
#include <string>

#include "fuzz_support.hpp"
#include "hmi/event_log.hpp"
#include "hmi/print_assembly.hpp"
#include "hmi/recipe_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string text = hmi::decode_event_bytes(raw);
  const auto events = hmi::parse_events(hmi::wrap_events(text), 0);
  for (size_t i = 1; i < events.size(); ++i)
    fuzz::require(events[i - 1].record_id <= events[i].record_id, "events come sorted by record id");
  const auto prints = hmi::assemble_prints(events);
  fuzz::require(prints.size() <= events.size(), "at most one print per event");
  (void)hmi::decode_html_refs(raw);
  if (auto recipe = hmi::recipe_from_xml(raw)) fuzz::require((*recipe)["values"].size() == 15, "every recipe key is present");
  return 0;
}
