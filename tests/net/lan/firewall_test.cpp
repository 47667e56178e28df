// The firewall side of the LAN card on recorded tool output: netsh listings, the snapshot's
// normalisation, allowed and uncovered ranges, the verdict, the rule summary and the fix.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/app.hpp"
#include "net/lan/firewall.hpp"
#include "net/lan/netsh.hpp"
#include "net/lan/snapshot.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

namespace tollmark::test {
namespace {

using namespace tollmark::net::lan;

// Follows firewall data from raw tool output to what the user reads. Netsh text is parsed into
// compact rules with keys such as act, prof and ra, the same form the COM script's answer has.
// Shaping turns these into a snapshot whose filters, rules and address filters are joined by
// InstanceID. The range check, verdict and summary read that snapshot, so their tests build one
// directly, while the fix tests check the scope and command line made from addresses and settings.
const char* const LISTING =
    "\r\nRule Name:                            Quarvel Tollmark\r\n"
    "----------------------------------------------------------------------\r\n"
    "Enabled:                              Yes\r\n"
    "Direction:                            In\r\n"
    "Profiles:                             Domain, Public\r\n"
    "RemoteIP:                             LocalSubnet\r\n"
    "Protocol:                             TCP\r\n"
    "Program:                              %TM_TEST_ROOT%\\App//APP.exe\r\n"
    "Action:                               Allow\r\n"
    "\r\nRule Name:                            Other program\r\n"
    "Enabled:                              Maybe\r\n"
    "Program:                              C:\\Other\\o.exe\r\n"
    "Action:                               Dance\r\n"
    "\r\nRule Name:                            Quarvel block\r\n"
    "Enabled:                              No\r\n"
    "Program:                              c:/apps/app/app.exe\r\n"
    "Protocol:                             47\r\n"
    "RemoteIP:                             Any\r\n"
    "Action:                               BLOCK\r\n"
    "Action:                               bypass\r\n"
    "Ok.\r\n";

TEST(NetshReaders, RuleListingTable) {
  ::setenv("TM_TEST_ROOT", "C:\\Apps", 1);
  // The program path is compared after expanding variables, unifying slashes and ignoring case, so
  // %TM_TEST_ROOT%\App//APP.exe matches C:\Apps\App\app.exe. The variable must therefore be set
  // before this call.
  auto rules = parse_netsh_rules(LISTING, "C:\\Apps\\App\\app.exe");
  ASSERT_TRUE(rules);
  // The app field keeps the path as listed, not the expanded form. Profiles add up as bits: Domain
  // 1 plus Public 4 gives 5, and a rule without a Profiles line gets 7. The last rule has two
  // Action lines and the later one counts: bypass gives 2, while a block is 0. The other program's
  // unknown action does no harm here because its rule is not matched.
  EXPECT_EQ(*rules, Json::parse(R"([
    {"n":"Quarvel Tollmark","app":"%TM_TEST_ROOT%\\App//APP.exe","act":1,"en":true,"prof":5,"proto":6,"ra":"LocalSubnet"},
    {"n":"Quarvel block","app":"c:/apps/app/app.exe","act":2,"en":false,"prof":7,"proto":47,"ra":"*"}])"));
  // An answer that no rule matches is a good read with an empty list. Empty text, or a listing
  // with field names in another language, is a failed read, and callers must be able to tell the
  // two apart.
  EXPECT_EQ(parse_netsh_rules("No rules match the specified criteria.", "x"), Json::array());
  EXPECT_FALSE(parse_netsh_rules("", "x"));
  EXPECT_FALSE(parse_netsh_rules("Regelname: x", "x"));
  // A matched rule with an unknown action spoils the whole read.
  EXPECT_FALSE(parse_netsh_rules(LISTING, "C:\\Other\\o.exe"));
  // The first two percent signs enclose the name, and the one left over stays as text.
  EXPECT_EQ(expand_env("%TM_TEST_ROOT%B%"), "C:\\AppsB%");
  // Names are looked up without regard to case, as Windows does, even where the system's own
  // environment is case-sensitive.
  EXPECT_EQ(expand_env("%tm_test_root%"), "C:\\Apps");
  // An unset variable keeps its percent signs, so the path stays as written instead of losing a
  // piece.
  EXPECT_EQ(expand_env("%TM_NOT_SET_X%B%"), "%TM_NOT_SET_X%B%");
  EXPECT_EQ(expand_env("100% %%"), "100% %%");
}

TEST(NetshReaders, ProfilesAndMasks) {
  // BlockInboundAlways sets block_all, plain BlockInbound does not. The second heading has blanks
  // around it and must still be recognised. The profiles found in the listing are also the current
  // ones.
  auto p = parse_netsh_profiles(
      "\r\nDomain Profile Settings:\r\n----\r\nState                                 OFF\r\n"
      "Firewall Policy                       BlockInboundAlways,AllowOutbound\r\n\r\n"
      "  Public Profile Settings: \r\nState      ON\r\nFirewall Policy  BlockInbound,AllowOutbound\r\nOk.\r\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, Json::parse(R"({"profiles":{"domain":{"on":false,"block_all":true},"public":{"on":true,"block_all":false}},
                                "current":["domain","public"]})"));
  // A profile without its policy line, or with a state other than ON or OFF, fails the whole read
  // rather than being filled with a guess.
  EXPECT_FALSE(parse_netsh_profiles("Private Profile Settings:\nState ON\n"));
  EXPECT_FALSE(parse_netsh_profiles("Private Profile Settings:\nState EIN\nFirewall Policy BlockInbound\n"));
  EXPECT_FALSE(parse_netsh_profiles(""));
  // The masks use bit 1 for domain, 2 for private and 4 for public. Numbers may come as text, and
  // fractions are cut off: 4.9 becomes 4, so block_all is set for public alone.
  EXPECT_EQ(*fw_profiles_from_masks(Json{{"cur", 2}, {"on", "7"}, {"ba", 4.9}}),
            Json::parse(R"({"profiles":{"domain":{"on":true,"block_all":false},"private":{"on":true,"block_all":false},
                            "public":{"on":true,"block_all":true}},"current":["private"]})"));
  // All three masks are needed; without ba there is no result.
  EXPECT_FALSE(fw_profiles_from_masks(Json{{"cur", 2}, {"on", 7}}));
  EXPECT_FALSE(fw_profiles_from_masks(Json()));
}

TEST(Snapshot, ScriptOpeningShapeAndNormalise) {
  const std::string open = fw_com_ps("C:\\Apps\\O'Neil\\Q.exe");
  // The apostrophe is doubled because the path sits in a single-quoted PowerShell string, which
  // O'Neil would otherwise end early. The file name is lowered for matching. Comparing rfind at
  // position 0 with 0 tests that the script starts with this text.
  EXPECT_EQ(open.rfind("$prog = 'C:\\Apps\\O''Neil\\Q.exe'; $leaf = 'q.exe'; $fw = @(); ", 0), 0u) << open;
  EXPECT_NE(fw_com_ps("").find("$leaf = ''"), std::string::npos);
  EXPECT_TRUE(ps_script("x").ends_with("ConvertTo-Json -Depth 3 -Compress"));

  // The second item is not an object and is skipped, but it still uses up its index, so the ids
  // run fw0, fw2, fw3.
  Json shaped = fw_shape(Json::parse(R"([{"n":"A","app":"x","act":1,"en":"True","prof":5,"proto":6,"ra":" 10.0.0.0/8 , ,localsubnet "},
      "text", {"act":"1","en":"TRUE","prof":"abc","ra":"*"}, {"act":null,"en":1,"prof":8}])"));
  // Enabled accepts the text True in exactly this case, or the number 1; TRUE counts as False. An
  // unreadable profile becomes Any, while 8 has none of the known bits and becomes empty. A null
  // action becomes Other, so it is not mistaken for Allow or Block.
  EXPECT_EQ(shaped["rules"], Json::parse(R"([
    {"InstanceID":"fw0","Name":"A","DisplayName":"A","Enabled":"True","Direction":"Inbound","Action":"Allow","Profile":"Domain, Public","Protocol":"6"},
    {"InstanceID":"fw2","Name":"","DisplayName":"","Enabled":"False","Direction":"Inbound","Action":"Allow","Profile":"Any","Protocol":""},
    {"InstanceID":"fw3","Name":"","DisplayName":"","Enabled":"True","Direction":"Inbound","Action":"Other","Profile":"","Protocol":""}])"));
  // The address text is split at commas, trimmed, and emptied of blank entries, so the filter has
  // two values and not three.
  EXPECT_EQ(shaped["address_filters"][0]["RemoteAddress"], Json::array({"10.0.0.0/8", "localsubnet"}));
  EXPECT_EQ(shaped["address_filters"][1]["RemoteAddress"], Json::array({"*"}));
  // A lone object counts as a list of one, since PowerShell can write a single result without its
  // array.
  EXPECT_EQ(fw_shape(Json{{"n", "single"}})["rules"].size(), 1u);

  LogCapture log;
  int netsh_calls = 0;
  // Stands in for the netsh fallback and counts its calls, so the test can tell whether the
  // fallback was tried as well as what came of it.
  auto netsh_none = [&](const std::string&) -> std::optional<Json> { ++netsh_calls; return std::nullopt; };
  auto profiles_none = []() -> std::optional<Json> { return std::nullopt; };
  const std::string long_err(500, 'e');
  // COM reported an error, so netsh is asked once. It has no answer either, which makes the read
  // failed; the error is cut to 200 characters in both the snapshot and the log.
  Json n = fw_normalize(Json{{"fw", Json::array()}, {"fwerr", long_err}, {"fwst", nullptr}}, "p", netsh_none, profiles_none);
  EXPECT_EQ(n["fw_read"], "failed");
  EXPECT_EQ(n["fw_error"], long_err.substr(0, 200));
  EXPECT_TRUE(n["fw_profiles"].is_null());
  // A failed read leaves this key out, so it cannot pass for a read that found no address filters.
  EXPECT_FALSE(n.contains("address_filters"));
  EXPECT_EQ(netsh_calls, 1);
  EXPECT_TRUE(log.contains("firewall read through COM failed: " + long_err.substr(0, 200)));
  // With an empty error text and no rule list the read is failed too, but netsh is not asked: the
  // count stays at 1.
  n = fw_normalize(Json{{"fwerr", ""}}, "p", netsh_none, profiles_none);
  EXPECT_EQ(n["fw_read"], "failed");
  EXPECT_EQ(n["fw_error"], "");
  EXPECT_EQ(netsh_calls, 1);
  auto netsh_one = [](const std::string&) -> std::optional<Json> { return Json::parse(R"([{"n":"R","act":0,"en":true}])"); };
  // Here netsh does answer, so the COM error no longer decides the result and fw_read names the
  // source that was used.
  n = fw_normalize(Json{{"fw", Json::array()}, {"fwerr", "COM broke"}}, "p", netsh_one, profiles_none);
  EXPECT_EQ(n["fw_read"], "netsh");
  EXPECT_EQ(n["rules"][0]["Action"], "Block");
  // A snapshot without the raw firewall keys passes through unchanged, with nothing added.
  Json plain{{"profiles", Json::array()}, {"x", 1}};
  EXPECT_EQ(fw_normalize(plain, "p", netsh_none, profiles_none), plain);
}

// A snapshot with one allow rule of the program per item list.
Json snapshot_with(const std::string& program, const Json& remote, const std::string& profile = "Any") {
  // The filter, rule and address filter share the id fw0; without that link the rule would belong
  // to no program. Protocol 6 is TCP.
  return Json{{"profiles", Json::parse(R"([{"InterfaceAlias":"Ethernet","NetworkCategory":"Private"}])")},
              {"fw_profiles", Json::parse(R"({"profiles":{"private":{"on":true,"block_all":false}},"current":["private"]})")},
              {"filters", Json::array({Json{{"InstanceID", "fw0"}, {"Program", program}}})},
              {"rules", Json::array({Json{{"InstanceID", "fw0"}, {"Name", "Quarvel Tollmark"}, {"DisplayName", "Quarvel Tollmark"},
                                          {"Enabled", "True"}, {"Direction", "Inbound"}, {"Action", "Allow"},
                                          {"Profile", profile}, {"Protocol", "6"}}})},
              {"address_filters", Json::array({Json{{"InstanceID", "fw0"}, {"RemoteAddress", remote}}})},
              {"fw_read", "com"}};
}

TEST(FirewallRanges, RemoteValuesAndUncoveredRanges) {
  auto texts = [](const std::vector<web::IpNetwork>& v) {
    std::vector<std::string> out;
    for (auto& n : v) out.push_back(n.text());
    return out;
  };
  // A range becomes networks when its ends line up: .0 to .255 is exactly one /24.
  EXPECT_EQ(texts(remote_value_networks("10.0.0.0 - 10.0.0.255")), std::vector<std::string>{"10.0.0.0/24"});
  // A reversed range, mixed address families, a keyword or a comma list gives no networks.
  // Keywords need handling elsewhere, and lists must be split beforehand.
  for (const char* bad : {"10.0.0.9-10.0.0.1", "10.0.0.1-::1", "Any", "LocalSubnet", "", "10.0.0.0/8,10.1.0.0/16"})
    EXPECT_TRUE(remote_value_networks(bad).empty()) << bad;
  const std::string prog = "C:\\Apps\\Q.exe";
  const std::vector<std::string> ranges{"192.168.1.0/24", "10.5.0.0/16"};
  EXPECT_EQ(ranges_uncovered(snapshot_with(prog, Json::array({"LocalSubnet"})), "c:/apps//q.EXE", ranges, {"192.168.1.20"}),
            std::vector<std::string>{"10.5.0.0/16"});
  EXPECT_TRUE(ranges_uncovered(snapshot_with(prog, Json::array({"any"})), prog, ranges).empty());
  // Partial cover is no cover. The range comes back whole, not as the pieces still open.
  EXPECT_EQ(ranges_uncovered(snapshot_with(prog, Json::array({"10.0.0.0/16", "10.1.0.0/16"})), prog, {"10.0.0.0/8"}),
            std::vector<std::string>{"10.0.0.0/8"});
  // The rule misses .0 and .255, so the /24 is not fully covered even though the usual host
  // addresses are.
  EXPECT_EQ(ranges_uncovered(snapshot_with(prog, Json::array({"192.168.1.1-192.168.1.254"})), prog, {"192.168.1.0/24"}),
            std::vector<std::string>{"192.168.1.0/24"});
  EXPECT_TRUE(ranges_uncovered(snapshot_with(prog, Json::array()), prog, ranges).empty());  // cannot be judged
  EXPECT_EQ(ranges_uncovered(snapshot_with(prog, Json::array({"fd00::/8"})), prog, {"10.0.0.0/8", "fd00:1::/32"}),
            std::vector<std::string>{"10.0.0.0/8"});
}

TEST(FirewallVerdict, StepsInOrder) {
  const std::string prog = "C:\\Apps\\Q.exe";
  Json base = snapshot_with(prog, Json::array({"LocalSubnet"}));
  // Joins status and detail into one string so that a single comparison checks both. The machine
  // address is fixed, which keeps LocalSubnet at the same meaning in each step.
  auto verdict = [&](const Json& d, const std::string& iface = "", std::vector<std::string> ranges = {}) {
    auto v = firewall_verdict(d, prog, iface, ranges, {"192.168.1.20"});
    return v.status + " | " + v.detail;
  };
  EXPECT_EQ(verdict(base, "Ethernet"), "allowed | 1 rule(s) cover 'Ethernet' (private)");
  // The allow rule matches, but both ranges lie outside the local subnet, so the status becomes
  // ranges and the detail names them in the order given.
  EXPECT_EQ(verdict(base, "", {"10.20.0.0/16", "172.16.5.0/24"}),
            "ranges | The firewall rule does not cover 10.20.0.0/16, 172.16.5.0/24 yet. Press Fix.");
  Json off = base;
  // The failed read is set on purpose: with the firewall off, the rules do not matter, so this
  // must be decided before the read is looked at.
  off["fw_profiles"]["profiles"]["private"]["on"] = false;
  off["fw_read"] = "failed";
  EXPECT_EQ(verdict(off), "allowed | Windows Firewall is off for the private profile");
  Json walled = base;
  // The allow rule is still in place, yet this switch makes Windows ignore it, so it has to win
  // over the rules.
  walled["fw_profiles"]["profiles"]["private"]["block_all"] = true;
  EXPECT_EQ(verdict(walled), "block_all | Block all incoming connections is on for the private profile");
  Json unread = base;
  unread["fw_read"] = "failed";
  EXPECT_EQ(verdict(unread), "unknown | could not read the firewall rules: no answer");
  Json lookup = base;
  // A filter matched but its rule is absent. That is an incomplete read and must give unknown, not
  // missing.
  lookup["rules"] = Json::array();
  EXPECT_EQ(verdict(lookup), "unknown | 1 firewall filter(s) matched but the rule lookup returned nothing");
  Json blocked = base;
  // Enabled is a boolean and Direction the number 1 here, so both spellings of these fields have
  // to be understood. The rule names no protocol and still counts, and a block wins over the allow
  // rule beside it.
  blocked["rules"].push_back(Json{{"InstanceID", "fw0"}, {"Enabled", true}, {"Direction", 1}, {"Action", "Block"}, {"Profile", "Private"}});
  EXPECT_EQ(verdict(blocked, "Ethernet"), "blocked | 1 block rule(s) for this program cover 'Ethernet' (private)");
  blocked["rules"][1]["Protocol"] = "17";  // UDP does not count
  EXPECT_EQ(verdict(blocked).substr(0, 7), "allowed");
  Json missing = base;
  // A disabled allow rule counts as none at all.
  missing["rules"][0]["Enabled"] = "False";
  EXPECT_EQ(verdict(missing), "missing | no inbound allow rule for this program");
  // The rule applies to public networks while the connected ones are private and domain. The
  // detail lists the profiles sorted, not in the order of the connections.
  Json partial = snapshot_with(prog, Json::array({"*"}), "Public");
  partial["profiles"].push_back(Json{{"InterfaceAlias", "Wi-Fi"}, {"NetworkCategory", "DomainAuthenticated"}});
  EXPECT_EQ(verdict(partial), "partial | rules cover ['public'] but every connected network is ['domain', 'private']");
  // Without network categories there is nothing to hold the rule's profile against, so an allow
  // rule is enough and the detail says why.
  Json none = base;
  none.erase("profiles");
  none.erase("fw_profiles");
  EXPECT_EQ(verdict(none), "allowed | 1 rule(s); no network category reported");
}

TEST(FirewallSummary, RuleWords) {
  const std::string prog = "C:\\Apps\\Q.exe";
  EXPECT_EQ(firewall_rule_summary(snapshot_with(prog, Json::array({"LocalSubnet"})), prog),
            "Inbound rule: 'Quarvel Tollmark' (any profile, remote address: local subnet)");
  EXPECT_EQ(firewall_rule_summary(snapshot_with(prog, Json::array()), "other"), "");
  // Known profiles are put in a fixed order, so Private, Domain reads as domain and private. A
  // list with an unknown or repeated word is shown as it came, behind the word profile.
  for (auto [v, want] : std::vector<std::pair<Json, std::string>>{
           {Json(), "any profile"}, {"ANY", "any profile"}, {"0", "any profile"}, {"Domain, Private, Public", "any profile"},
           {"Public", "public profile"}, {"Private, Domain", "domain and private profiles"},
           {"Private, Work", "profile: Private, Work"}, {"private,private", "profile: private,private"}})
    EXPECT_EQ(profile_words(v), want) << v.dump();
  const std::string priv = "private address ranges (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 100.64.0.0/10)";
  // The four private ranges fold into one phrase in whatever order they come and with masks or
  // prefixes; other addresses follow after it. In a list with other entries a mask is shortened to
  // /24, but a single text value keeps the mask as written.
  for (auto [v, want] : std::vector<std::pair<Json, std::string>>{
           {Json(), ""}, {Json::array({" "}), ""}, {Json::array({"LocalSubnet", "localsubnet"}), "local subnet"},
           {"Any", "any address"}, {Json::array({"Any", "*"}), "Any, *"},
           {Json::array({"192.168.0.0/16", "10.0.0.0/8", "100.64.0.0/10", "172.16.0.0/12"}), priv},
           {Json::array({"10.0.0.0/255.0.0.0", "172.16.0.0/255.240.0.0", "192.168.0.0/255.255.0.0", "100.64.0.0/255.192.0.0"}), priv},
           {Json::array({"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "203.0.113.7"}), priv + ", 203.0.113.7"},
           {Json::array({"LocalSubnet", "203.0.113.0/255.255.255.0"}), "local subnet, 203.0.113.0/24"},
           {"203.0.113.0/255.255.255.0", "203.0.113.0/255.255.255.0"}})
    EXPECT_EQ(remote_address_words(v), want) << v.dump();
  EXPECT_EQ(cidr_words("10.0.0.0/255.0.255.0"), "10.0.0.0/255.0.255.0");
  // Two equal rules of another name after the own one; a block rule follows.
  Json d = snapshot_with(prog, Json::array({"LocalSubnet"}));
  // These rules have no address filter, so no remote address is shown. Being equal in name and
  // profile, they merge into one entry with x2, and the program's own rule stays ahead of alpha.
  for (const char* id : {"fw1", "fw2"}) {
    d["filters"].push_back(Json{{"InstanceID", id}, {"Program", prog}});
    d["rules"].push_back(Json{{"InstanceID", id}, {"DisplayName", "alpha"}, {"Enabled", "True"}, {"Direction", "Inbound"},
                              {"Action", "Allow"}, {"Profile", "Private"}});
  }
  d["filters"].push_back(Json{{"InstanceID", "fw3"}, {"Program", prog}});
  // This rule has a Name but no DisplayName, so the summary has to fall back to Name. Block rules
  // get a sentence of their own, apart from the allow rules.
  d["rules"].push_back(Json{{"InstanceID", "fw3"}, {"Name", "Stop"}, {"Enabled", "True"}, {"Direction", "Inbound"},
                            {"Action", "Block"}, {"Profile", "Public"}});
  EXPECT_EQ(firewall_rule_summary(d, prog),
            "Inbound rules: 'Quarvel Tollmark' (any profile, remote address: local subnet); 'alpha' (private profile) x2. "
            "Block rule: 'Stop' (public profile)");
}

TEST(FirewallFix, ScopesAndCommandLine) {
  TestApp t;
  auto& app = t.app();
  const std::string priv = "10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,100.64.0.0/10";
  // Returns the remote address list and the rule name as one string. Leaving out the last argument
  // passes no ranges, which differs from passing an empty list.
  auto scope = [&](const std::string& ip, std::vector<std::string> machine, std::optional<std::vector<std::string>> r = std::nullopt) {
    auto [s, n] = fix_scope(app, ip, machine, r);
    return s + " | " + n;
  };
  EXPECT_EQ(scope("192.168.1.20", {"192.168.1.20"}), priv + " | Quarvel Tollmark");
  // Documentation networks such as 203.0.113.0/24 count as private-use; 85.12.4.7 is public.
  EXPECT_EQ(scope("203.0.113.7", {"192.168.1.20"}), priv + " | Quarvel Tollmark");
  // A public address opens just its own /24, and the rule name carries that network.
  EXPECT_EQ(scope("85.12.4.7", {"192.168.1.20"}), "85.12.4.0/24 | Quarvel Tollmark (85.12.4.0/24)");
  // The text is no address and the machine's own address is public, so the scope stays at the
  // local subnet instead of the private ranges.
  EXPECT_EQ(scope("abc", {"8.8.8.8"}), "localsubnet | Quarvel Tollmark");
  // Duplicates are dropped, and localsubnet comes first although it was given second.
  EXPECT_EQ(scope("", {}, std::vector<std::string>{"10.20.0.0/16", "localsubnet", "10.20.0.0/16"}),
            "localsubnet,10.20.0.0/16 | Quarvel Tollmark");
  EXPECT_EQ(scope("", {"10.0.0.2"}, std::vector<std::string>{"10.20.0.0/16", "192.168.5.0/24", "172.32.0.0/16", "fd00::/8"}),
            priv + ",172.32.0.0/16,fd00::/8 | Quarvel Tollmark");
  EXPECT_EQ(scope("85.12.4.9", {}, std::vector<std::string>{"85.12.4.128/25", "85.12.4.0/23"}),
            "85.12.4.0/24,85.12.4.0/23 | Quarvel Tollmark (85.12.4.0/24)");
  // The command takes this setting into remoteip without being handed it as an argument.
  app.settings.set("lan_networks", Json::array({"172.32.0.0/16"}));
  // The old inbound rules of the program go first, since a remaining block rule would override the
  // new allow rule. The single & runs the next step even when a delete finds nothing and fails, so
  // the rule is added on a first run too. The quotes keep a path with blanks in one piece.
  EXPECT_EQ(firewall_fix_cmd(app, "C:\\Apps\\Q.exe", "", {"8.8.8.8"}),
            "/c netsh advfirewall firewall delete rule name=all dir=in program=\"C:\\Apps\\Q.exe\" >nul 2>&1 & "
            "netsh advfirewall firewall delete rule name=\"Quarvel Tollmark\" >nul 2>&1 & "
            "netsh advfirewall firewall add rule name=\"Quarvel Tollmark\" dir=in action=allow program=\"C:\\Apps\\Q.exe\" "
            "enable=yes profile=any remoteip=localsubnet,172.32.0.0/16");
}

}  // namespace
}  // namespace tollmark::test
