// The designer's JSON reader: any text is read or refused naming a field, never crashes; what it
// reads is what the standard reader reads, what it refuses as a whole the standard reader refuses
// too, and a refusal names "body" or a field path.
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
    fuzz::require(refused->code == "invalid" || refused->code == "out_of_range" || refused->code == "too_large",
                  "a refusal has a known code");
    if (refused->field == "body" && refused->code == "invalid") {
      bool standard_reads = true;
      try {
        util::parse_json(text);
      } catch (const Json::exception&) {
        standard_reads = false;
      }
      fuzz::require(!standard_reads, "text the designer refuses whole is no standard JSON either");
    }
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
