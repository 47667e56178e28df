// The print-document reader and contract check over any text, and the path-data conversion of
// whatever the check accepts: a refusal is always one of the two errors with a field path, never
// another failure; an accepted document's path data converts or is refused with a value error.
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
  for (const auto& layer : doc.find("layers")->items) {
    if (const PrintValue* items = layer.find("items")) {
      for (const auto& item : items->items) {
        try {
          designer_svg_to_pdf(item.find("d")->text);
        } catch (const DesignerValueError&) {
        }
      }
    }
  }
  return 0;
}
