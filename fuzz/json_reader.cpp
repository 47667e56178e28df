// The JSON reader: any text either parses or is refused, never crashes; what parses writes back
// to text that reads as the same value.
#include <string_view>

#include "fuzz_support.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    util::parse_json(text);
  } catch (const Json::exception&) {
  }
  auto value = util::lenient_parse(text);
  if (!value) return 0;
  (void)util::truthy(*value);
  for (bool ascii : {true, false}) {
    util::DumpOptions o;
    o.ensure_ascii = ascii;
    o.indent = ascii ? -1 : 2;
    const std::string written = util::py_dumps(*value, o);
    auto again = util::lenient_parse(written);
    fuzz::require(again.has_value(), "written JSON reads again");
    fuzz::require(util::py_dumps(*again, o) == written, "written JSON reads as the same value");
  }
  return 0;
}
