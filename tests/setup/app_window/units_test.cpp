// Origins, app ids, varints and the window's geometry: pure rules, as tables.
#include <gtest/gtest.h>

#include <stdexcept>

#include "setup/app_window/app_origin.hpp"
#include "setup/app_window/browser_window.hpp"

namespace tollmark::setup {
namespace {

// Port rules in the table: an empty port and port 0 both take the scheme's default, and leading
// zeros go, so 0005111 becomes 5111. Credentials, path, query and fragment are dropped, scheme and
// host are lower-cased, and an IPv6 host loses its brackets.
TEST(AppOrigin, MakesSchemeHostAndPort) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://127.0.0.1:5111/", "http://127.0.0.1:5111"},
      {"http://127.0.0.1:5111/jobs?x=1#y", "http://127.0.0.1:5111"},
      {"http://127.0.0.1/", "http://127.0.0.1:80"},
      {"https://127.0.0.1/", "https://127.0.0.1:443"},
      {"http://127.0.0.1:0/", "http://127.0.0.1:80"},
      {"http://127.0.0.1:0005111/", "http://127.0.0.1:5111"},
      {"http://127.0.0.1:/", "http://127.0.0.1:80"},
      {"HTTP://LOCALHOST:5112", "http://localhost:5112"},
      {"http://[::1]:5111/", "http://::1:5111"},
      {"http://user:pw@127.0.0.1:5111/", "http://127.0.0.1:5111"},
      {"", "http://:80"},
  };
  // Ports that are no plain number up to 65535 must throw, not fall back to a default: 99999 is
  // too large, 51a1 has a letter inside, -1 has a sign.
  for (const auto& c : cases) EXPECT_EQ(app_origin(c.url), c.origin) << c.url;
  for (const char* bad : {"http://127.0.0.1:99999/", "http://127.0.0.1:51a1/", "http://127.0.0.1:-1/"})
    EXPECT_THROW(app_origin(bad), std::invalid_argument) << bad;
}

// The port is dropped only where it is the default of the URL's own scheme. 8080 and 180 also end
// in "80" and must stay whole, as must 80 under https and 443 under http.
TEST(AppOrigin, DefaultPortsCompareAsAbsent) {
  EXPECT_EQ(origin_key("http://127.0.0.1:80"), "http://127.0.0.1");
  EXPECT_EQ(origin_key("https://127.0.0.1:443"), "https://127.0.0.1");
  EXPECT_EQ(origin_key(app_origin("http://127.0.0.1/")), origin_key("http://127.0.0.1:80"));
  for (const char* kept : {"http://127.0.0.1:8080", "http://127.0.0.1:180", "https://127.0.0.1:80", "http://127.0.0.1:443"})
    EXPECT_EQ(origin_key(kept), kept);
}

// The refused ids miss the rule in one way each: 31 letters, a capital, a "q" just past the range,
// 33 letters, and digits at the right length.
TEST(AppOrigin, AppIdsAreThirtyTwoLettersAToP) {
  EXPECT_TRUE(is_app_id("abcdefghijklmnopabcdefghijklmnop"));
  for (const char* bad : {"abcdefghijklmnopabcdefghijklmno", "Abcdefghijklmnopabcdefghijklmnop",
                          "abcdefghijklmnopabcdefghijklmnoq", "abcdefghijklmnopabcdefghijklmnopa", "12345678901234567890123456789012"})
    EXPECT_FALSE(is_app_id(bad)) << bad;
}

// The second value is the offset just past the varint, not its length: reading "xx\x05" from 2
// gives 3. Seven bits per byte, lowest first: 0x96 0x01 is 22 + 1 * 128 = 150.
TEST(AppOrigin, ReadsVarints) {
  EXPECT_EQ(read_varint(std::string("\x96\x01", 2), 0), (std::pair<uint64_t, size_t>{150, 2}));
  EXPECT_EQ(read_varint(std::string("xx\x05", 3), 2), (std::pair<uint64_t, size_t>{5, 3}));
  EXPECT_EQ(read_varint(std::string("\x80\x80\x01", 3), 0), (std::pair<uint64_t, size_t>{16384, 3}));
  // In none of these does a byte without the continuation bit end the number, so even ten or
  // twelve bytes are reported as truncated.
  for (const std::string& bad : {std::string(), std::string(10, '\x80'), std::string("\x96"), std::string(12, '\xff')}) {
    try {
      read_varint(bad, 0);
      ADD_FAILURE() << "no failure for " << bad.size() << " bytes";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "truncated varint");
    }
  }
}

// The full 1440x900 needs 24 pixels free on each side, so 1488x948 is the smallest area that still
// gets it. A somewhat smaller one shrinks the window, 1440x860 giving 1392x812, and places it 24
// in from the area's own corner: left 62 gives 86. The smallest areas maximize instead.
TEST(AppWindowGeometry, SizeOrPlaceOrMaximize) {
  using V = std::vector<std::string>;
  EXPECT_EQ(app_window_geometry(std::nullopt), (V{"--window-size=1440,900"}));
  struct Case {
    WorkArea area;
    V switches;
  } cases[] = {
      {{0, 0, 1920, 1040}, {"--window-size=1440,900"}},
      {{0, 0, 1488, 948}, {"--window-size=1440,900"}},
      {{0, 0, 1366, 728}, {"--start-maximized"}},
      {{0, 0, 1279, 900}, {"--start-maximized"}},
      {{0, 0, 1440, 860}, {"--window-size=1392,812", "--window-position=24,24"}},
      {{0, 0, 1536, 832}, {"--window-size=1440,784", "--window-position=24,24"}},
      {{62, 0, 1440, 900}, {"--window-size=1392,852", "--window-position=86,24"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app_window_geometry(c.area), c.switches) << c.area.left << " " << c.area.width << "x" << c.area.height;
}

// The input holds edges (left, top, right, bottom, then dots per inch) and the result holds a
// size: 1930 - 10 is the width 1920. At 120 dots per inch lengths shrink by 96/120, so 1920
// becomes 1536.
TEST(AppWindowGeometry, ScreenPixelsToCssPixels) {
  auto a = work_area_css({0, 0, 1920, 1040, 120});
  EXPECT_EQ(a.width, 1536);
  EXPECT_EQ(a.height, 832);
  EXPECT_EQ(work_area_css({0, 0, 1920, 1025, 192}).height, 512);  // 512.5: the half goes to the even neighbour
  EXPECT_EQ(work_area_css({0, 0, 1920, 1027, 192}).height, 514);  // 513.5
  auto plain = work_area_css({10, 20, 1930, 1060, 0});           // unknown dots per inch: screen pixels
  EXPECT_EQ(plain.left, 10);
  EXPECT_EQ(plain.top, 20);
  EXPECT_EQ(plain.width, 1920);
  EXPECT_EQ(plain.height, 1040);
}

TEST(AppWindowArgs, AppIdOrUrlThenProfileAndSwitches) {
  auto by_url = app_window_args("/b/chromium", "/p/_appwindow", "http://127.0.0.1:5111");
  EXPECT_EQ(by_url, (std::vector<std::string>{"/b/chromium", "--app=http://127.0.0.1:5111", "--user-data-dir=/p/_appwindow",
                                              "--window-size=1440,900", "--no-first-run", "--no-default-browser-check"}));
  auto by_id = app_window_args("/b/chromium", "/p/_appwindow", "http://127.0.0.1:5111", "abcdefghijklmnopabcdefghijklmnop");
  EXPECT_EQ(by_id[1], "--app-id=abcdefghijklmnopabcdefghijklmnop");
  // With an app id the URL must not appear in any argument, so the id replaces "--app=" and does
  // not join it.
  for (const auto& a : by_id) EXPECT_EQ(a.find("5111"), std::string::npos) << a;
}

}  // namespace
}  // namespace tollmark::setup
