// The ink-supply and head files, and the ink set detected from them.
#include <gtest/gtest.h>

#include "hmi/ink_files.hpp"
#include "hmi/ink_set_detect.hpp"
#include "hmi/ink_set_saved.hpp"
#include "print_log_fixture.hpp"
#include "support/log_capture.hpp"

namespace tollmark::hmi {
namespace {

// Checks the ink files from the bottom up: first the parsers on literal strings, then
// physical_heads on hand-built records, then detect_ink_set on whole documents, and at last
// read_ink_set on files in a test folder. Each layer feeds the next, so a changed parsing rule
// also shows up in the later tests. Only InkSetFiles needs the application object. The closing
// test covers the saved ink set, which is JSON in a newer form with heads or an older one with
// channels only.
TEST(InkFiles, NozzleLists) {
  const struct {
    const char* text;
    std::vector<int64_t> nozzles;
    // Set only when a range is dropped for its width. 1-65537 holds 65537 numbers, one too many,
    // so it goes and the 4 after it stays. Malformed pieces such as "4-" or "-3" are dropped
    // without setting it.
    bool skipped;
  } cases[] = {{"3, 7-9;12 15-13", {3, 7, 8, 9, 12, 13, 14, 15}, false},
               {"12 - 15", {12, 15}, false},
               {"5,5,5", {5}, false},
               {"", {}, false},
               {"x, -3, 4-, 2", {2}, false},
               {"1-65536", {}, false},
               {"0-99999999999", {}, true},
               {"1-65537 4", {4}, true}};
  for (const auto& c : cases) {
    bool skipped = false;
    const auto got = nozzle_list(std::string(c.text), &skipped);
    // The widest range still accepted is checked by its size alone, because its table row holds an
    // empty list that the comparison below would reject.
    if (std::string(c.text) == "1-65536") {
      EXPECT_EQ(got.size(), 65536u);
      continue;
    }
    EXPECT_EQ(got, c.nozzles) << c.text;
    EXPECT_EQ(skipped, c.skipped) << c.text;
  }
  EXPECT_TRUE(nozzle_list(std::nullopt).empty());
}

TEST(InkFiles, InkChannelsAndPasswords) {
  // The first password holds a control character and a bare "<&", neither of which is legal in
  // XML, so the channels can be read only if password content doesn't reach the parser.
  const std::string data =
      "<InkSystem><Password>\x01<&</Password><password kind='x'/><PasswordHint>h</PasswordHint>"
      "<InkChannel name=' 3 ' Enable='True' color='Cyan'/><InkChannel enable='0' color=''/>"
      "<InkChannel name='12' enable='1'/><InkChannel name='2' color='Y1'/><InkChannel name='2' color='Y2'/></InkSystem>";
  const auto map = ink_channels(data);
  ASSERT_TRUE(map);
  // Five elements leave three keys: ' 3 ' is trimmed to 3, the nameless one takes 1, no key 12
  // appears, and the two named 2 share a key that the later one wins.
  EXPECT_EQ(map->size(), 3u);
  EXPECT_EQ(map->at(3).enabled, true);
  EXPECT_EQ(map->at(3).color, "Cyan");
  EXPECT_EQ(map->at(1).enabled, false);  // no usable name: the position
  // An empty colour counts as no colour, not as an ink with an empty name.
  EXPECT_FALSE(map->at(1).color);
  EXPECT_EQ(map->at(2).color, "Y2");
  EXPECT_FALSE(map->at(2).enabled);
  // The cut must match the whole element name; matching by prefix would also remove PasswordHint.
  EXPECT_NE(cut_passwords(data).find("PasswordHint"), std::string::npos);
  // A document that doesn't parse gives no map at all, which callers can tell from an empty one.
  EXPECT_FALSE(ink_channels("<InkSystem>"));
}

TEST(InkFiles, HeadsAndValues) {
  const auto heads = read_heads(
      "<c><add id='A' color=' Light Cyan ' CanAddress='' can='5' headaddress='4' badnozzles='1-2'/>"
      "<add id='B' color='Spot 3' can='5'/><add id='C' color='Varnish'/><add id='D'/></c>");
  ASSERT_TRUE(heads);
  ASSERT_EQ(heads->size(), 4u);
  // Colours are trimmed, lowercased and joined with underscores, so that spellings from different
  // files compare equal.
  EXPECT_EQ((*heads)[0].color, "light_cyan");
  // CanAddress wins over can by being present, even when empty; head B has only can and so gets
  // "5".
  EXPECT_EQ((*heads)[0].can, "");
  EXPECT_EQ((*heads)[0].nozzle_replacement, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ((*heads)[1].color, "primer");
  EXPECT_EQ((*heads)[1].can, "5");
  EXPECT_EQ((*heads)[2].color, "varnish");
  // A head without a colour still takes its place in the list.
  EXPECT_FALSE((*heads)[3].color);
  // The second argument limits reading to the heads inside that element. An empty element and a
  // missing one both give an empty list, not a failure.
  EXPECT_TRUE(read_heads("<r><add id='x'/><PrintEngine01/></r>", "PrintEngine01")->empty());
  EXPECT_TRUE(read_heads("<r><add id='x'/></r>", "PrintEngine01")->empty());
  // The flag says whether primer is enabled, the number how many primer heads there are. Enabled
  // with none is misconfigured; with the flag unknown, the number decides.
  EXPECT_EQ(primer_state(false, 0), "off");
  EXPECT_EQ(primer_state(true, 0), "misconfigured");
  EXPECT_EQ(primer_state(std::nullopt, 2), "on");
  EXPECT_EQ(int_value(" 12 "), 12);
  EXPECT_EQ(int_value("-3"), -3);
  // Only whole integers pass, with surrounding spaces and a sign allowed, so "4.0" is refused, not
  // truncated.
  EXPECT_FALSE(int_value("4.0"));
  EXPECT_FALSE(int_value(""));
}

TEST(InkFiles, WideNozzleRangeIsLoggedOncePerFile) {
  test::LogCapture logs;
  // Both heads exceed the limit, yet one message is expected for the document. The capture has to
  // exist before this call to see it.
  read_heads("<c><add id='A' badnozzles='0-999999'/><add id='B' badnozzles='0-999999'/></c>");
  EXPECT_EQ(logs.count("bad-nozzle range wider than 65536"), 1);
}

// An empty ink leaves the colour unset, as for a head without the attribute. Address and can
// remain text because empty and odd values are test cases too.
HeadRecord head(const std::string& id, const std::string& ink, const std::string& address, const std::string& can = "") {
  HeadRecord h;
  h.id = id;
  if (!ink.empty()) h.color = ink;
  h.address = address;
  h.can = can;
  return h;
}

TEST(InkSetDetection, PhysicalHeads) {
  // Two neighbouring addresses make one head, numbered by half the address: 2 and 3 give head 1,
  // with address 3 as its second channel.
  Json heads = physical_heads({head("0", "white", "0"), head("1", "white", "1"), head("2", "cyan", "2"), head("3", "magenta", "3")}, {});
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[1]["head"], 1);
  EXPECT_EQ(heads[1]["channels"][1]["ink"], "magenta");

  // A shared can joins all three records into one head, even the one without an address. Channels
  // are ordered by address, so y at 8 comes first, and 8 / 2 gives head 4.
  heads = physical_heads({head("x", "cyan", "9", "7"), head("y", "cyan", "8", "7"), head("z", "cyan", "", "7")}, {});
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0]["head"], 4);
  EXPECT_EQ(heads[0]["channels"].size(), 3u);
  EXPECT_EQ(heads[0]["channels"][0]["id"], "y");

  heads = physical_heads({head("s", "black", "5")}, {});
  // 5 / 2 gives head 2. The lone channel is listed first although its address is odd, and an empty
  // entry fills the head up to two.
  EXPECT_EQ(heads[0], Json({{"head", 2}, {"channels", {{{"id", "s"}, {"ink", "black"}, {"omitted", false}},
                                                         {{"id", nullptr}, {"ink", nullptr}, {"omitted", false}}}},
                            {"omitted", false}}));

  heads = physical_heads({head("0", "white", "6"), head("A", "cyan", ""), head("B", "cyan", ""), head("m", "cyan", "-1")},
                         {head("0", "white", "6")});
  ASSERT_EQ(heads.size(), 4u);
  // Halving rounds down: address -1 gives head -1, where plain C++ division would give 0 and mix
  // it with a real head.
  EXPECT_EQ(heads[0]["head"], -1);
  EXPECT_EQ(heads[1]["head"], 3);
  // Both lists carry address 6, so head 3 gets a channel from each. One omitted channel doesn't
  // make the whole head omitted.
  EXPECT_EQ(heads[1]["channels"][1]["omitted"], true);
  EXPECT_EQ(heads[1]["omitted"], false);
  // Heads without an address or can aren't paired; each takes the next number after the highest
  // one used, here 4 and 5.
  EXPECT_EQ(heads[2]["head"], 4);
  EXPECT_EQ(heads[3]["head"], 5);
}

TEST(InkSetDetection, TalliesPrimerAndAvailability) {
  // An omission document alone isn't enough to call an ink set available.
  EXPECT_EQ(detect_ink_set(std::nullopt, std::nullopt, std::string("<x/>"), Json::array())["available"], false);
  const Json set = detect_ink_set(
      std::string("<s><InkChannel name='0' enable='true' color='Primer'/></s>"),
      std::string("<h><add id='1' color='clear' headaddress='0'/><add id='2' color='clear' headaddress='1'/>"
                  "<add id='3' color='clear' headaddress='2'/><add id='4' color='varnish' headaddress='3'/>"
                  "<add id='5' color='light cyan' headaddress='4' badnozzles='7'/></h>"),
      std::string("<o><PrintEngine01><add id='5' color='light cyan' headaddress='4'/>"
                  "<add id='6' color='clear' headaddress='8'/></PrintEngine01></o>"),
      Json::array());
  ASSERT_EQ(set["available"], true);
  // The clear head found only in the omission document isn't counted here.
  EXPECT_EQ(set["clear_channels"], 3);
  EXPECT_EQ(set["varnish_heads"], 3);
  // Light cyan alone is enough; the input has no other light ink.
  EXPECT_EQ(set["lc_lm"], true);
  EXPECT_EQ(set["primer"]["state"], "misconfigured");
  EXPECT_EQ(set["primer"]["enabled"], true);
  // There are more entries than inks in the input, so inks that aren't fitted are listed too. The
  // indexes below rely on that order.
  EXPECT_EQ(set["channels"].size(), 9u);
  EXPECT_EQ(set["channels"][6]["omitted"], 1);
  // Addresses 0 and 1 give head 0, address 2 head 1, and the omitted address 8 head 4.
  EXPECT_EQ(set["channels"][6]["head"], Json::array({0, 1, 4}));
  EXPECT_EQ(set["channels"][8]["name"], "light_cyan");
  EXPECT_EQ(set["channels"][8]["omitted"], 1);
  // Keyed by head id, with only the heads that list bad nozzles.
  EXPECT_EQ(set["nozzle_replacement"], Json({{"5", {7}}}));
}

class InkSetFiles : public test_support::PrintLogTest {};

TEST_F(InkSetFiles, SourcesSayWhichFilesWereRead) {
  const auto root = tools_.path() / "lab";
  app().settings.set("lab_hmi_paths", Json{{"root", root.string()}});
  // The folder doesn't exist yet. All three sources must still be listed, each as not read.
  Json set = read_ink_set(app());
  EXPECT_EQ(set["available"], false);
  ASSERT_EQ(set["sources"].size(), 3u);
  for (const auto& s : set["sources"]) EXPECT_EQ(s["read"], false);
  test::write_file(root / "Tarnel" / "config_one" / "HeadsConfiguration.xml", "<h><add id='1' color='white' headaddress='0'/></h>");
  test::write_file(root / "Tarnel" / "HeadOmission.xml", "not xml");
  // The same application object reads again, so files written since the first call must be picked
  // up.
  set = read_ink_set(app());
  EXPECT_EQ(set["available"], true);
  EXPECT_EQ(set["sources"][0]["read"], false);
  EXPECT_EQ(set["sources"][1]["read"], true);
  EXPECT_TRUE(set["sources"][1]["mtime"].is_string());
  // "read" means that the content was obtained, not that it parsed: this file isn't XML, and the
  // set is still available.
  EXPECT_EQ(set["sources"][2]["read"], true);
  EXPECT_EQ(set["primer"]["state"], "off");
}

}  // namespace
}  // namespace tollmark::hmi

namespace tollmark::hmi {
namespace {

TEST(ConfirmedInkSet, HeadFormLegacyFormAndOthers) {
  // Anything but an object gives null, so callers can tell nothing saved from an empty set.
  EXPECT_TRUE(saved_ink_set(Json()).is_null());
  EXPECT_TRUE(saved_ink_set(Json::array()).is_null());
  EXPECT_TRUE(saved_ink_set(Json("x")).is_null());

  const Json heads = Json::parse(R"([{"head": 0, "channels": ["white", "white"], "on": true},
      {"head": 1, "channels": ["cyan", null], "on": false}, {"head": 2, "channels": ["cyan", "magenta"], "on": true},
      {"head": 3, "channels": ["black", null]}])");
  // Only heads that are on count: cyan gets 1 from head 2 and none from head 1. Black has no "on"
  // and stays listed with 0. Inks keep the order in which they first appear.
  const Json view = saved_ink_channels(heads);
  EXPECT_EQ(view, Json::parse(R"([{"name": "white", "enabled": true, "channels": 2, "heads": 2},
      {"name": "cyan", "enabled": true, "channels": 1, "heads": 1},
      {"name": "magenta", "enabled": true, "channels": 1, "heads": 1},
      {"name": "black", "enabled": false, "channels": 0, "heads": 0}])"));

  const Json head_form = saved_ink_set(Json{{"heads", heads}, {"primer", true}, {"channels", "old"}});
  // With heads present the channels are derived from them, and the stored "old" is ignored.
  EXPECT_EQ(head_form["channels"], view);
  EXPECT_FALSE(head_form.contains("legacy"));

  const Json legacy = saved_ink_set(Json::parse(R"({"heads": null, "primer": false, "channels": [
      {"name": "white", "enabled": true, "heads": 3}, {"name": "cyan", "enabled": false, "channels": 0, "heads": 2},
      "text", {"name": "black", "enabled": "false", "channels": " 4 "}]})"));
  EXPECT_EQ(legacy["legacy"], true);
  EXPECT_TRUE(legacy["heads"].is_null());
  EXPECT_EQ(legacy["primer"], false);
  // A missing channels value is taken from heads (white, 3), but an explicit 0 stands (cyan). The
  // bare text is dropped, and the non-empty string "false" counts as enabled.
  EXPECT_EQ(legacy["channels"], Json::parse(R"([{"name": "white", "enabled": true, "channels": 3},
      {"name": "cyan", "enabled": false, "channels": 0}, {"name": "black", "enabled": true, "channels": 4}])"));

  EXPECT_EQ(detected_on(Json{{"primer", {{"state", "on"}}}}), true);
  EXPECT_EQ(detected_on(Json{{"primer", {{"state", "off"}}}}), false);
  // A misconfigured primer, like a missing one, gives no answer, which must not be read as off.
  EXPECT_EQ(detected_on(Json{{"primer", {{"state", "misconfigured"}}}}), std::nullopt);
  EXPECT_EQ(detected_on(Json{{"available", false}}), std::nullopt);
}

}  // namespace
}  // namespace tollmark::hmi
