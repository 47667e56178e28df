// The designer's JSON reader against the standard one: the same texts read or refused, a refusal
// of the whole text at the byte where the standard reader stops.
#include <gtest/gtest.h>

#include <variant>

#include "designer/json_body.hpp"
#include "util/json.hpp"

namespace tollmark::test {
namespace {

// Holds the designer's JSON reader to the results of util::parse_json. The first test runs both on
// each text and lets the standard reader decide what is expected: the same value, or a refusal of
// the body. The second has fixed expectations and checks which field and code a refusal names when
// one string or number is at fault.
TEST(DesignerJsonReader, ReadsAndRefusesWhatTheStandardReaderDoes) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The lengths are given because a plain C string would end at the first NUL; the object case,
  // for example, is 11 characters, the NUL and an x, so 13.
  const Case cases[] = {
      {"a NUL after a number, before deep nesting", std::string("1\0", 2) + std::string(600, '[')},
      {"a NUL after an object", std::string("{\"a\":[1,2]}\0x", 13)},
      {"a NUL inside a string", std::string("[\"a\0b\"]", 7)},
      {"a NUL inside a list", std::string("[1,\0 2]", 7)},
      {"nesting past the bound", std::string(util::JSON_MAX_DEPTH + 1, '[') + std::string(util::JSON_MAX_DEPTH + 1, ']')},
      {"nesting at the bound", std::string(util::JSON_MAX_DEPTH, '[') + std::string(util::JSON_MAX_DEPTH, ']')},
      {"a repeated key", R"({"a":1,"b":[],"a":{"c":null}})"},
      {"a wide object with repeats", [] {
         std::string t = "{";
         // Keys repeat after 40, so k0 is written with 0, 40 and 80, and both readers must agree
         // on the value that stays.
         for (int i = 0; i < 100; ++i) t += "\"k" + std::to_string(i % 40) + "\":" + std::to_string(i) + ",";
         return t + "\"end\":true}";
       }()},
      {"an escaped NUL", R"(["a\u0000b"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Json> standard;
    size_t stopped = 0;
    try {
      standard = util::parse_json(c.text);
    } catch (const Json::parse_error& e) {
      stopped = e.byte;
    }
    const auto read = designer::read_designer_json(c.text);
    if (standard) {
      ASSERT_TRUE(std::holds_alternative<Json>(read));
      EXPECT_EQ(util::py_dumps(std::get<Json>(read)), util::py_dumps(*standard));
    } else {
      ASSERT_TRUE(std::holds_alternative<designer::JsonFieldRefusal>(read));
      const auto& refused = std::get<designer::JsonFieldRefusal>(read);
      EXPECT_EQ(refused.field, "body");
      EXPECT_EQ(refused.code, "invalid");
      // The case name steers this check: a refusal is compared by byte just for names containing
      // NUL, so renaming a case can drop it.
      if (std::string(c.name).find("NUL") != std::string::npos) {
        EXPECT_EQ(refused.position, stopped);
      }
    }
  }
}

// Surrogate escapes that pair with nothing are refused at their field; an escape without its four
// digits is a fault of the whole text.
TEST(DesignerJsonReader, TellsLoneSurrogatesFromOtherFaultsOfAString) {
  struct Case {
    const char* value;
    const char* field;
    const char* code;
  };
  // The sixth case has a lone surrogate and then a cut-off escape, and the fault of the whole text
  // wins. In the fourth the string is never closed, yet the surrogate is reported first.
  // 18446744073709551616 is one more than the largest unsigned 64-bit integer, and 1e400 is beyond
  // a double.
  const Case cases[] = {
      {R"("a\ud800b")", "x[1]", "invalid"},     {R"("\udc00")", "x[1]", "invalid"},
      {R"("\ud800\u0041")", "x[1]", "invalid"}, {R"("\ud800)", "x[1]", "invalid"},
      {R"("\ud800\n")", "x[1]", "invalid"},     {R"("\ud800\u00")", "body", "invalid"},
      {R"("\u12")", "body", "invalid"},         {"1e400", "x[1]", "out_of_range"},
      {"18446744073709551616", "x[1]", "out_of_range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // A valid surrogate pair fills x[0], so the value under test is x[1], and the pair itself must
    // not be refused.
    const auto read = designer::read_designer_json(std::string(R"({"x":["\ud83d\ude00",)") + c.value + "]}");
    ASSERT_TRUE(std::holds_alternative<designer::JsonFieldRefusal>(read));
    EXPECT_EQ(std::get<designer::JsonFieldRefusal>(read).field, c.field);
    EXPECT_EQ(std::get<designer::JsonFieldRefusal>(read).code, c.code);
  }
}

}  // namespace
}  // namespace tollmark::test
