// Base64, the PNG writer and the UTF-8 clean-up.
#include <gtest/gtest.h>

#include "util/base64.hpp"
#include "util/png.hpp"
#include "util/utf8.hpp"

namespace tollmark::util {
namespace {

TEST(Base64, KnownTextsAndRoundTrips) {
  struct Case {
    std::string bytes, standard, url;
  };
  // The last row's 24 bits split into the values 62, 63, 62, 63, the two digits on which the
  // standard and URL alphabets differ.
  const std::vector<Case> cases = {{"", "", ""},
                                   {"f", "Zg==", "Zg"},
                                   {"fo", "Zm8=", "Zm8"},
                                   {"foo", "Zm9v", "Zm9v"},
                                   {"\xfb\xff\xbf", "+/+/", "-_-_"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64url_encode(c.bytes), c.url);
    EXPECT_EQ(base64_decode(c.standard), c.bytes);
    // The lenient decoder takes either alphabet, with or without padding.
    EXPECT_EQ(base64_decode(c.url), c.bytes);
  }
  // A lone digit carries 6 bits, too few for a byte.
  EXPECT_FALSE(base64_decode("a"));
  EXPECT_FALSE(base64_decode("ab!d"));
}

TEST(Png, WritesASignatureAndRefusesWrongSizes) {
  // Width 2 by height 3 at three bytes a pixel: 18 bytes, where the 3 by 3 call below would need
  // 27.
  std::vector<uint8_t> px(2 * 3 * 3, 0x80);
  std::string png = encode_png_rgb(2, 3, px);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_NE(png.find("IHDR"), std::string::npos);
  EXPECT_NE(png.find("IEND"), std::string::npos);
  EXPECT_TRUE(encode_png_rgb(3, 3, px).empty());
  EXPECT_TRUE(encode_png_rgb(0, 0, {}).empty());
}

TEST(Utf8, InvalidBytesAreReplacedOrDropped) {
  EXPECT_EQ(valid_utf8("a=\xC3\xA4"), "a=\xC3\xA4");
  // The literal is split because b is a hex digit and would otherwise join the \xFF escape.
  EXPECT_EQ(valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(valid_utf8("a\xC3", ""), "a");
  // A cut-off three-byte sequence yields one U+FFFD per byte, not one for the whole.
  EXPECT_EQ(valid_utf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tollmark::util

namespace tollmark::util {
namespace {

TEST(StrictBase64, OnlyThePaddedStandardFormDecodes) {
  struct Case {
    const char* text;
    // nullopt means refused; an empty string is a successful decode of zero bytes.
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},        {"YWI=", std::string("ab")}, {"YWJj", std::string("abc")},
      {"YQ==", std::string("a")}, {"YWI", std::nullopt},       {"YQ", std::nullopt},
      {"YW I=", std::nullopt},    {"YWI=\n", std::nullopt},    {"-_8=", std::nullopt},
      {"YQ==YQ==", std::nullopt}, {"Y===", std::nullopt},      {"YW=I", std::nullopt},
      {"+/8=", std::string("\xfb\xff")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_decode_strict(c.text), c.bytes);
    // The size is compared only for text that decodes; refused text has no expected size here.
    if (c.bytes) {
      EXPECT_EQ(base64_strict_decoded_size(c.text), c.bytes->size());
    }
  }
}

}  // namespace
}  // namespace tollmark::util
