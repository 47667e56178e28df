// The JSON reader: any text either parses or is refused, never crashes; what parses writes back
// to text that reads as the same value, and reads alike for a caller unless past a caller's bound.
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
  {
    // Read for a caller, the text gives the same value, or is refused by one of the caller's bounds.
    struct Budget final : util::JsonBudget {
      uint64_t left = uint64_t{1} << 20;
      bool take(uint64_t bytes) override {
        if (bytes > left) return false;
        left -= bytes;
        return true;
      }
    } budget;
    util::CallerJsonScope as_a_caller(budget);
    try {
      auto bounded = util::lenient_parse(text);
      fuzz::require(bounded.has_value() == value.has_value(), "a caller's text reads as any text");
      if (bounded) fuzz::require(util::py_dumps(*bounded) == util::py_dumps(*value), "a caller's text reads as the same value");
    } catch (const util::JsonTooLarge&) {
    }
  }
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
