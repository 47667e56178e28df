// The print compiler over any print document the check accepts, without a design folder (vector
// layers and path plates draw; a layer that needs stored pixels or a placed file is refused), and
// the report read back from the bytes it writes: a refusal is always a print-document fault with
// a field path, and every compiled PDF reports its five entries.
#include <string>

#include "designer/compiler/compile_pdf.hpp"
#include "designer/compiler/pdf_report.hpp"
#include "designer/print_doc/print_check.hpp"
#include "designer/print_doc/print_error.hpp"
#include "designer/print_doc/print_json.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark::designer;
  const std::string text(reinterpret_cast<const char*>(data), size);
  PrintValue doc;
  try {
    doc = parse_print_json(text);
    designer_print_check(doc);
  } catch (const PrintJsonError&) {
    return 0;
  } catch (const DesignerPrintError&) {
    return 0;
  }
  std::string bytes;
  try {
    bytes = designer_compile_pdf(nullptr, doc);
  } catch (const DesignerPrintError& e) {
    tollmark::fuzz::require(!e.field().empty(), "a compile fault names its field");
    return 0;
  }
  const tollmark::Json report = designer_pdf_report(bytes);
  tollmark::fuzz::require(report.is_object() && report.size() == 5, "the report of a compiled PDF has five entries");
  return 0;
}
