/*
 * Checks the JSON writer and readers, then the truth rules and the text, number and time helpers
 * beside them. Most tests walk a table of cases and name the current one with SCOPED_TRACE, so a
 * failure tells which row broke. The reader tests run the same text through lenient_parse, which
 * reports by an empty result and a message, and parse_json, which throws. Bounds for a caller's
 * text apply only while a CallerJsonScope is alive, so those tests depend on where the scope
 * begins and ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "util/json.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::util {
namespace {

TEST(PyDumps, MatchesPythonJsonModule) {
  struct Case {
    const char* name;
    Json value;
    DumpOptions options;
    std::string expected;
  };
  DumpOptions indent2;
  indent2.indent = 2;
  // Copied from indent2, so this case changes the line ending and keeps the indent of 2.
  DumpOptions crlf = indent2;
  crlf.newline = "\r\n";
  DumpOptions raw;
  raw.ensure_ascii = false;
  // A character above U+FFFF is escaped as a surrogate pair: U+1D11E less 0x10000 is 0xD11E, whose
  // upper bits give d834 and lower ten bits dd1e. The byte 0x7f is not escaped, and an empty
  // object stays {} even when indenting.
  const Case cases[] = {
      {"separators", Json{{"a", 1}, {"b", Json::array({1, 2})}}, {}, R"({"a": 1, "b": [1, 2]})"},
      {"floats", Json::array({1.0, 0.5, 1e-05, 1e16, -0.0}), {}, "[1.0, 0.5, 1e-05, 1e+16, -0.0]"},
      {"non-ascii escaped", Json("Grüße €𝄞"), {}, R"("Gr\u00fc\u00dfe \u20ac\ud834\udd1e")"},
      {"non-ascii kept", Json("Grüße"), raw, "\"Grüße\""},
      {"control chars", Json(std::string("a\nb\t\x01\x7f")), {}, "\"a\\nb\\t\\u0001\x7f\""},
      {"indent", Json{{"a", Json::array({1})}, {"e", Json::object()}}, indent2, "{\n  \"a\": [\n    1\n  ],\n  \"e\": {}\n}"},
      {"crlf", Json{{"k", "v"}}, crlf, "{\r\n  \"k\": \"v\"\r\n}"},
      {"order kept", Json{{"z", 1}, {"a", 2}}, {}, R"({"z": 1, "a": 2})"},
      {"nan", Json(std::nan("")), {}, "NaN"},
      {"null bool", Json::array({nullptr, true, false}), {}, "[null, true, false]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(py_dumps(c.value, c.options), c.expected);
  }
}


// Each float in the shortest digits that read back as the same double (4.1752050594835e+78 came out
// with two digits too many before), laid out as the writer always has.
TEST(PyDumps, WritesEachFloatInItsShortestTextThatReadsBack) {
  // The rows on both sides of a switch in layout belong together: 999999999999999.0 is written in
  // plain digits and 1e15 with an exponent, 0.0001 in plain digits and 1e-05 with an exponent.
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {3.0, "3.0"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-05, "1e-05"},
      {1.5e-07, "1.5e-07"},
      {999999999999999.0, "999999999999999.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e15, "1e+15"},
      {1e16, "1e+16"},
      {1.25e17, "1.25e+17"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},
      {4.1752050594835e78, "4.1752050594835e+78"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(expected);
    const std::string text = py_dumps(Json(value));
    EXPECT_EQ(text, expected);
    if (std::isfinite(value)) {
      // -0.0 equals 0.0 in this comparison, so only the text check above holds the sign of zero.
      EXPECT_EQ(lenient_parse(text)->get<double>(), value);
    }
  }
}

TEST(LenientParse, AcceptsBomAndNonFiniteWords) {
  // The text starts with the three bytes of a UTF-8 byte order mark. The words inside the string
  // must come through unchanged, while the same words outside it are read as numbers.
  auto j = lenient_parse("\xEF\xBB\xBF{\"a\": NaN, \"b\": -Infinity, \"s\": \"NaN Infinity\"}");
  ASSERT_TRUE(j.has_value());
  EXPECT_FALSE(std::isfinite((*j)["a"].get<double>()));
  EXPECT_TRUE(std::isinf((*j)["b"].get<double>()));
  EXPECT_EQ((*j)["s"], "NaN Infinity");
  std::string err;
  EXPECT_FALSE(lenient_parse("{broken", &err).has_value());
  EXPECT_FALSE(err.empty());
}

TEST(JsonReaders, RefuseNestingDeeperThanTheLimitLikeAnyMalformedText) {
  // Wraps the number 1 in `depth` levels: a depth of 2 with braces gives {"k": {"k": 1}}.
  auto nested = [](size_t depth, char open, char close) {
    std::string t;
    for (size_t i = 0; i < depth; ++i) t += open == '{' ? "{\"k\": " : std::string(1, open);
    t += "1";
    return t + std::string(depth, close);
  };
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  // In the last case the backslash keeps the first quote after the brackets inside the string, so
  // a reader that counts brackets must follow escapes as well to find where the string ends.
  const Case cases[] = {
      {"arrays at the limit", nested(JSON_MAX_DEPTH, '[', ']'), true},
      {"objects at the limit", nested(JSON_MAX_DEPTH, '{', '}'), true},
      {"arrays one deeper", nested(JSON_MAX_DEPTH + 1, '[', ']'), false},
      {"objects one deeper", nested(JSON_MAX_DEPTH + 1, '{', '}'), false},
      {"half a million", std::string(500000, '[') + std::string(500000, ']'), false},
      {"unclosed half a million", std::string(500000, '['), false},
      {"brackets inside strings do not count", "[\"" + std::string(100000, '[') + "\\\"\"]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_EQ(lenient_parse(c.text, &err).has_value(), c.parses);
    // The message is empty exactly when the text parses, so a caller may rely on either sign.
    EXPECT_EQ(err.empty(), c.parses);
    if (c.parses) EXPECT_NO_THROW(parse_json(c.text));
    else EXPECT_THROW(parse_json(c.text), Json::parse_error);
  }
}

// The JSON library takes a NUL byte outside a string for the end of the text; both readers refuse
// text that goes on after one, naming the byte where they stopped, whatever follows it.
TEST(JsonReaders, RefuseANulByteOutsideAString) {
  using namespace util;
  struct Case {
    const char* name;
    std::string text;
    size_t at;  // the byte named, counted from 1
  };
  // Each text is given with its length, since a std::string made from a plain literal would stop
  // at the NUL. In the third case the object takes 9 bytes and the blank is the 10th, so the NUL
  // is byte 11.
  const Case cases[] = {
      {"after a number, before deep nesting", std::string("1\0", 2) + std::string(600, '['), 2},
      {"after a list", std::string("[1]\0", 4), 4},
      {"after an object and a blank", std::string("{\"a\":\"x\"} \0{}", 13), 11},
      {"after a document, at the end", std::string("\"s\"\0", 4), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse_json(c.text);
      // Reached only when parse_json did not throw.
      ADD_FAILURE() << "read";
    } catch (const Json::parse_error& e) {
      EXPECT_EQ(e.byte, c.at);
      EXPECT_NE(std::string(e.what()).find("byte " + std::to_string(c.at)), std::string::npos) << e.what();
    }
    std::string err;
    EXPECT_FALSE(lenient_parse(c.text, &err));
    EXPECT_NE(err.find("byte " + std::to_string(c.at)), std::string::npos) << err;
  }
  // Inside a string, written as its escape, it is text.
  EXPECT_EQ(parse_json(R"(["a\u0000b"])")[0].get<std::string>(), std::string("a\0b", 3));
}

// The readers build the tree the library's own reader builds, a repeated key keeping its first place
// and taking its last value, also in objects wide enough to be looked up by key.
TEST(JsonReaders, BuildTheLibrarysTreeAndKeepARepeatedKeyWhereItFirstCame) {
  std::string wide = "{";
  // Taking i modulo 25 makes 40 entries out of 25 keys, so k0 to k14 come twice. k3 comes at 3 and
  // 28 and once more in the line below, which must win with "last".
  for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i % 25) + "\": [" + std::to_string(i) + ", {\"n\": \"" + std::string(i, 's') + "\"}],";
  wide += "\"k3\": \"last\"}";
  for (const std::string& text : {std::string(R"({"b": 1, "a": 2, "b": 3})"), wide, std::string(R"([1, -2, 3.5, true, null, "x", {}, []])")}) {
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_EQ(parse_json(text), Json::parse(text));
    // The dumps are compared too, which holds the order of the keys as it is written out.
    EXPECT_EQ(py_dumps(parse_json(text)), py_dumps(Json::parse(text)));
  }
  const Json w = parse_json(wide);
  EXPECT_EQ(w.size(), 25u);
  // k0 came again at i = 25 and must still stand first.
  EXPECT_EQ(w.begin().key(), "k0");
  EXPECT_EQ(w["k3"], "last");
}

// In a caller's scope the readers keep the caller's bounds, each refused by its name, and count
// the tree in the caller's budget; outside one the same text reads.
TEST(JsonReaders, KeepACallersBoundsAndCountItsTreeInItsBudget) {
  // Counts what the reader asks for and refuses a request that would pass `room`. A refused
  // request is not added, so `taken` never exceeds `room`.
  struct Budget : JsonBudget {
    uint64_t room;
    uint64_t taken = 0;
    explicit Budget(uint64_t r) : room(r) {}
    bool take(uint64_t bytes) override {
      if (taken + bytes > room) return false;
      taken += bytes;
      return true;
    }
  };
  auto repeated = [](const std::string& open, const std::string& item, size_t n, const std::string& close) {
    std::string s = open;
    for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + item;
    return s + close;
  };
  // Builds an object of n different keys: 2 gives {"0":0,"1":0}.
  auto keys = [](size_t n) {
    std::string s = "{";
    for (size_t i = 0; i < n; ++i) s += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    return s + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    const char* limit;  // empty: read
  };
  // The repeated key is inserted right after the opening brace, so "0" appears twice while the
  // number of different keys stays at the bound. The budget case is about 1.5 MB of text but holds
  // over 500000 arrays, and its tree must count for more than the 32 MiB given.
  const Case cases[] = {
      {"elements at the bound", repeated("[", "0", JSON_MAX_ARRAY_ELEMENTS, "]"), ""},
      {"one element more", repeated("[", "0", JSON_MAX_ARRAY_ELEMENTS + 1, "]"), "json_array_elements"},
      {"keys at the bound", keys(JSON_MAX_OBJECT_KEYS), ""},
      {"one key more", keys(JSON_MAX_OBJECT_KEYS + 1), "json_object_keys"},
      {"a repeated key is no key more", keys(JSON_MAX_OBJECT_KEYS).insert(1, "\"0\":1,"), ""},
      {"nesting at the bound", std::string(JSON_CALLER_MAX_DEPTH, '[') + std::string(JSON_CALLER_MAX_DEPTH, ']'), ""},
      {"one deeper", std::string(JSON_CALLER_MAX_DEPTH + 1, '[') + std::string(JSON_CALLER_MAX_DEPTH + 1, ']'), "json_nesting"},
      {"a tree past the budget", repeated("[", repeated("[", "[]", 1000, "]"), 500, "]"), "json_memory"},
      // Deeper than any reader takes: a caller's is refused by name too, never taken for no JSON (its
      // route would read an empty body).
      {"far deeper than any reader takes", std::string(100000, '[') + std::string(100000, ']'), "json_nesting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new budget for each case, so the trees of earlier rows do not use up its room.
    Budget budget(uint64_t{32} << 20);
    {
      // The inner block ends this scope before the same text is read again without a caller's
      // bounds.
      CallerJsonScope scope(budget);
      try {
        const auto read = lenient_parse(c.text);
        // Reading without an exception is right only for a row that names no limit; a row that
        // should be refused fails here.
        EXPECT_STREQ(c.limit, "");
        EXPECT_TRUE(read.has_value());
        EXPECT_GE(budget.taken, c.text.size()) << "the tree counted less than its text";
      } catch (const JsonTooLarge& e) {
        EXPECT_EQ(e.limit(), c.limit);
      }
      // parse_json must keep the bounds as well, and still does so after lenient_parse has refused
      // a text in the same scope.
      EXPECT_THROW(parse_json(std::string(JSON_CALLER_MAX_DEPTH + 1, '[') + std::string(JSON_CALLER_MAX_DEPTH + 1, ']')), JsonTooLarge);
    }
    // Outside the scope only nesting past JSON_MAX_DEPTH is refused. The deep rows open their
    // brackets in one unbroken run, so searching for a run one longer than the limit finds them.
    const bool readable = c.text.find(std::string(JSON_MAX_DEPTH + 1, '[')) == std::string::npos;
    EXPECT_EQ(lenient_parse(c.text).has_value(), readable) << "outside a caller's scope";
  }
  Budget budget(uint64_t{32} << 20);
  CallerJsonScope scope(budget);
  // Here the deep part lies under a key of an object, and try_parse_json must throw too instead of
  // reporting text that is not JSON.
  EXPECT_THROW(try_parse_json("{\"group\": " + std::string(100000, '[') + std::string(100000, ']') + "}"), JsonTooLarge);
}

TEST(Truthy, PythonRules) {
  for (const Json& f : {Json(nullptr), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()})
    EXPECT_FALSE(truthy(f)) << f.dump();
  // The string "0", a list holding 0 and an object holding null are all true, because strings and
  // containers are judged by being empty, not by what they hold.
  for (const Json& t : {Json(true), Json(1), Json(-0.5), Json("0"), Json::array({0}), Json{{"a", nullptr}}})
    EXPECT_TRUE(truthy(t)) << t.dump();
  EXPECT_EQ(py_type_name(Json::object()), "dict");
  EXPECT_EQ(py_type_name(Json(1.5)), "float");
  EXPECT_EQ(py_type_name(Json(nullptr)), "NoneType");
}

TEST(Text, NumbersAndTimes) {
  EXPECT_EQ(parse_int("42"), 42);
  EXPECT_EQ(parse_int("+7"), 7);
  EXPECT_FALSE(parse_int("4 2").has_value());
  EXPECT_FALSE(parse_int("").has_value());
  EXPECT_EQ(parse_double("2.5"), 2.5);
  EXPECT_FALSE(parse_double("2.5x").has_value());
  // 1.25 is an exact half in binary and goes to the even digit here, unlike in
  // format_fixed_half_up below.
  EXPECT_EQ(format_fixed(1.25, 1), "1.2");
  EXPECT_EQ(format_fixed(3.0, 0), "3");
  // An exact half goes away from zero; a value just below one stays below.
  const struct {
    double value;
    int decimals;
    const char* text;
  } halves[] = {{2.5, 0, "3"},      {0.125, 2, "0.13"},  {0.375, 2, "0.38"}, {1.005, 2, "1.00"}, {9.995, 2, "9.99"},
                {99.5, 0, "100"},   {-2.5, 0, "-3"},     {-0.001, 2, "0.00"}, {0.0, 2, "0.00"},  {1e20, 2, "100000000000000000000.00"},
                {0.0125, 3, "0.013"}, {7.0, 0, "7"}};
  // 1.005 has no exact double and is stored slightly below, so it gives 1.00, while 0.125 is exact
  // and gives 0.13. -0.001 rounds to zero and loses its minus sign.
  for (const auto& h : halves) EXPECT_EQ(format_fixed_half_up(h.value, h.decimals), h.text) << h.value;
  auto t = parse_local("2026-01-02 03:04:05");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(format_local(*t), "2026-01-02 03:04:05");
  // Month 13 must be refused, not carried over into the next year as mktime would do.
  EXPECT_FALSE(parse_local("2026-13-02 03:04:05").has_value());
  EXPECT_FALSE(parse_local("yesterday").has_value());
}

}  // namespace
}  // namespace tollmark::util
