// Who is trusted with what, through real sockets: callers from a network of the test's own (LAN
// devices, public addresses) meet the access gate, the settings' LAN networks and the origin check
// as a device on the shop's network would.
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/http.hpp"
#include "support/isolated_network.hpp"
#include "util/text.hpp"
#include "web/csrf.hpp"
#include "web/lan_access.hpp"
#include "webcore_fixture.hpp"

namespace tollmark::test {
namespace {

// These tests send requests to a running app and check the status, which shows who passes the
// access gate, which networks the LAN setting takes and which pages may post. The gate tests serve
// the app on a socket of an isolated network and pick the caller by its source address, while the
// setting and origin tests use the client of the common fixture. Most tests walk a table of cases
// against one server, so what a row sets, such as the PC's address, stays in force until something
// changes it. The last test calls the origin functions directly, without a server.
class IsolatedApp : public ::testing::Test {
 protected:
  // The network has to exist first, since the app listens on a socket taken from it. If it can't
  // be made, GTEST_SKIP returns from here with the reason, and neither the app is started nor the
  // test body run.
  void SetUp() override {
    std::string why;
    net_ = IsolatedNetwork::create({"85.12.4.77", "85.12.5.1", "192.168.1.77", "203.0.113.9"}, &why);
    if (!net_) GTEST_SKIP() << why;
    web::load_translations(t_.app());
    mark_setup_done(t_.app());
    web::force_lan_ip(t_.app(), std::string("192.168.1.20"));
    ASSERT_EQ(t_.start_on(net_->listen_socket(PORT), PORT), PORT);
  }
  // The caller is set by the socket the request leaves from, not by anything in the request text,
  // so the gate judges a real peer address.
  RawReply from(const std::string& addr, const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& headers = "") {
    return exchange(net_->client_socket(addr), PORT, request_text(method, path, PORT, body, headers));
  }
  std::string t(const char* key) { return t_.app().i18n.t(key, "en"); }

  // Declared before the app so that it is destroyed after it: members go in reverse order, and the
  // app's listening socket came from this network.
  std::unique_ptr<IsolatedNetwork> net_;
  TestApp t_;
};

TEST_F(IsolatedApp, OwnSubnetIsTheLanOnlyWhenThePcAddressIsPrivate) {
  struct Case {
    const char* primary;
    const char* caller;
    int status;
  } cases[] = {
      {"85.12.4.20", "85.12.4.77", 401},    // a public neighbour is a stranger
      {"85.12.4.20", "85.12.5.1", 401},
      {"127.0.0.1", "127.0.0.2", 401},      // the fallback address is no LAN either
      {"192.168.1.20", "192.168.1.77", 200},
      {"192.168.1.20", "127.0.0.1", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.primary) + " <- " + c.caller);
    web::force_lan_ip(t_.app(), std::string(c.primary));
    EXPECT_EQ(from(c.caller, "GET", "/api/data-notices").status, c.status);
  }
}

TEST_F(IsolatedApp, ACatchAllLanNetworkCannotOpenTheGate) {
  for (const Json& value : {Json::array({"0.0.0.0/0"}), Json::array({"0.0.0.0/1", "128.0.0.0/1"})}) {
    SCOPED_TRACE(value.dump());
    // Sent from an address the gate admits, so that the 400 comes from the check of the value; a
    // stranger would get 401 before that.
    EXPECT_EQ(from("192.168.1.77", "PUT", "/api/settings", Json{{"lan_networks", value}}.dump()).status, 400);
    EXPECT_EQ(from("203.0.113.9", "GET", "/api/data-notices").status, 401);
    EXPECT_EQ(from("85.12.4.77", "GET", "/api/data-notices").status, 401);
  }
  EXPECT_EQ(t_.app().settings.get("lan_networks", Json::array()), Json::array());
}

class LanNetworksSetting : public WebcoreTest {};

TEST_F(LanNetworksSetting, OnlyNetworksInsidePrivateSpaceAreStored) {
  struct Case {
    Json value;
    const char* named;  // the entry the refusal names
  } refused[] = {
      {Json::array({"0.0.0.0/0"}), "0.0.0.0/0"},
      {Json::array({"10.0.0.0/8", "0.0.0.0/1", "128.0.0.0/1"}), "0.0.0.0/1"},
      {"192.168.5.0/24, 85.12.4.0/24", "85.12.4.0/24"},
      {Json::array({"10.0.0.0/7"}), "10.0.0.0/7"},
      {Json::array({"203.0.113.9"}), "203.0.113.9"},
      {Json::array({"172.32.0.0/16"}), "172.32.0.0/16"},
      {Json::array({"127.0.0.0/8"}), "127.0.0.0/8"},
      {Json::array({"::/0"}), "::/0"},
      {Json::array({"2001:db8::/32"}), "2001:db8::/32"},
      {Json::array({"::ffff:0.0.0.0/96"}), "::ffff:0.0.0.0/96"},
  };
  app().settings.set("lan_networks", Json::array({"192.168.9.0/24"}));
  auto c = client();
  auto put = [&](const Json& value) {
    return c->Put("/api/settings", Json{{"lan_networks", value}}.dump(), "application/json");
  };
  for (const auto& k : refused) {
    SCOPED_TRACE(k.value.dump());
    auto r = put(k.value);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    const std::string want = util::replace_all(app().i18n.t("err_lan_network_not_private", "en"), "{value}", k.named);
    EXPECT_EQ(Json::parse(r->body).value("error", ""), want);
    EXPECT_EQ(app().settings.get("lan_networks"), Json::array({"192.168.9.0/24"}));
  }
  const Json accepted = Json::array({"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "169.254.0.0/16",
                                     "fc00::/7", "fe80::/10", "100.127.255.0/24", "fd12:3456::/32"});
  auto ok = put(accepted);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
  EXPECT_EQ(app().settings.get("lan_networks"), accepted);
}

// Origin checks through HTTP: pages served by other programs of this PC (another port, another
// scheme) may not drive the state-changing routes from the operator's browser.
class OriginCheck : public WebcoreTest {};

TEST_F(OriginCheck, SchemeHostAndPortMustMatch) {
  const std::string port = std::to_string(port_);
  // A neighbouring port that is still valid: 65535 has no successor, so it steps down there.
  const std::string other = std::to_string(port_ == 65535 ? 65534 : port_ + 1);
  // An empty host leaves the Host header to the client. The row with "0" after the port catches a
  // comparison by prefix, and an origin without a port counts as port 80, so it matches only a
  // Host that also means 80.
  struct Case {
    std::string header, value, host;
    int status;
  } cases[] = {
      {"Origin", "http://127.0.0.1:" + port, "", 200},
      {"Origin", "http://localhost:" + port, "", 200},
      {"Origin", "http://[::1]:" + port, "", 200},
      {"Origin", "http://LOCALHOST:" + port, "localhost:" + port, 200},
      {"Origin", "http://localhost:3000", "", 403},
      {"Origin", "http://127.0.0.1:" + other, "", 403},
      {"Origin", "http://localhost", "", 403},
      {"Origin", "https://127.0.0.1:" + port, "", 403},
      {"Origin", "ftp://127.0.0.1:" + port, "", 403},
      {"Origin", "http://127.0.0.1:" + port + "0", "", 403},
      {"Origin", "http://127.0.0.1:x" + port, "", 403},
      {"Referer", "http://localhost:3000/jobs", "", 403},
      {"Referer", "http://localhost:" + port + "/jobs", "", 200},
      {"Origin", "http://127.0.0.1", "127.0.0.1", 200},  // both on the default port
      {"Origin", "http://127.0.0.1:80", "127.0.0.1", 200},
      {"Origin", "http://127.0.0.1:" + port, "127.0.0.1", 403},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.header + ": " + k.value + " / Host " + k.host);
    // One header a row, so a Referer is judged with no Origin beside it, and its path must not
    // count.
    httplib::Headers h{{k.header, k.value}};
    if (!k.host.empty()) h.emplace("Host", k.host);
    auto r = c->Post("/api/data-notices/dismiss", h, "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status) << r->body;
    if (k.status == 403) {
      EXPECT_EQ(Json::parse(r->body)["error"], app().i18n.t("err_cross_origin_blocked", "en"));
    }
  }
}

// The host gate takes single-label, .local and .lan names (shops use them), so a page of such a
// name that its name server points at 127.0.0.1 reaches this port: it is held to the origin rule as
// any other site, whichever Host it sends.
TEST_F(OriginCheck, LocalNamesAreHeldToTheOriginRuleAsAnyOtherSite) {
  const std::string port = std::to_string(port_);
  // The port is the same on both sides in each row, so the host names alone decide. Loopback names
  // stand for one another in the test above, but not for a local name, in either direction.
  struct Case {
    std::string host, origin;
    int status;
  } cases[] = {
      {"evil.lan:" + port, "http://attacker.example:" + port, 403},
      {"evil.lan:" + port, "http://127.0.0.1:" + port, 403},
      {"evil.lan:" + port, "http://localhost:" + port, 403},
      {"127.0.0.1:" + port, "http://evil.lan:" + port, 403},
      {"localhost:" + port, "http://evil.lan:" + port, 403},
      {"evil.local:" + port, "http://evil.lan:" + port, 403},
      {"printer-pc:" + port, "http://evil.lan:" + port, 403},
      {"evil.lan:" + port, "http://evil.lan:" + port, 200},  // the page's own host, as it named it
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE("Host " + k.host + " / Origin " + k.origin);
    auto r = c->Post("/api/data-notices/dismiss", httplib::Headers{{"Host", k.host}, {"Origin", k.origin}}, "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status) << r->body;
    if (k.status == 403) {
      EXPECT_EQ(Json::parse(r->body)["error"], app().i18n.t("err_cross_origin_blocked", "en"));
    }
  }
}

// The third argument is the scheme the request came by, and it has to equal the origin's: the same
// host fails both as https against http and as http against https.
TEST(SameOrigin, ForwardedHttpsComparesAsHttps) {
  EXPECT_TRUE(web::same_origin("https://shop.example.net", "shop.example.net", "https"));
  EXPECT_FALSE(web::same_origin("https://shop.example.net", "shop.example.net", "http"));
  EXPECT_FALSE(web::same_origin("http://shop.example.net", "shop.example.net", "https"));
  EXPECT_TRUE(web::same_origin("https://shop.example.net:443", "shop.example.net:443", "https"));
  // One request gains its headers step by step, and the order matters: the scheme header must
  // change nothing until X-Forwarded-For is there too.
  core::Request req;
  EXPECT_EQ(web::request_scheme(req), "http");
  req.headers.emplace("X-Forwarded-Proto", "https");
  EXPECT_EQ(web::request_scheme(req), "http");  // not forwarded: the caller's word only
  req.headers.emplace("X-Forwarded-For", "203.0.113.9");
  EXPECT_EQ(web::request_scheme(req), "https");
}

}  // namespace
}  // namespace tollmark::test
