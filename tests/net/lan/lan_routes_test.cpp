// The LAN card and remote-access routes through HTTP, with fake Windows tools (ipconfig,
// powershell, cmd) in QUARVEL_TOOL_DIR.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>

#include "net/lan/lan_routes.hpp"
#include "platform/lan_tools.hpp"
#include "support/eventually.hpp"
#include "support/headless_browser.hpp"
#include "support/isolated_network.hpp"
#include "support/log_capture.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/text.hpp"
#include "web/lan_access.hpp"
#include "web/lan_callers.hpp"
#include "web/languages.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

// Writes a shell script under the bare tool name and gives its owner execute permission. Without
// that bit the program under test could not start the fake tool.
void write_tool(const fs::path& dir, const std::string& name, const std::string& script) {
  auto p = write_file(dir / name, "#!/bin/sh\n" + script);
  fs::permissions(p, fs::perms::owner_all);
}

// A status of 0 means that no HTTP answer came at all, since get() and post() then return an empty
// Reply. json() parses the body anew at each call.
struct Reply {
  int status = 0;
  std::string body, type;
  Json json() const { return Json::parse(body); }
};

// Runs a real app on a real port, with the Windows tools replaced by scripts that print files from
// tools_. A test can steer a tool by changing its files, as the fix test does when it deletes cmd.
// Members are destroyed in reverse order, so the app in t_ goes away before the folder holding its
// tools.
class LanRoutes : public ::testing::Test {
 protected:
  // The tool folder, translations, finished setup and LAN address are all in place before start(),
  // so the first request already meets the prepared state.
  void SetUp() override {
    ::setenv("QUARVEL_TOOL_DIR", tools_.path().string().c_str(), 1);
    write_tool(tools_.path(), "ipconfig", "cat \"$(dirname \"$0\")/ipconfig.txt\"\n");
    write_file(tools_.path() / "ipconfig.txt",
               "Windows IP Configuration\r\n\r\nEthernet adapter Ethernet:\r\n\r\n"
               "   IPv4 Address. . . . . . . . . . . : 192.168.1.20\r\n"
               "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n\r\n"
               "Wireless LAN adapter Wi-Fi:\r\n\r\n"
               "   IPv4 Address. . . . . . . . . . . : 85.12.4.20\r\n");
    // One fake answers two queries. It looks for Get-NetAdapter in its fourth argument and prints
    // details.json if that is there, otherwise lan.json. Moving the query to another argument
    // position would make the details request receive the wrong file.
    write_tool(tools_.path(), "powershell",
               "d=\"$(dirname \"$0\")\"\ncase \"$4\" in *Get-NetAdapter*) cat \"$d/details.json\";; *) cat \"$d/lan.json\";; esac\n");
    // The rule names the running test binary as its program, because that is the executable the
    // app under test reports as its own.
    const Json rule{{"n", "Quarvel Tollmark"}, {"app", platform::running_exe()}, {"act", 1}, {"en", true},
                    {"prof", 7}, {"proto", 6}, {"ra", "LocalSubnet"}};
    // Lists the Ethernet address alone, unlike ipconfig.txt with its two. That difference lets a
    // test tell which source the card's addresses came from.
    write_file(tools_.path() / "lan.json",
               Json{{"fw", Json::array({rule})}, {"fwerr", ""}, {"fwst", Json{{"cur", 2}, {"on", 7}, {"ba", 0}}},
                    {"profiles", Json::parse(R"([{"InterfaceAlias":"Ethernet","NetworkCategory":"Private"}])")},
                    {"addresses", Json::parse(R"([{"InterfaceAlias":"Ethernet","IPAddress":"192.168.1.20","PrefixLength":24}])")}}
                   .dump());
    // Here "fw" is a single object, where lan.json has an array. Wi-Fi stands first among the
    // adapters, so taking the first MAC address instead of the one for Ethernet would fail the
    // details check.
    write_file(tools_.path() / "details.json",
               Json{{"fw", rule}, {"fwerr", ""},
                    {"adapters", Json::parse(R"([{"Name":"Wi-Fi","MacAddress":"AA-BB"},{"Name":"Ethernet","MacAddress":"00-11-22-33-44-55"}])")}}
                   .dump());
    // Saves its first argument alone, without a newline, so a test can compare the text exactly.
    // The file also serves as evidence that the shell was started: while it is absent, no fix was
    // launched.
    write_tool(tools_.path(), "cmd", "printf '%s' \"$1\" > \"$(dirname \"$0\")/cmd-args.txt\"\n");
    web::load_translations(t_.app());
    mark_setup_done(t_.app());
    // Pins the primary address, so the expected links do not depend on the network of the machine
    // running the tests.
    web::force_lan_ip(t_.app(), std::string("192.168.1.20"));
    port_ = t_.start();
  }
  // The variable belongs to the whole process; left set, it would point later tests at a folder
  // that has been deleted.
  void TearDown() override { ::unsetenv("QUARVEL_TOOL_DIR"); }

  // A failed connection becomes a Reply with status 0, so the status check fails with a readable
  // message instead of dereferencing an empty result.
  Reply get(const std::string& path) {
    auto r = t_.client()->Get(path);
    if (!r) return {};
    return {r->status, r->body, r->get_header_value("Content-Type")};
  }
  // The content type is JSON whatever the body holds, which lets the tests send malformed text by
  // the same way as a proper request.
  Reply post(const std::string& path, const std::string& body) {
    auto r = t_.client()->Post(path, body, "application/json");
    if (!r) return {};
    return {r->status, r->body, r->get_header_value("Content-Type")};
  }
  // The closing slash matters: the QR route refuses the same address without it.
  std::string root(const std::string& ip) { return "http://" + ip + ":" + std::to_string(port_) + "/"; }
  std::string t(const std::string& key) { return t_.app().i18n.t(key, "en"); }

  // Keep this declared before t_; swapping them would delete the tools while the app still exists.
  TempDir tools_;
  TestApp t_;
  int port_ = 0;
};

TEST_F(LanRoutes, CardAddressesFirewallAndDetails) {
  Json lan = get("/api/lan").json();
  EXPECT_EQ(lan["firewall"], "checking");
  EXPECT_EQ(lan["port"], port_);
  EXPECT_TRUE(lan["hostname_local"].get<std::string>().ends_with(".local"));
  EXPECT_EQ(lan["addresses"], Json::parse(R"([
    {"ip":"192.168.1.20","iface":"Ethernet adapter Ethernet","prefix":24,"public":false,
     "fix_scope":"10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,100.64.0.0/10"},
    {"ip":"85.12.4.20","iface":"Wireless LAN adapter Wi-Fi","public":true,"fix_scope":"85.12.4.0/24"}])"));

  t_.app().settings.set("lan_networks", Json::array({"10.20.0.0/16"}));
  Json fw = get("/api/lan/firewall?ip=%20192.168.1.20%20&fresh=True").json();
  EXPECT_EQ(fw, Json::parse(R"({"ip":"192.168.1.20","firewall":"ranges",
    "firewall_detail":"The firewall rule does not cover 10.20.0.0/16 yet. Press Fix.","firewall_uncovered":["10.20.0.0/16"],
    "firewall_reason":{"key":"lan_fw_ranges","vars":{"ranges":"10.20.0.0/16"}}})"));
  // The verdict follows the current setting: with the list empty again, the same rule counts as
  // "allowed".
  t_.app().settings.set("lan_networks", Json::array());
  fw = get("/api/lan/firewall?ip=192.168.1.20").json();
  EXPECT_EQ(fw["firewall"], "allowed");
  EXPECT_EQ(fw["firewall_detail"], "1 rule(s) cover 'Ethernet' (private)");
  EXPECT_EQ(fw["firewall_reason"], Json::parse(R"J({"key":"lan_fw_allowed","vars":{"count":1,"scope":"'Ethernet' (private)"}})J"));

  // The snapshot is cached now: the card's addresses come from it, with their category.
  lan = get("/api/lan").json();
  // One address instead of two shows that the snapshot replaced the ipconfig list. It has to be an
  // ASSERT because the next line reads element 0.
  ASSERT_EQ(lan["addresses"].size(), 1u);
  EXPECT_EQ(lan["addresses"][0]["category"], "Private");

  Json d = get("/api/lan/details?ip=10.9.9.9").json();
  EXPECT_EQ(d["primary_ip"], "192.168.1.20");
  EXPECT_EQ(d["addresses"][0]["is_primary"], true);
  EXPECT_EQ(d["mac"], "00-11-22-33-44-55");
  EXPECT_EQ(d["firewall_rule_summary"], "Inbound rule: 'Quarvel Tollmark' (any profile, remote address: local subnet)");
  EXPECT_EQ(d["firewall_rule_name"], "Quarvel Tollmark");
  // The program by its file name alone: no reply names a folder of this PC.
  EXPECT_EQ(d["program"], std::filesystem::path(platform::running_exe()).filename().string());
  EXPECT_EQ(d.dump().find(std::filesystem::path(platform::running_exe()).parent_path().string()), std::string::npos);
  EXPECT_EQ(d["refused"], Json::array());
  EXPECT_EQ(d["refused_text"], "");

  Reply sheet = get("/network/sheet");
  EXPECT_EQ(sheet.status, 200);
  EXPECT_NE(sheet.body.find("netsheet"), std::string::npos);
}

// A QR code is drawn for the root page of one of this PC's addresses, at the app's own port, with
// either no query or a reach token that was issued. Anything else in the list below gets 400.
TEST_F(LanRoutes, QrCodesOnlyForThisPcsLinks) {
  Reply ok = get("/api/lan/qr?url=" + core::url_encode(root("192.168.1.20")));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.type, "image/png");
  EXPECT_EQ(ok.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Offset 24 follows from the PNG layout: 8 bytes of signature, 4 of chunk length, 4 of chunk
  // type, then 4 each for width and height.
  EXPECT_EQ(static_cast<unsigned char>(ok.body[24]), 1u);  // bit depth 1
  const std::string token = post("/api/lan/reach", "").json()["token"];
  // The second adapter's public address is accepted too, so the check is not limited to the
  // primary address.
  EXPECT_EQ(get("/api/lan/qr?url=" + core::url_encode(root("85.12.4.20") + "?reach=" + token)).status, 200);
  const std::string http = "http://192.168.1.20:" + std::to_string(port_);
  // Each entry breaks one condition: missing slash, wrong port, extra path, https, an address of
  // another machine, a token with one character added, an unknown token, an empty token, and no
  // link at all.
  for (const std::string& bad : std::vector<std::string>{http, "http://192.168.1.20:1/", http + "/jobs", "https://192.168.1.20:" + std::to_string(port_) + "/",
                                 root("192.168.1.99"), root("192.168.1.20") + "?reach=" + token + "x",
                                 root("192.168.1.20") + "?reach=never-issued", root("192.168.1.20") + "?reach=", std::string()}) {
    Reply r = get("/api/lan/qr?url=" + core::url_encode(bad));
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.json()["error"], t("err_not_machines_lan_address")) << bad;
  }
  // Drawing codes with the token, and being refused with an altered one, has neither used it up
  // nor counted as a visit.
  Json state = get("/api/lan/reach?token=" + token).json();
  EXPECT_EQ(state["valid"], true);
  EXPECT_EQ(state["hit"], nullptr);
  EXPECT_EQ(get("/?reach=" + token).status, 200);  // a visit from this PC is not a hit
  EXPECT_EQ(get("/api/lan/reach?token=" + token).json()["hit"], nullptr);
  EXPECT_EQ(get("/api/lan/reach").json(), Json::parse(R"({"valid":false,"expires_in":0,"hit":null,"refused":[],"refused_text":""})"));
}

// Follows one fix request from the typed address to the exact text handed to cmd, then checks a
// foreign address and a shell that cannot be started.
TEST_F(LanRoutes, FixHandsOneCommandLineToTheElevatedShell) {
  LogCapture log;
  Reply r = post("/api/lan/fix", R"({"ip":" 85.12.4.20 "})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), Json::parse(R"({"ok":true,"note":"uac"})"));
  const fs::path args = tools_.path() / "cmd-args.txt";
  // The reply can arrive before the script has run, hence the wait. Existence is not enough,
  // because the shell's redirection creates the file empty before printf fills it.
  ASSERT_TRUE(eventually([&] { return fs::exists(args) && fs::file_size(args) > 0; }));
  const std::string exe = platform::running_exe();
  // The parts are joined with a single &, which runs the next command even if the one before
  // failed. A delete that finds no rule therefore does not stop the add. Deleting first also keeps
  // repeated fixes from piling up rules of the same name.
  EXPECT_EQ(test::read_file(args).value_or(""),
            "/c netsh advfirewall firewall delete rule name=all dir=in program=\"" + exe +
                "\" >nul 2>&1 & netsh advfirewall firewall delete rule name=\"Quarvel Tollmark (85.12.4.0/24)\" >nul 2>&1 & "
                "netsh advfirewall firewall add rule name=\"Quarvel Tollmark (85.12.4.0/24)\" dir=in action=allow program=\"" +
                exe + "\" enable=yes profile=any remoteip=85.12.4.0/24");
  EXPECT_TRUE(log.contains("LAN firewall fix requested for 85.12.4.20 -> remoteip=85.12.4.0/24"));

  Reply foreign = post("/api/lan/fix", R"({"ip":"203.0.113.7"})");
  EXPECT_EQ(foreign.status, 400);
  EXPECT_EQ(foreign.json()["error"], t("err_not_machines_lan_address"));

  // Without the script the launch itself fails, which the route reports at once as 500. The
  // unreadable body counts as no address, so the log says "all" and begins the list of private
  // ranges.
  fs::remove(tools_.path() / "cmd");
  Reply failed = post("/api/lan/fix", "not json");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.json()["ok"], false);
  EXPECT_NE(failed.json()["error"].get<std::string>().find("cmd.exe"), std::string::npos);
  EXPECT_TRUE(log.contains("LAN firewall fix could not be launched: "));
  EXPECT_TRUE(log.contains("LAN firewall fix requested for all -> remoteip=10.0.0.0/8,"));
}

// Separates three kinds of body: valid JSON that is no object, an object whose ip is not text, and
// a body that simply names no address. The first two are refused with different errors, the third
// starts a fix for all.
TEST_F(LanRoutes, FixRefusesBodiesThatAreNoObjectWith400) {
  const fs::path args = tools_.path() / "cmd-args.txt";
  for (const char* body : {"[1]", "[]", "5", "\"192.168.1.20\"", "true"}) {
    SCOPED_TRACE(body);
    Reply r = post("/api/lan/fix", body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], t("err_lan_fix_invalid"));
  }
  for (const char* body : {R"({"ip":["x"]})", R"({"ip":5})", R"({"ip":{}})", R"({"ip":true})"}) {
    SCOPED_TRACE(body);
    Reply r = post("/api/lan/fix", body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], util::replace_all(t("err_invalid_field"), "{field}", "ip"));
  }
  // Has to stand before the last loop, whose accepted requests do start the fake shell and create
  // this file.
  EXPECT_FALSE(fs::exists(args));
  // Empty text, null, unparsable text, a missing or null ip and a blank ip all mean "no address
  // given".
  for (const char* body : {"", "null", "not json", "{}", R"({"ip":null})", R"({"ip":"  "})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(post("/api/lan/fix", body).status, 200);
  }
}

// A LAN device with a real socket address of its own, in a network of the test's own.
TEST_F(LanRoutes, FixAnswersOnlyThisPc) {
  std::string why;
  // The network may be unavailable on the test machine; the test is then skipped with the reason
  // given in why.
  auto lan = IsolatedNetwork::create({"192.168.1.77"}, &why);
  if (!lan) GTEST_SKIP() << why;
  // A second app is needed because it must listen on a socket inside the isolated network. It
  // still finds the fixture's fake tools through the environment variable.
  TestApp pc;
  web::load_translations(pc.app());
  mark_setup_done(pc.app());
  web::force_lan_ip(pc.app(), std::string("192.168.1.20"));
  ASSERT_EQ(pc.start_on(lan->listen_socket(5111), 5111), 5111);
  const fs::path args = tools_.path() / "cmd-args.txt";
  // From this PC "[1]" would get 400. Here it gets 403 like the others, so the caller is checked
  // before the body.
  for (const char* body : {"{}", R"({"ip":"192.168.1.20"})", "[1]"}) {
    SCOPED_TRACE(body);
    RawReply r = exchange(lan->client_socket("192.168.1.77"), 5111, request_text("POST", "/api/lan/fix", 5111, body));
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(Json::parse(r.body)["error"], pc.app().i18n.t("err_this_pc_only", "en"));
  }
  EXPECT_FALSE(fs::exists(args));
  // The LAN device may still read the card; this PC may start the fix.
  EXPECT_EQ(exchange(lan->client_socket("192.168.1.77"), 5111, request_text("GET", "/api/lan", 5111)).status, 200);
  // Loopback counts as this PC. This request comes after the check for the missing file, since it
  // creates that file.
  RawReply mine = exchange(lan->client_socket("127.0.0.1"), 5111, request_text("POST", "/api/lan/fix", 5111, "{}"));
  EXPECT_EQ(mine.status, 200) << mine.body;
  EXPECT_TRUE(eventually([&] { return fs::exists(args); }));
}

TEST_F(LanRoutes, RemoteAccessCodeLinksAndActions) {
  // Two first readers at once get one code.
  auto first = std::async(std::launch::async, [&] { return get("/api/remote-access").json(); });
  auto second = std::async(std::launch::async, [&] { return get("/api/remote-access").json(); });
  Json a = first.get(), b = second.get();
  const std::string code = t_.app().settings.get_text("remote_access_token");
  EXPECT_EQ(code.size(), 24u);
  // All these characters can stand in a URL query unescaped, so the code is appended to links as
  // it is.
  EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_EQ(a["lan_url"], root("192.168.1.20") + "?ra=" + code);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a["wan_url"], "");
  EXPECT_EQ(a["qr_available"], true);
  // The code must already be in the settings file, not just in memory, or links handed out would
  // stop matching after a restart.
  EXPECT_NE(test::read_file(t_.app().settings.path()).value_or("").find(code), std::string::npos);
  // Without an external address there is no outside link to draw, hence 404. The value is matched
  // by exact case: "WAN" is not taken for "wan" and still gets a picture.
  EXPECT_EQ(get("/api/remote-access/qr?which=wan").status, 404);
  EXPECT_EQ(get("/api/remote-access/qr?which=WAN").type, "image/png");

  EXPECT_EQ(post("/api/remote-access", R"({"action":"set-external-url","url":"  https://shop.example.net/  "})").status, 200);
  Json card = get("/api/remote-access").json();
  EXPECT_EQ(card["external_override"], "https://shop.example.net/");
  EXPECT_EQ(card["wan_url"], "https://shop.example.net/?ra=" + code);
  EXPECT_EQ(get("/api/remote-access/qr?which=wan").type, "image/png");
  // An overlong address is cut to 300 characters and accepted, not refused.
  EXPECT_EQ(post("/api/remote-access", R"({"action":"set-external-url","url":")" + std::string(310, 'x') + "\"}").status, 200);
  EXPECT_EQ(t_.app().settings.get_text("remote_external_url").size(), 300u);
  // A url of another kind than text is refused, and the address kept is the one before.
  for (const char* url : {"[7]", R"({"host": "other.example.net"})", "5111", "true"}) {
    Reply r = post("/api/remote-access", std::string(R"({"action":"set-external-url","url":)") + url + "}");
    EXPECT_EQ(r.status, 400) << url;
    EXPECT_EQ(r.json()["field"], "url") << url << r.body;
    EXPECT_EQ(t_.app().settings.get_text("remote_external_url").size(), 300u) << url;
  }
  // Leaving out url clears the stored address, and the outside link goes with it.
  EXPECT_EQ(post("/api/remote-access", R"({"action":"set-external-url"})").status, 200);
  EXPECT_EQ(get("/api/remote-access").json()["wan_url"], "");

  EXPECT_EQ(post("/api/remote-access", R"({"action":"rotate-token"})").json(), Json::parse(R"({"ok":true})"));
  const std::string rotated = t_.app().settings.get_text("remote_access_token");
  EXPECT_NE(rotated, code);
  EXPECT_EQ(rotated.size(), 24u);
  // Action names are matched by exact case, and a body without an action, even an array, gets the
  // same error.
  for (const char* body : {R"({"action":"Rotate-Token"})", R"({})", "[]"}) {
    Reply r = post("/api/remote-access", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.json()["error"], t("err_unknown_action")) << body;
  }
}

// On a German page the LAN card words the firewall's state and its reason in German.
TEST_F(LanRoutes, FirewallReasonOnTheCardIsInThePageLanguage) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  t_.app().settings.set("language", "de");
  const auto r = dump_dom(port_, "/", 8000);
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  // Cuts out the card alone, up to its closing section tag, so text elsewhere on the page can
  // neither satisfy nor spoil the checks.
  const auto at = r.out.find("id=\"lan-panel\"");
  ASSERT_NE(at, std::string::npos) << r.out.substr(0, 2000);
  const std::string card = r.out.substr(at, r.out.find("</section>", at) - at);
  // One rule, counted as German counts one.
  const std::string reason = "1 Regel gilt für 'Ethernet' (private)";
  EXPECT_NE(card.find(t_.app().i18n.t("lan_firewall_allowed", "de") + " — " + reason), std::string::npos) << card;
  // Neither the English sentence nor a German form with a bracketed plural may remain.
  EXPECT_EQ(card.find("rule(s) cover"), std::string::npos) << card;
  EXPECT_EQ(card.find("Regel(n)"), std::string::npos) << card;
}

}  // namespace
}  // namespace tollmark::test
