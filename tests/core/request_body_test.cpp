/*
 * Checks how JSON request bodies are read, first as a whole object and then member by member.
 * Accepted input is compared by value. Refused input goes through refusal, which turns the thrown
 * HttpError into a status and a "key:field" string, so that many refusals fit in one table. The
 * member tests all read the same parsed object, whose keys are named after the kind of value they
 * hold.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/request_body.hpp"

namespace tollmark::core {
namespace {

// The status and field of the HttpError that `read` throws; nullopt when it throws none.
std::optional<std::pair<int, std::string>> refusal(const std::function<void()>& read) {
  // Only HttpError is turned into a result. Another exception type passes through and fails the
  // running test, so a wrong kind of error can't pass as a refusal.
  try {
    read();
  } catch (const HttpError& e) {
    return std::pair<int, std::string>{e.status, e.key + ":" + util::get_text(e.extra, "field")};
  }
  return std::nullopt;
}

TEST(RequestBody, BodiesThatAreNoObject) {
  struct Case {
    const char* content_type;
    const char* body;
    int status;  // 0: read as the object below
    const char* object;
  };
  // Empty or zero values that are no object (null, [], 0, "") count as an empty object, while [1],
  // "text" and 7 are refused with 400. The content type is judged too: the body {} that is
  // accepted as JSON gets 415 as text/plain.
  const Case cases[] = {
      {"application/json", R"({"a": 1})", 0, R"({"a": 1})"},
      {"application/problem+json; charset=utf-8", "{}", 0, "{}"},
      {"application/json", "null", 0, "{}"},
      {"application/json", "[]", 0, "{}"},
      {"application/json", "0", 0, "{}"},
      {"application/json", "\"\"", 0, "{}"},
      {"application/json", "[1]", 400, nullptr},
      {"application/json", "\"text\"", 400, nullptr},
      {"application/json", "7", 400, nullptr},
      {"application/json", "{", 400, nullptr},
      {"text/plain", "{}", 415, nullptr},
      {"", "{}", 415, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.content_type) + " " + c.body);
    Request req;
    // An empty content_type leaves the header out, so the last row tests a request without one.
    if (*c.content_type) req.headers.emplace("Content-Type", c.content_type);
    req.body = c.body;
    if (c.status == 0) {
      EXPECT_EQ(json_body_object(req), Json::parse(c.object));
    } else {
      auto r = refusal([&] { json_body_object(req); });
      ASSERT_TRUE(r);
      EXPECT_EQ(r->first, c.status);
    }
  }
}

TEST(RequestBody, MembersReadByType) {
  const Json b = Json::parse(R"({"n": "2.5", "sp": " 12 ", "i": 2.9, "neg": -5, "t": "x", "e": "", "z": 0,
    "yes": true, "null": null, "list": [1], "obj": {}, "huge": 1e308, "ubig": 18446744073709551615,
    "bigtext": "99999999999999999999", "overflow": "1e400", "nan": "NaN", "inf": "-inf", "half": "12.5"})");
  EXPECT_DOUBLE_EQ(body_number(b, "n", 0), 2.5);
  EXPECT_DOUBLE_EQ(body_number(b, "missing", 4), 4);
  EXPECT_DOUBLE_EQ(body_number(b, "yes", 0), 1);
  // The fourth argument raises the limit on size. With the default limit the same member is
  // refused with 422, as the "beyond the limit" row below expects.
  EXPECT_DOUBLE_EQ(body_number(b, "huge", 0, std::numeric_limits<double>::max()), 1e308);
  // A JSON number loses its fraction (2.9 gives 2), but the text "12.5" is refused with 400 in the
  // table below.
  EXPECT_EQ(body_integer(b, "i", 0), 2);
  EXPECT_EQ(body_integer(b, "neg", 0), -5);
  EXPECT_EQ(body_integer(b, "sp", 0), 12);
  EXPECT_EQ(body_text(b, "t"), "x");
  EXPECT_EQ(body_text(b, "missing", "fallback"), "fallback");
  EXPECT_TRUE(body_truth(b, "t"));
  for (const char* k : {"e", "z", "null", "obj", "missing"}) EXPECT_FALSE(body_truth(b, k)) << k;

  struct Case {
    const char* name;
    std::function<void()> read;
    int status;
    const char* field;
  };
  // 400 means the value is of the wrong kind, 422 that it is a number but too large. The 1e300
  // limit in the "ubig" and "bigtext" rows lets both values past the size limit, so the signed
  // 64-bit range itself has to refuse them: 18446744073709551615 is above 9223372036854775807.
  const Case cases[] = {
      {"letters as a number", [&] { body_number(b, "t", 0); }, 400, "t"},
      {"empty text as a number", [&] { body_number(b, "e", 0); }, 400, "e"},
      {"null as a number", [&] { body_number(b, "null", 0); }, 400, "null"},
      {"list as a number", [&] { body_number(b, "list", 0); }, 400, "list"},
      {"NaN text", [&] { body_number(b, "nan", 0); }, 400, "nan"},
      {"infinite text", [&] { body_number(b, "inf", 0); }, 400, "inf"},
      {"beyond the limit", [&] { body_number(b, "huge", 0); }, 422, "huge"},
      {"beyond a double", [&] { body_number(b, "overflow", 0); }, 422, "overflow"},
      {"fraction as a whole number", [&] { body_integer(b, "half", 0); }, 400, "half"},
      {"null as a whole number", [&] { body_integer(b, "null", 0); }, 400, "null"},
      {"huge whole number", [&] { body_integer(b, "huge", 0); }, 422, "huge"},
      {"above the signed range", [&] { body_integer(b, "ubig", 0, 1e300); }, 422, "ubig"},
      {"digits beyond the range", [&] { body_integer(b, "bigtext", 0, 1e300); }, 422, "bigtext"},
      {"object as text", [&] { body_text(b, "obj"); }, 400, "obj"},
      {"null as text", [&] { body_text(b, "null"); }, 400, "null"},
      {"number as text", [&] { body_text(b, "z"); }, 400, "z"},
  };
  for (const auto& c : cases) {
    auto r = refusal(c.read);
    // Must stop the test here when nothing was thrown, because the next lines dereference r.
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->first, c.status) << c.name;
    EXPECT_EQ(r->second, std::string(c.status == 400 ? "err_invalid_field:" : "err_number_too_large:") + c.field)
        << c.name;
  }
}

}  // namespace
}  // namespace tollmark::core
