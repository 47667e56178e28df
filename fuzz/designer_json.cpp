// The designer's JSON reader: any text is read or refused naming a field, never crashes; what it
// reads is what the standard reader reads, and a refusal names "body" or a field path.
#include <string_view>
#include <variant>

#include "designer/json_body.hpp"
#include "fuzz_support.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = designer::read_designer_json(text);
  if (auto* refused = std::get_if<designer::JsonFieldRefusal>(&read)) {
    fuzz::require(!refused->field.empty(), "a refusal names a field");
    fuzz::require(refused->code == "invalid" || refused->code == "out_of_range", "a refusal has a known code");
    return 0;
  }
  Json standard;
  try {
    standard = util::parse_json(text);
  } catch (const Json::exception&) {
    fuzz::require(false, "text the designer reads is standard JSON");
  }
  fuzz::require(standard == std::get<Json>(read), "the designer reads what the standard reader reads");
  return 0;
}
