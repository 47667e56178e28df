// The print-document reader and contract check over any text, and the path-data conversion of
// whatever the check accepts: a refusal is always one of the two errors with a field path, never
// another failure; an accepted document's path data converts, every point within the bound.
#include <cmath>
#include <string>

#include "designer/print_doc/print_check.hpp"
#include "designer/print_doc/print_json.hpp"
#include "designer/print_doc/svg_path.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark::designer;
  const std::string text(reinterpret_cast<const char*>(data), size);
  PrintValue doc;
  try {
    doc = parse_print_json(text);
  } catch (const PrintJsonError&) {
    return 0;
  }
  try {
    designer_print_check(doc);
  } catch (const DesignerPrintError& e) {
    tollmark::fuzz::require(std::string(e.what()) == e.field() + ": " + e.why(), "a fault's message is its path and reason");
    return 0;
  }
  const auto converts = [](const PrintValue& d) {
    try {
      const Box b = designer_svg_to_pdf(d.text).second;
      for (double v : {b.x0, b.y0, b.x1, b.y1})
        tollmark::fuzz::require(std::abs(v) <= DESIGNER_MAX_COORD_IN, "an accepted point is within the bound");
    } catch (const DesignerValueError&) {
      tollmark::fuzz::require(false, "accepted path data converts");
    }
  };
  for (const auto& layer : doc.find("layers")->items)
    if (const PrintValue* items = layer.find("items"))
      for (const auto& item : items->items) converts(*item.find("d"));
  for (const auto& plate : doc.find("plates")->members)
    for (const auto& entry : plate.second.items)
      if (const PrintValue* d = entry.find("d")) converts(*d);
  return 0;
}
