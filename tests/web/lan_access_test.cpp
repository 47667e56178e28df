// Addresses and the gates in front of every request: the IP library, private callers, the LAN
// address list, the host allow-list, refused callers, reach tokens and the remote-access grant.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/lan_tools.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "web/caller_limits.hpp"
#include "web/console_text.hpp"
#include "web/host_gate.hpp"
#include "web/ip_address.hpp"
#include "web/lan_access.hpp"
#include "web/lan_callers.hpp"
#include "web/request_origin.hpp"
#include "web/session.hpp"
#include "webcore_fixture.hpp"

namespace tollmark::test {
namespace {

using web::parse_ip_address;
using web::parse_ip_network;

TEST(IpLibrary, ParsesStrictlyAndWritesCanonicalForms) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: does not parse as an address
  } cases[] = {
      {"192.168.1.20", "192.168.1.20"}, {"192.168.01.5", nullptr}, {"256.1.1.1", nullptr}, {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},           {" 1.2.3.4", nullptr},     {"::1", "::1"},          {"FD12::1", "fd12::1"},
      {"fe80::1%12", "fe80::1%12"},     {"fe80::1%", nullptr},     {"fe80::1%eth 0", nullptr}, {"fe80::1%\v", nullptr},     {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"::ffff:192.168.1.5", "::ffff:c0a8:105"}, {"1:2:3:4:5:6:7:8:9", nullptr}, {"1::2::3", nullptr},
      {"::", "::"},                      {"12345::", nullptr},     {"", nullptr}};
  for (const auto& c : cases) {
    auto a = parse_ip_address(c.text);
    if (!c.canonical) {
      EXPECT_FALSE(a) << c.text;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the result, which is empty
      // when parsing failed.
      ASSERT_TRUE(a) << c.text;
      EXPECT_EQ(a->text(), c.canonical) << c.text;
    }
  }
  struct NetCase {
    const char* text;
    const char* canonical;
  } nets[] = {{"192.168.1.77/24", "192.168.1.0/24"}, {"10.0.0.1", "10.0.0.1/32"},
              {"192.168.0.0/255.255.0.0", "192.168.0.0/16"}, {"10.0.0.0/0.0.0.255", "10.0.0.0/24"},
              {"10.0.0.0/255.0.255.0", nullptr}, {"10.0.0.0/33", nullptr}, {"fd00::1/8", "fd00::/8"},
              {"10.0.0.0/8/8", nullptr}, {"fd00::/255.0.0.0", nullptr}, {"localsubnet", nullptr}};
  for (const auto& c : nets) {
    auto n = parse_ip_network(c.text);
    if (!c.canonical) {
      EXPECT_FALSE(n) << c.text;
    } else {
      ASSERT_TRUE(n) << c.text;
      EXPECT_EQ(n->text(), c.canonical) << c.text;
    }
  }
  // Returns the networks as text, and an empty list when the range is refused. Both ends are
  // dereferenced unchecked, so pass only addresses that parse.
  auto sum = [](const char* a, const char* b) {
    std::vector<std::string> out;
    auto r = web::summarize_ip_range(*parse_ip_address(a), *parse_ip_address(b));
    if (r)
      for (auto& n : *r) out.push_back(n.text());
    return out;
  };
  // Each block must start on a multiple of its size and stay inside the range: .1 is odd and
  // stands alone, .2 and .3 make a /31, a /30 from .4 would reach .7 and so shrinks to a /31, and
  // .6 is left over.
  EXPECT_EQ(sum("10.0.0.1", "10.0.0.6"), (std::vector<std::string>{"10.0.0.1/32", "10.0.0.2/31", "10.0.0.4/31", "10.0.0.6/32"}));
  // The whole address space is the overflow case: 2^32 addresses do not fit a 32-bit count, nor
  // 2^128 a 128-bit one, yet one /0 must come out.
  EXPECT_EQ(sum("0.0.0.0", "255.255.255.255"), (std::vector<std::string>{"0.0.0.0/0"}));
  EXPECT_EQ(sum("::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), (std::vector<std::string>{"::/0"}));
  // A range that runs backwards and one that mixes IPv4 with IPv6 have no summary.
  EXPECT_TRUE(sum("10.0.0.9", "10.0.0.1").empty());
  EXPECT_TRUE(sum("10.0.0.1", "::1").empty());
}

TEST(LanAddresses, PrivateUseAndUsableTables) {
  for (const char* ip : {"192.0.0.8", "198.18.5.5", "0.0.0.0", "127.0.0.1", "100.64.0.1"})
    EXPECT_TRUE(web::is_rfc1918_or_cgnat(ip)) << ip;
  for (const char* ip : {"192.0.0.9", "192.0.0.10", "100.128.0.1", "8.8.8.8", "fd00::1", "10.0.0.1/8"})
    EXPECT_FALSE(web::is_rfc1918_or_cgnat(ip)) << ip;
  for (const char* ip : {"127.0.0.1", "169.254.10.10"}) EXPECT_FALSE(web::is_usable_lan_ip(ip)) << ip;
  for (const char* ip : {"10.0.0.2", "100.100.1.1", "0.0.0.0", "203.0.113.9"}) EXPECT_TRUE(web::is_usable_lan_ip(ip)) << ip;
  // The private address wins although a link-local and a public one stand before it; a second
  // private one after it changes nothing.
  EXPECT_EQ(web::select_lan_ip({"169.254.3.4", "8.8.4.4", "192.168.1.9", "10.0.0.2"}), "192.168.1.9");
  EXPECT_EQ(web::select_lan_ip({}), "");
}

class LanGateTest : public WebcoreTest {
 protected:
  // Pins this PC's LAN address, so the results do not depend on the machine running the tests. The
  // expectations about the own subnet, the own address and the fallback list rest on this value.
  void prepare(core::App& a) override { web::force_lan_ip(a, std::string("192.168.1.20")); }
};

TEST_F(LanGateTest, PrivateCallersByTextNetworksAndOwnSubnet) {
  auto& a = app();
  struct Case {
    const char* addr;
    bool priv;
  } plain[] = {{"", false}, {"127.0.0.1", true}, {"::1", true}, {"127.0.0.2", false}, {"10.1.2.3 ", true},
               {"192.168.0.9", true}, {"169.254.7.7", true}, {"172.16.0.1", true}, {"172.31.255.255", true},
               {"172.15.9.9", false}, {"172.32.0.1", false}, {"172.ab", false}, {"100.64.0.1", true},
               {"100.127.255.254", true}, {"100.63.0.1", false}, {"fd12::1", true}, {"fc00::5", true},
               {"fe80::1%12", true}, {"fdxyz", false}, {"8.8.8.8", false}, {"192.168.1.99", true},
               {"::ffff:8.8.8.8", false}};
  for (const auto& c : plain) EXPECT_EQ(web::is_private_addr(a, c.addr), c.priv) << "'" << c.addr << "'";
  // The list holds an entry with blanks around it, one that is no network and one with host bits
  // set; the bad entry must not upset the answers that follow.
  a.settings.set("lan_networks", Json::array({"  10.9.0.0/16  ", "not a network", "172.32.0.0/16", "192.168.50.7/24"}));
  EXPECT_TRUE(web::is_private_addr(a, "192.168.50.200"));
  EXPECT_FALSE(web::is_private_addr(a, "172.32.0.1"));  // a 172. text is decided by its second part alone
  EXPECT_FALSE(web::is_private_addr(a, "100.63.0.1"));
  // The own /24 counts only around a private address of this PC.
  web::force_lan_ip(a, std::string("85.12.4.20"));
  EXPECT_FALSE(web::is_private_addr(a, "85.12.4.255"));
  EXPECT_FALSE(web::is_private_addr(a, "85.12.5.1"));
  web::force_lan_ip(a, std::string("127.0.0.1"));
  EXPECT_FALSE(web::is_private_addr(a, "127.0.0.2"));
}

TEST(LanAddresses, IpconfigReaderAndHelpers) {
  const std::string text =
      "\r\n   IPv4 Address. . . . . . . . . . . : 10.7.7.7\r\n"
      "Ethernet adapter Ethernet 2:\r\n\r\n"
      "   IPv4 Address. . . . . . . . . . . : 192.168.1.20(Preferred) \r\n"
      "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n"
      "   Autoconfiguration IPv4 Address. . : 169.254.10.5\r\n"
      "   Subnet Mask . . . . . . . . . . . : 255.255.0.0\r\n"
      "Wireless LAN adapter Wi-Fi:\r\n"
      "   IPv4 Address. . . . . . . . . . . : 10.0.0.5\r\n"
      "   Default Gateway . . . . . . . . . : 10.0.0.1\r\n";
  Json recs = web::parse_ipconfig_addresses(text);
  EXPECT_EQ(recs, Json::parse(R"([{"ip":"10.7.7.7","iface":""},
                                  {"ip":"192.168.1.20","iface":"Ethernet adapter Ethernet 2","prefix":24},
                                  {"ip":"10.0.0.5","iface":"Wireless LAN adapter Wi-Fi"}])"));
  for (auto [mask, want] : std::vector<std::pair<const char*, int>>{
           {"255.255.255.0", 24}, {"255.255.255.255", 32}, {"255.0.0.0", 8}, {"255.255.0.255", -1},
           {"255.255.256.0", -1}, {"0.0.0.0", -1}, {"128.0.0.0", -1}, {"", -1}, {"255.255.255.0 x", -1}})
    EXPECT_EQ(web::netmask_prefix(mask).value_or(-1), want) << mask;
  // Case is ignored and the short name may be the end of the longer heading, but being its
  // beginning is not enough: "Ethernet" must not match "Ethernet 2". Two empty names do not match
  // although they are equal.
  EXPECT_TRUE(web::iface_matches("Wireless LAN adapter Wi-Fi", "WI-FI"));
  EXPECT_FALSE(web::iface_matches("Ethernet 2", "Ethernet"));
  EXPECT_FALSE(web::iface_matches("", ""));
  Json list = Json::parse(R"([{"ip":"A"},{"ip":"P","n":1},{"ip":"C"},{"ip":"P","n":2}])");
  // The first record of the primary address moves to the front, its duplicate (n 2) is dropped and
  // the others keep their order. An address that is not listed changes nothing.
  EXPECT_EQ(web::order_addresses_primary_first(list, "P"), Json::parse(R"([{"ip":"P","n":1},{"ip":"A"},{"ip":"C"}])"));
  EXPECT_EQ(web::order_addresses_primary_first(list, "Z"), list);
  // The same letter from different bytes: ü is 0x81 in code page 850 and 0xFC in Windows-1252.
  // Text that is already UTF-8 comes through unchanged, even with a code page number that does not
  // exist.
  EXPECT_EQ(web::decode_console_output("\x81", 850), "\xC3\xBC");
  EXPECT_EQ(web::decode_console_output("\xFC"), "\xC3\xBC");
  EXPECT_EQ(web::decode_console_output("gr\xC3\xBC\xC3\x9F", 999999), "gr\xC3\xBC\xC3\x9F");
}

TEST_F(LanGateTest, IpconfigFromThisMachinesAdaptersWithoutTheTool) {
  // The folder starts empty, so there is no ipconfig tool in it and the text has to come from the
  // machine's own adapters.
  TempDir tools;
  ::setenv("QUARVEL_TOOL_DIR", tools.path().string().c_str(), 1);
  auto text = platform::run_ipconfig();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Windows IP Configuration"), std::string::npos);
  // rfind with position 0 tests only the start of the text, so this says that no listed address is
  // a loopback one. A machine without other adapters simply gives no records.
  for (const auto& rec : web::parse_ipconfig_addresses(*text)) EXPECT_NE(rec["ip"].get<std::string>().rfind("127.", 0), 0u);
  // A tool that fails leaves the list to the primary address.
  auto fake = write_file(tools.path() / "ipconfig", "#!/bin/sh\nexit 1\n");
  // The script needs the execute permission to run at all; the case wanted here is a tool that
  // starts and then reports failure.
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  EXPECT_FALSE(platform::run_ipconfig());
  EXPECT_EQ(web::lan_addresses(app()), Json::parse(R"([{"ip":"192.168.1.20","iface":""}])"));
  ::unsetenv("QUARVEL_TOOL_DIR");
}

TEST_F(LanGateTest, AddressListFromSnapshotFiltersByProfilesAndVirtualNames) {
  auto& a = app();
  // Each call replaces the adapter snapshot that lan_addresses reads, so the cases below do not
  // add up.
  auto store = [&](const char* json) {
    web::store_snapshot(a, web::SnapshotKind::lan, std::make_shared<const Json>(Json::parse(json)), 1);
  };
  // A single profile arrives as an object, not an array, and a prefix length may be text ("24"
  // becomes 24). Adapter B has no profile and a prefix beyond 32, and the loopback address is left
  // out although its adapter has a profile.
  store(R"({"profiles":{"InterfaceAlias":"A","NetworkCategory":"Private"},
            "addresses":[{"InterfaceAlias":"A","IPAddress":"192.168.1.20","PrefixLength":"24"},
                         {"InterfaceAlias":"B","IPAddress":"10.0.0.5","PrefixLength":33},
                         {"InterfaceAlias":"A","IPAddress":"127.0.0.1"}]})");
  EXPECT_EQ(web::lan_addresses(a), Json::parse(R"([{"ip":"192.168.1.20","iface":"A","prefix":24,"category":"Private"}])"));
  // Without profiles no address is dropped for lacking one and no category is written; the virtual
  // adapter goes because a physical one remains.
  store(R"({"addresses":[{"InterfaceAlias":"vEthernet WSL","IPAddress":"172.20.0.1"},
                         {"InterfaceAlias":"Ethernet","IPAddress":"192.168.1.20"}]})");
  EXPECT_EQ(web::lan_addresses(a), Json::parse(R"([{"ip":"192.168.1.20","iface":"Ethernet"}])"));
  store(R"({"addresses":[{"InterfaceAlias":"VMware Network","IPAddress":"172.20.0.1"}]})");
  EXPECT_EQ(web::lan_addresses(a).size(), 1u);  // only virtual ones: all of them
  store(R"({"fwerr":"no output from PowerShell"})");
  EXPECT_EQ(web::lan_addresses(a), Json::parse(R"([{"ip":"192.168.1.20","iface":""}])"));  // the primary address
  for (const char* me : {"127.5.6.7", "::1", "192.168.1.20", "::ffff:127.0.0.1"}) EXPECT_TRUE(web::lan_is_this_pc(a, me)) << me;
  EXPECT_FALSE(web::lan_is_this_pc(a, "192.168.1.21"));
}

// A caller the server cannot name is nobody: every gate takes an empty, unparsable or unspecified
// address for an outside caller, never for this PC or the LAN, whatever this PC's own list holds.
TEST_F(LanGateTest, AnAddressTheServerCannotNameIsAnOutsideCaller) {
  auto& a = app();
  web::set_adapter_addresses(a, [] { return std::vector<std::string>{"0.0.0.0", "::", "192.168.1.20"}; });
  for (const char* addr : {"", " ", "garbage", "::ffff:", "0.0.0.0", "[::]", "::", "::ffff:0.0.0.0", "[]", "10.", "fdxyz",
                           "127.0.0.1x", "127.garbage", "192.168.1.20 x", "[::ff%\v]", "fe80::1%\t"}) {
    SCOPED_TRACE(std::string("'") + addr + "'");
    EXPECT_FALSE(web::caller_ip(addr));
    EXPECT_FALSE(web::lan_is_this_pc(a, addr));
    EXPECT_FALSE(web::is_private_addr(a, addr));
    EXPECT_FALSE(web::is_this_pc_socket(addr, addr));
    // The request carries no headers, so the socket address alone decides. Both answers are
    // checked, since one must be the opposite of the other.
    core::Request req;
    req.remote_addr = addr;
    EXPECT_FALSE(web::request_from_this_pc(a, req));
    EXPECT_TRUE(web::request_is_remote(a, req));
  }
  // The counter-check: with the same adapter list a real address of this PC is still recognised,
  // so the refusals above do not come from refusing everything.
  EXPECT_TRUE(web::lan_is_this_pc(a, "192.168.1.20"));
  EXPECT_TRUE(web::is_this_pc_socket("::ffff:127.0.0.1", ""));
  web::set_adapter_addresses(a, {});
}

TEST(HostGate, AllowTable) {
  const std::set<std::string> names{"shop-pc", "shop-pc.local", "shop-pc.corp.example"};
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {{"", true}, {"   ", true}, {"8.8.8.8", true}, {"192.168.1.20:5111", true}, {"[::1]:5111", true},
               {"fe80::1", true}, {"printer-pc", true}, {"localhost:5111", true}, {"SHOP-PC.LOCAL:5111", true},
               {"shop-pc.local.", true}, {"other-pc.local", true}, {"x.lan", true}, {"nas.home.arpa", true},
               {"shop-pc.corp.example:5111", true}, {"evil.example.com", false}, {"a b.local", false},
               {"x@evil.local", false}, {":55449", false}, {"[]", false}, {"[]:5111", false},
               {"box.tail1234.ts.net", false}, {"external.example.org", true}};
  for (const auto& c : cases) EXPECT_EQ(web::host_allowed(c.host, names, false, "external.example.org"), c.ok) << c.host;
  // The same name was refused in the table with the flag false; only the flag lets ts.net names
  // in.
  EXPECT_TRUE(web::host_allowed("box.tail1234.ts.net", names, true));
  // The port, the brackets and a trailing dot are removed; the second value is true for the
  // bracketed address and false for the name.
  EXPECT_EQ(web::host_name_of("[fe80::1]:5111"), std::make_pair(std::string("fe80::1"), true));
  EXPECT_EQ(web::host_name_of("printer."), std::make_pair(std::string("printer"), false));
}

TEST_F(LanGateTest, ExternalHostAndRefusalsThroughHttp) {
  // The setting is reduced to a bare lower-case host: scheme, user, port, path and trailing dot
  // go, a missing scheme is tolerated, and an address that cannot be read gives an empty host.
  app().settings.set("remote_external_url", "shop.example.net:8443/path");
  EXPECT_EQ(web::host_external(app()), "shop.example.net");
  app().settings.set("remote_external_url", "http://[broken");
  EXPECT_EQ(web::host_external(app()), "");
  app().settings.set("remote_external_url", "https://user@Shop.Example.NET./");
  EXPECT_EQ(web::host_external(app()), "shop.example.net");

  LogCapture log;
  auto c = client();
  // The refusal is sent twice because the log must hold just one line for it, counted below. The
  // answer is 421 (Misdirected Request) with no body.
  for (int i = 0; i < 2; ++i) {
    auto r = c->Get("/api/ping", httplib::Headers{{"Host", "evil.example.com"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 421);
    EXPECT_EQ(r->body, "");
  }
  // Passes because the last value of remote_external_url set above is still in force.
  EXPECT_EQ(c->Get("/api/ping", httplib::Headers{{"Host", "shop.example.net"}})->status, 200);
  EXPECT_EQ(c->Get("/api/ping", httplib::Headers{{"Host", "printer-pc:5111"}})->status, 200);
  // The host sent is it's\bad.example.com. In the log the quote and the backslash are each escaped
  // with a backslash, so the name cannot end its own quotes.
  auto q = c->Get("/api/ping", httplib::Headers{{"Host", "it's\\bad.example.com"}});
  EXPECT_EQ(q->status, 421);
  EXPECT_EQ(log.count("Refused a request for host 'evil.example.com' from 127.0.0.1"), 1);
  EXPECT_TRUE(log.contains("Refused a request for host 'it\\'s\\\\bad.example.com'"));
  EXPECT_TRUE(web::host_names_idle(app(), 10));
}

TEST_F(LanGateTest, StaleNamesStartOneRefresh) {
  // Waits out any refresh already running, so the callers below start from an idle state.
  ASSERT_TRUE(web::host_names_idle(app(), 10));
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] { (void)web::host_names(app()); });
  for (auto& c : callers) c.join();
  // Eight threads ask at once, yet only one worker of this name may have been started. The count
  // relies on the worker still being listed after its work.
  int refreshes = 0;
  for (const auto& w : app().workers.snapshot()) refreshes += w->name() == "host-allowlist";
  EXPECT_EQ(refreshes, 1);
  ASSERT_TRUE(web::host_names_idle(app(), 10));
  // The learned names hold this PC's name with ".local".
  auto [names, tailscale] = web::host_names(app());
  EXPECT_FALSE(tailscale);
  EXPECT_TRUE(names->count(web::host_own_names().empty() ? "" : *web::host_own_names().begin()));
}

TEST_F(LanGateTest, RefusedCallersListAndText) {
  auto& a = app();
  double now = 1000;
  // The lambda reads now by reference, so assigning to now moves the clock for the calls that
  // follow.
  web::set_lan_clock(a, [&] { return now; });
  LogCapture log;
  web::lan_note_refused(a, "203.0.113.9", "no_remote_code");
  now = 1130;
  web::lan_note_refused(a, "203.0.113.9", "other_code");
  EXPECT_EQ(log.count("Request gate refused 203.0.113.9"), 1);
  Json list = web::lan_refused_list(a);
  // Both refusals share one entry: the count rises to 2, and the time and reason are those of the
  // latest.
  EXPECT_EQ(list, Json::parse(R"([{"ip":"203.0.113.9","ago_s":0,"why":"other_code","count":2}])"));
  now = 1130 + 130;
  // 130 seconds are rounded down to 2 minutes, and a code without a sentence of its own is shown
  // as it is.
  EXPECT_EQ(web::lan_refused_text(web::lan_refused_list(a)), "203.0.113.9 (2 min ago: other_code)");
  // 20 addresses at most: the least recently refused one leaves, wherever it stands.
  for (int i = 1; i < 20; ++i) {
    // One second between refusals gives each address its own time, so there is no tie over which
    // is the oldest.
    now += 1;
    web::lan_note_refused(a, "198.51.100." + std::to_string(i), "no_remote_code");
  }
  now += 1;
  web::lan_note_refused(a, "203.0.113.9", "no_remote_code");  // now the newest
  now += 1;
  web::lan_note_refused(a, "192.0.2.1", "no_remote_code");
  list = web::lan_refused_list(a);
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list[0]["ip"], "203.0.113.9");
  EXPECT_EQ(list.back()["ip"], "192.0.2.1");
  for (const auto& e : list) EXPECT_NE(e["ip"], "198.51.100.1");
  now = 0;  // the wall clock stepped back
  // The stored time now lies in the future; the age is held at 0 instead of turning negative.
  EXPECT_EQ(web::lan_refused_list(a)[0]["ago_s"], 0);
  // Below 60 seconds the text says "just now", and 3600 seconds stay in minutes. An entry without
  // a reason leaves the place after the colon empty.
  EXPECT_EQ(web::lan_refused_text(Json::parse(R"([{"ip":"1.2.3.4","ago_s":59,"why":"no_remote_code"},{"ip":"5.6.7.8","ago_s":3600}])")),
            "1.2.3.4 (just now: its address is outside the allowed ranges and it did not use the remote access code); "
            "5.6.7.8 (60 min ago: )");
}

TEST_F(LanGateTest, ReachTokensExpireAndRecordVisits) {
  auto& a = app();
  double now = 5000;
  web::set_lan_clock(a, [&] { return now; });
  std::string first = web::lan_reach_new(a);
  EXPECT_EQ(first.size(), 12u);
  EXPECT_FALSE(web::lan_reach_note(a, first, "127.0.0.1", "x"));  // this PC
  EXPECT_FALSE(web::lan_reach_note(a, first, "192.168.1.20", "x"));
  EXPECT_TRUE(web::lan_reach_note(a, first, "192.168.1.77", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)"));
  now += 30;
  // Issued at 5000 and read at 5030, a token that lives 900 seconds has 870 left, and the visit is
  // 30 seconds old.
  EXPECT_EQ(web::lan_reach_state(a, first),
            Json::parse(R"({"valid":true,"expires_in":870,"hit":{"ip":"192.168.1.77","device":"phone","ago_s":30}})"));
  // The limit is inclusive: valid at exactly 900 seconds, expired half a second later. The
  // recorded visit stays readable after expiry, until the token is pruned.
  now = 5000 + 900;
  EXPECT_TRUE(web::lan_reach_valid(a, first));
  now = 5000 + 900.5;
  EXPECT_FALSE(web::lan_reach_valid(a, first));
  EXPECT_EQ(web::lan_reach_state(a, first)["expires_in"], 0);
  EXPECT_EQ(web::lan_reach_state(a, first)["hit"]["device"], "phone");
  // A new token prunes the expired one; the ninth live token pushes out the oldest.
  std::vector<std::string> toks;
  for (int i = 0; i < 9; ++i) {
    now += 1;
    toks.push_back(web::lan_reach_new(a));
  }
  // A pruned token reads like one that was never issued, with a null hit, unlike the merely
  // expired state above, which still named the phone.
  EXPECT_EQ(web::lan_reach_state(a, first), Json::parse(R"({"valid":false,"expires_in":0,"hit":null})"));
  EXPECT_FALSE(web::lan_reach_valid(a, toks[0]));
  EXPECT_TRUE(web::lan_reach_valid(a, toks[8]));
  EXPECT_FALSE(web::lan_reach_valid(a, ""));
  // Android without "Mobile" means a tablet and with it a phone. "Tablet" wins when both words
  // appear, and an empty or unknown agent is just a "device".
  struct Ua {
    const char* ua;
    const char* word;
  } uas[] = {{"Mozilla/5.0 (iPad; CPU OS 16_0)", "tablet"}, {"Mozilla/5.0 (Linux; Android 13; SM-X200)", "tablet"},
             {"Mozilla/5.0 (Linux; Android 13; Pixel 7) Mobile Safari", "phone"},
             {"Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "computer"}, {"Mozilla/5.0 (X11; CrOS x86_64)", "computer"},
             {"", "device"}, {"curl/8.0", "device"}, {"Tablet Mobile", "tablet"}};
  for (const auto& u : uas) EXPECT_EQ(web::lan_device_word(u.ua), u.word) << u.ua;
}

TEST_F(LanGateTest, RemoteGrantIsBoundToTheCode) {
  auto& a = app();
  a.settings.set("remote_access_token", "first-code-aaaaaaaaaaaaa");
  auto c = client();
  // The redirect must not be followed, because its Location and its cookie are what is examined.
  c->set_follow_location(false);
  // The test connects over loopback; this header is what makes the request count as coming from
  // outside.
  const httplib::Headers fwd{{"X-Forwarded-For", "203.0.113.9"}};
  EXPECT_EQ(c->Get("/api/jobs", fwd)->status, 401);
  auto grant = c->Get("/jobs?ra=first-code-aaaaaaaaaaaaa&x=1", fwd);
  ASSERT_EQ(grant->status, 302);
  // Only the ra parameter is removed, so the code does not stay in the page's address while the
  // rest of the query survives.
  EXPECT_EQ(grant->get_header_value("Location"), "/jobs?x=1");
  const std::string cookie = cookie_pair(set_cookie(grant, web::SESSION_COOKIE));
  ASSERT_FALSE(cookie.empty());
  httplib::Headers with{{"X-Forwarded-For", "203.0.113.9"}, {"Cookie", cookie}};
  // Only the gate is tested here: any status but 401 shows that the cookie was accepted.
  EXPECT_NE(c->Get("/api/settings", with)->status, 401);
  a.settings.set("remote_access_token", "second-code-bbbbbbbbbbbb");
  // Changing the code ends the grants made with the old one, although the cookie itself is
  // unchanged.
  EXPECT_EQ(c->Get("/api/settings", with)->status, 401);
  // A path that would leave this server is replaced by "/".
  auto evil = c->Get("//evil.example.com/?ra=second-code-bbbbbbbbbbbb", fwd);
  ASSERT_TRUE(evil);
  EXPECT_EQ(evil->status, 302);
  EXPECT_EQ(evil->get_header_value("Location"), "/");
  // The refused requests are listed, each address once with its count.
  Json refused = web::lan_refused_list(a);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["ip"], "127.0.0.1");
  EXPECT_EQ(refused[0]["count"], 2);
}

}  // namespace
}  // namespace tollmark::test
