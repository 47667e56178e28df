// Reading the HMI's event-log entries: decoding, XML clean-up, the entry fields and what is skipped.
#include <gtest/gtest.h>

#include <string>

#include "hmi/event_log.hpp"
#include "util/utf8.hpp"

namespace tollmark::hmi {
namespace {

// Builds one event entry in the XML form that parse_events reads; the tests join several and pass
// them through wrap_events. The text goes in unescaped, so a caller writes its own references, and
// extra_system lands inside System after Execution. The defaults matter to the checks: process id
// 420, and a time with seven fraction digits, one more than a record keeps.
std::string event(int64_t id, const std::string& text, const std::string& extra_system = "",
                  const std::string& provider = "Tarnel", const std::string& time = "2024-05-01T08:15:42.1234567Z") {
  return "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='" + provider +
         "'/><EventID Qualifiers='0'>1</EventID><TimeCreated SystemTime='" + time + "'/><EventRecordID>" +
         std::to_string(id) + "</EventRecordID><Execution ProcessID='420' ThreadID='7'/>" + extra_system +
         "</System><EventData><Data>" + text + "</Data></EventData></Event>";
}

// Takes one- and two-byte UTF-8 sequences and writes one 16-bit unit for each character, without a
// byte order mark; the caller puts the mark in front where a case needs it.
std::string utf16(const std::string& utf8, bool big_endian) {
  // ASCII and Latin-1 only: enough for the fixtures.
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned cp = static_cast<unsigned char>(utf8[i]);
    // A lead byte of 0xC0 or more takes the next byte with it, and the extra ++i keeps the loop
    // from reading that byte again. For C3 A9: 0x03 << 6 is 0xC0, and OR 0x29 gives 0xE9.
    if (cp >= 0xC0) cp = ((cp & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
    const char hi = static_cast<char>(cp >> 8), lo = static_cast<char>(cp & 0xFF);
    // The braces build a string of exactly two characters, so the zero high byte of an ASCII
    // character is kept.
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

TEST(EventLog, EveryEncodingOfTheToolGivesTheSameRecords) {
  const std::string xml = event(812, "Starting print of Caf\xC3\xA9, total 2 passes, R-Speed 60") + event(813, "Print Started:");
  std::string ansi = xml;
  // The two bytes of the accented letter become the single byte E9. The comma after it is no
  // continuation byte, so the result is not valid UTF-8 and has to be read as ANSI.
  ansi.replace(ansi.find("\xC3\xA9"), 2, "\xE9");
  const struct {
    const char* name;
    std::string raw;
  } cases[] = {{"utf-8", xml},
               {"utf-16 le with mark", "\xFF\xFE" + utf16(xml, false)},
               {"utf-16 be with mark", "\xFE\xFF" + utf16(xml, true)},
               {"utf-16 le without mark", utf16(xml, false)},
               {"ansi", ansi}};
  // The reference skips decode_event_bytes because xml is UTF-8 already; each case below must
  // decode to the same records, compared whole and not by text alone.
  const auto expected = parse_events(wrap_events(xml), 0);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(expected[0].text, "Starting print of Caf\xC3\xA9, total 2 passes, R-Speed 60");
  for (const auto& c : cases) EXPECT_EQ(parse_events(wrap_events(decode_event_bytes(c.raw)), 0), expected) << c.name;
}

TEST(EventLog, UndefinedAnsiBytesBecomeReplacementCharacters) {
  // Byte 0x81 has no character in Windows-1252 and becomes U+FFFD, while 0x80 in the next check is
  // the euro sign there.
  EXPECT_EQ(decode_event_bytes("a\x81z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(decode_event_bytes("\x80"), "\xE2\x82\xAC");
}

TEST(EventLog, DeclarationsAreDroppedAndTheDocumentEnclosed) {
  EXPECT_EQ(wrap_events(""), "<Events></Events>");
  // XML allows a declaration only at the very start, so the second one would make the joined text
  // malformed. The line break between the two entries stays; the white space at both ends goes.
  EXPECT_EQ(wrap_events("<?xml version='1.0'?>\n<Event/>\n<?xml version='1.0'?><Event/>  "),
            "<Events><Event/>\n<Event/></Events>");
  // A document that already has the Events root is not enclosed a second time.
  EXPECT_EQ(wrap_events("<Events><Event/></Events>"), "<Events><Event/></Events>");
  EXPECT_TRUE(parse_events(wrap_events(""), 0).empty());
}

TEST(EventLog, EntryFieldsAndSkippedEntries) {
  const std::string doc = wrap_events(
      event(1, "other provider", "", "Other") + event(2, "case differs", "", "tarnel") + event(812, "at the bookmark") +
      event(813, "Print&amp;lt;x&amp;#160;") +
      "<Event><System><Provider Name='Tarnel'/><EventID>4</EventID><EventID>9</EventID>"
      "<TimeCreated SystemTime='2024-05-01T08:15:42Z'/><EventRecordID> 814 </EventRecordID><Execution/></System>"
      "<EventData><Data>Print</Data><Data/><Data>done</Data></EventData></Event>"
      "<Event><System><Provider Name='Tarnel'/><EventID>1</EventID><TimeCreated SystemTime='2024-05-01T08:15:42.5Z'/>"
      "<EventRecordID>815</EventRecordID></System></Event>"
      "<Event><System><Provider Name='Tarnel'/><EventID>1</EventID><EventRecordID>816</EventRecordID></System></Event>"
      "<Event><System><Provider Name='Tarnel'/><EventID>1</EventID><TimeCreated SystemTime='2024-05-01T08:15:42Z'/>"
      "<EventRecordID>817</EventRecordID><Execution ProcessID='abc'/></System></Event>");
  std::optional<std::string> error;
  // The bookmark is exclusive: 812 itself is left out and 813 is the first record. Entry 816 has
  // no time and 817 a process id that is no number; both are passed over without setting the
  // error.
  const auto recs = parse_events(doc, 812, &error);
  EXPECT_FALSE(error);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].record_id, 813);
  // The XML parser turns &amp;lt; into &lt; and &amp;#160; into &#160;; the HTML step then gives
  // "<" and the no-break space that is trimmed.
  EXPECT_EQ(recs[0].text, "Print<x");  // escaped once more for XML, trailing no-break space trimmed
  EXPECT_EQ(recs[0].pid, 420);
  EXPECT_EQ(recs[0].time_utc, "2024-05-01T08:15:42.123456Z");
  EXPECT_EQ(recs[1].record_id, 814);
  // Of the two EventID elements, 4 and 9, the last one counts.
  EXPECT_EQ(recs[1].event_id, 9);
  // An Execution element without a ProcessID gives 0 and keeps the entry, unlike the unreadable id
  // of 817.
  EXPECT_EQ(recs[1].pid, 0);
  // Data elements are joined by one space each, and the empty one in the middle still counts,
  // hence two spaces.
  EXPECT_EQ(recs[1].text, "Print  done");
  EXPECT_EQ(recs[2].record_id, 815);
  // An entry without EventData is kept with an empty text.
  EXPECT_EQ(recs[2].text, "");
  EXPECT_EQ(recs[2].time_utc, "2024-05-01T08:15:42.500000Z");
}

TEST(EventLog, MalformedDocumentGivesNoRecordsAndAnError) {
  std::optional<std::string> error;
  EXPECT_TRUE(parse_events("<Events><Event></Events>", 0, &error).empty());
  ASSERT_TRUE(error);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // parser's own wording open.
  EXPECT_EQ(error->rfind("event log XML: ", 0), 0u);
  // No document type or entity is processed.
  error.reset();
  // Two outcomes are accepted: no record at all, or a record whose text does not hold the entity's
  // value.
  const auto recs = parse_events("<!DOCTYPE Events [<!ENTITY x 'boom'>]><Events>" + event(5, "&x;") + "</Events>", 0, &error);
  for (const auto& r : recs) EXPECT_EQ(r.text.find("boom"), std::string::npos);
}

// Fractions are filled up or cut to six digits, never rounded: .9999999 becomes .999999, where
// rounding would carry into second 43. A time without the T separator, or an empty one, gives no
// value.
TEST(EventLog, UtcTimes) {
  const struct {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {{"2024-05-01T08:15:42.1234567Z", "2024-05-01T08:15:42.123456Z"},
               {"2024-05-01T08:15:42Z", "2024-05-01T08:15:42.000000Z"},
               {"2024-05-01T08:15:42.5Z", "2024-05-01T08:15:42.500000Z"},
               {"2024-05-01T08:15:42.9999999+02:00", "2024-05-01T08:15:42.999999Z"},
               {"2024-05-01 08:15:42", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(utc_iso(c.in), c.out) << c.in;
}

// References are resolved in a single pass, so &amp;amp; ends as &amp; and not as a bare
// ampersand. As in HTML, a known name may lack its semicolon or run into letters (&notit; starts
// with &not), 0x80 maps to the euro sign, and zero or a number beyond Unicode gives U+FFFD. What
// cannot be resolved stays as written.
TEST(EventLog, HtmlReferences) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"a &lt; b", "a < b"},      {"&amp;amp;", "&amp;"},         {"&#65;&#x42;&#X43", "ABC"},
               {"&notit;", "\xC2\xACit;"}, {"&unknown;", "&unknown;"},     {"&#0;", "\xEF\xBF\xBD"},
               {"&#x80;", "\xE2\x82\xAC"}, {"&copy 2024", "\xC2\xA9 2024"}, {"& alone", "& alone"},
               {"&#;", "&#;"},             {"&#99999999999;", "\xEF\xBF\xBD"}};
  for (const auto& c : cases) EXPECT_EQ(decode_html_refs(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tollmark::hmi
