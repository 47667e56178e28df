// The site of several PCs through HTTP: a second App as a sibling, fake servers for siblings that
// answer with their gates or are not this program, the list of siblings and the sent-file lookup.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "core/app.hpp"
#include "core/outgoing_calls.hpp"
#include "core/connection.hpp"
#include "core/services.hpp"
#include "app/settings_load.hpp"
#include "db/schema.hpp"
#include "site/siblings.hpp"
#include "site/site_identity.hpp"
#include "platform/atomic_file.hpp"
#include "settings/settings_defaults.hpp"
#include "util/files.hpp"
#include "util/time.hpp"
#include "web/ip_address.hpp"
#include "web/lan_access.hpp"
#include "support/dribble_peer.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/shifted_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

class Site : public ::testing::Test {
 protected:
  void SetUp() override {
    for (TestApp* t : {&a_, &b_}) {
      t->app().settings.replace(settings::default_config());
      mark_setup_done(t->app());
      db::init_db(t->app());
    }
    a_.app().settings.set("printer_name", "Press A");
    b_.app().settings.set("printer_name", "Press B");
    a_.start();
    b_.start();
    c_ = a_.client();
    // A sibling is another PC: the tests' siblings are loopback servers standing in for one.
    core::outgoing_calls(a_.app()).redirect(SIBLING_IP, "127.0.0.1");
  }
  static constexpr const char* SIBLING_IP = "10.251.77.2";
  std::string origin(int port) { return std::string("http://") + SIBLING_IP + ":" + std::to_string(port); }
  Json probe(const std::string& url) {
    auto r = c_->Post("/api/site/probe", Json{{"url", url}}.dump(), "application/json");
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    return Json::parse(r->body);
  }
  void add_job(TestApp& t, const std::string& id, const std::string& name) {
    auto db = t.app().db.connect();
    db.execute("INSERT INTO jobs (id, timestamp, filename) VALUES (?, ?, ?)",
               {core::Value(id), core::Value("2026-01-02 10:00:00"), core::Value(name)});
  }

  TestApp a_, b_;
  std::unique_ptr<httplib::Client> c_;
};

void identity(httplib::Response& res, const std::string& name = "Fake%20PC") {
  res.set_header(site::SITE_INSTANCE_HEADER, "0123456789abcdef0123456789abcdef");
  res.set_header(site::SITE_NAME_HEADER, name);
  res.set_header(site::SITE_PORT_HEADER, "5111");
}

TEST_F(Site, SiblingInEachState) {
  TestApp unset;
  unset.app().settings.replace(settings::default_config());
  unset.start();
  FakeHttpServer fake;
  fake.on([](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("X-Test")) return;
    res.status = 200;
  });
  struct Case {
    int status;
    bool with_identity;
    std::string name;
    std::string state;
  } fakes[] = {
      {421, false, "", "host_refused"},
      {401, false, "", "needs_code"},
      {200, false, "", "not_quarvel"},
      {200, true, "Bad%2FName", "not_quarvel"},
      {500, true, "Fake%20PC", "error"},
      {200, true, "Fake%20PC", "ok"},
  };
  for (const auto& c : fakes) {
    fake.on([c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (c.with_identity) identity(res, c.name);
      res.set_content("{}", "application/json");
    });
    EXPECT_EQ(probe(origin(fake.port()))["state"], c.state) << c.status << " " << c.name;
  }
  Json ok = probe(origin(b_.port()));
  EXPECT_EQ(ok["state"], "ok");
  EXPECT_EQ(ok["name"], "Press B");
  EXPECT_EQ(ok["version"], core::VERSION);
  EXPECT_EQ(probe(origin(a_.port()))["state"], "self");
  EXPECT_EQ(probe(origin(unset.port()))["state"], "setup");
  EXPECT_EQ(probe(origin(free_port()))["state"], "unreachable");
  // A probe is one request on the status route, carrying this PC's identity.
  auto seen = fake.seen().back();
  EXPECT_EQ(seen.path, "/api/site/status");
  EXPECT_EQ(core::url_decode(seen.header(site::SITE_NAME_HEADER)), "Press A");
  EXPECT_EQ(seen.header(site::SITE_INSTANCE_HEADER).size(), 32u);
  EXPECT_EQ(seen.header("User-Agent"), std::string("Quarvel/") + core::VERSION);
  // A development build says so to its peers.
  a_.app().shipped_build = false;
  probe(origin(fake.port()));
  EXPECT_EQ(fake.seen().back().header("User-Agent"), std::string("Quarvel/") + core::VERSION + " (dev)");
}

TEST_F(Site, SiblingListRefusals) {
  const char* refused[] = {
      "ftp://10.0.0.5",          "10.0.0.5:5111",          "http://user:pw@10.0.0.5", "http://10.0.0.5/jobs",
      "http://10.0.0.5/?x=1",    "http://10.0.0.5:0",      "http://10.0.0.5:70000",   "http://8.8.8.8:5111",
      "http://name.invalid",     "javascript:alert(1)",    "",                        "http://[::1",
  };
  for (const char* url : refused) {
    auto r = c_->Put("/api/site/printers", Json{{"printers", Json::array({"http://10.0.0.7", url})}}.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << url;
    Json body = Json::parse(r->body);
    EXPECT_EQ(body["index"], 1) << url;
  }
  EXPECT_EQ(Json::parse(c_->Get("/api/site/printers")->body)["printers"], Json::array());
  auto r = c_->Put("/api/site/printers", Json{{"printers", Json::array({"HTTP://10.0.0.7:5111/", Json{{"url", "http://10.0.0.7:5111"}}, "https://192.168.1.9:443"})}}.dump(),
                   "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json list = Json::parse(c_->Get("/api/site/printers")->body)["printers"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["url"], "http://10.0.0.7:5111");
  EXPECT_EQ(list[1]["url"], "https://192.168.1.9");
  EXPECT_TRUE(list[0]["added"].is_string());
  EXPECT_TRUE(r->has_header(site::SITE_INSTANCE_HEADER));
}

TEST_F(Site, PollerReportsSiblingsInTheStatus) {
  auto r = c_->Put("/api/site/printers", Json{{"printers", Json::array({origin(b_.port())})}}.dump(), "application/json");
  ASSERT_EQ(r->status, 200);
  site::start_site_poller(a_.app());
  site::start_site_poller(a_.app());
  int pollers = 0;
  for (const auto& w : a_.app().workers.snapshot()) pollers += w->name() == "SitePoller";
  EXPECT_EQ(pollers, 1);
  Json status;
  EXPECT_TRUE(eventually([&] {
    status = Json::parse(c_->Get("/api/site/status")->body);
    return status["siblings"].size() == 1 && status["siblings"][0]["state"] == "ok";
  }));
  EXPECT_EQ(status["siblings"][0]["name"], "Press B");
  EXPECT_EQ(status["self"]["name"], "Press A");
  EXPECT_EQ(status["self"]["port"], a_.port());
}

TEST_F(Site, SentLookupAsksEverySibling) {
  add_job(a_, "j1", "b.pdf");
  add_job(b_, "j2", "a.pdf");
  add_job(b_, "j3", "b.pdf");
  a_.app().settings.set("site_printers", Json::array({Json{{"url", origin(b_.port())}, {"added", "x"}},
                                                      Json{{"url", origin(free_port())}, {"added", "x"}}}));
  auto r = c_->Post("/api/site/sent-lookup", Json{{"names", {"a.pdf", "b.pdf", "c.pdf"}}}.dump(), "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json body = Json::parse(r->body);
  Json res = body["results"];
  ASSERT_EQ(res["a.pdf"].size(), 1u);
  EXPECT_EQ(res["a.pdf"][0]["pc"], "Press B");
  ASSERT_EQ(res["b.pdf"].size(), 2u);
  EXPECT_EQ(res["b.pdf"][0]["pc"], "Press A");
  EXPECT_TRUE(res["b.pdf"][0]["url"].is_null());
  EXPECT_FALSE(res.contains("c.pdf"));
  EXPECT_EQ(body["siblings"][1]["state"], "unreachable");

  for (const char* bad : {"{}", R"({"names": "a.pdf"})", R"({"names": [1]})", R"({"names": [""]})"}) {
    auto e = c_->Post("/api/site/sent", bad, "application/json");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, 400) << bad;
  }
}

// Slow siblings: a peer that sends its answer one byte every half second never trips a read time-out,
// so only the deadline of the whole call ends a call to it.
TEST_F(Site, ProbeOfADribblingPeerEndsAtTheCallDeadline) {
  DribblePeer peer(0.5, 400);
  auto c = a_.client();
  c->set_read_timeout(120, 0);
  auto r = c->Post("/api/site/probe", Json{{"url", origin(peer.port())}}.dump(), "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json rec = Json::parse(r->body);
  EXPECT_EQ(rec["state"], "unreachable");
  EXPECT_EQ(rec["error"], "no complete answer within 7 s");
  ASSERT_TRUE(peer.wait_ended());
  EXPECT_EQ(peer.closed_by_caller(), 1u);
  EXPECT_EQ(peer.finished(), 0u);
}

TEST_F(Site, SentLookupAsksSlowSiblingsTogether) {
  add_job(b_, "j1", "a.pdf");
  auto tally = std::make_shared<OpenTally>();
  std::vector<std::unique_ptr<DribblePeer>> peers;
  Json list = Json::array();
  for (int i = 0; i < 3; ++i) {
    peers.push_back(std::make_unique<DribblePeer>(0.5, 400, tally));
    list.push_back(Json{{"url", origin(peers.back()->port())}, {"added", "x"}});
  }
  list.push_back(Json{{"url", origin(b_.port())}, {"added", "x"}});
  a_.app().settings.set("site_printers", list);
  auto c = a_.client();
  c->set_read_timeout(120, 0);
  auto r = c->Post("/api/site/sent-lookup", Json{{"names", Json::array({"a.pdf"})}}.dump(), "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json body = Json::parse(r->body);
  ASSERT_EQ(body["siblings"].size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(body["siblings"][i]["state"], "unreachable") << i;
  EXPECT_EQ(body["siblings"][3]["state"], "ok");
  ASSERT_EQ(body["results"]["a.pdf"].size(), 1u);
  EXPECT_EQ(body["results"]["a.pdf"][0]["pc"], "Press B");
  // All three slow siblings were asked at once, and each call ended before its peer was done.
  EXPECT_EQ(tally->most, 3);
  for (auto& p : peers) {
    ASSERT_TRUE(p->wait_ended());
    EXPECT_EQ(p->closed_by_caller(), 1u);
    EXPECT_EQ(p->finished(), 0u);
  }
}

TEST_F(Site, PollerAsksSlowSiblingsTogether) {
  auto tally = std::make_shared<OpenTally>();
  DribblePeer slow1(0.5, 400, tally), slow2(0.5, 400, tally);
  a_.app().settings.set("site_printers", Json::array({Json{{"url", origin(slow1.port())}, {"added", "x"}},
                                                      Json{{"url", origin(slow2.port())}, {"added", "x"}},
                                                      Json{{"url", origin(b_.port())}, {"added", "x"}}}));
  site::start_site_poller(a_.app());
  // One pass takes one call deadline, however many siblings are slow.
  Json status;
  EXPECT_TRUE(eventually(
      [&] {
        status = Json::parse(c_->Get("/api/site/status")->body);
        return status["siblings"].size() == 3 && status["siblings"][2]["state"] == "ok";
      },
      60));
  EXPECT_EQ(status["siblings"][0]["state"], "unreachable");
  EXPECT_EQ(status["siblings"][1]["state"], "unreachable");
  EXPECT_EQ(tally->most, 2);
  EXPECT_EQ(slow1.finished() + slow2.finished(), 0u);
}

TEST_F(Site, StopEndsASiblingCallInFlight) {
  DribblePeer peer(0.5, 400);
  auto c = a_.client();
  c->set_read_timeout(120, 0);
  std::optional<std::string> reply;  // the body, once an answer came
  std::thread asking([&] {
    if (auto r = c->Post("/api/site/probe", Json{{"url", origin(peer.port())}}.dump(), "application/json")) reply = r->body;
  });
  ASSERT_TRUE(peer.wait_accepted(1));
  a_.app().stop_workers();
  asking.join();
  ASSERT_TRUE(reply);
  Json rec = Json::parse(*reply);
  EXPECT_EQ(rec["state"], "unreachable");
  EXPECT_EQ(rec["error"], "the call was stopped");
  ASSERT_TRUE(peer.wait_ended());
  EXPECT_EQ(peer.closed_by_caller(), 1u);
  EXPECT_EQ(peer.finished(), 0u);
}

// A name look-up that the stop ends is told as the stop (503), never as a wrong address, by the
// probe and by the list of siblings; the list is left as it was.
TEST_F(Site, ALookUpTheStopEndsIsToldAsTheStop) {
  core::stop_outgoing_calls(a_.app());
  const std::pair<const char*, std::function<httplib::Result()>> asks[] = {
      {"probe", [&] { return c_->Post("/api/site/probe", Json{{"url", "http://press-two:5111"}}.dump(), "application/json"); }},
      {"list", [&] { return c_->Put("/api/site/printers", Json{{"printers", {"http://press-two:5111"}}}.dump(), "application/json"); }},
  };
  for (const auto& [what, ask] : asks) {
    SCOPED_TRACE(what);
    auto r = ask();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503) << r->body;
    const Json body = Json::parse(r->body);
    EXPECT_EQ(body.value("code", ""), "stopping") << r->body;
    EXPECT_NE(body.value("error", "").find("stopping"), std::string::npos) << r->body;
  }
  EXPECT_EQ(Json::parse(c_->Get("/api/site/printers")->body)["printers"], Json::array());
}

// A sibling is another PC: this PC's loopback and own addresses, unspecified, multicast, link-local
// and public addresses are refused, as literals and as names after their look-up, before any
// connection is made.
TEST_F(Site, ThisPcIsNoSibling) {
  FakeHttpServer listener;
  const std::string p = std::to_string(listener.port());
  web::force_lan_ip(a_.app(), "192.168.77.5");
  // Were a check to let an address through, its call would still reach only this listener.
  for (const char* ip : {"169.254.3.4", "fe80::1", "0.0.0.0", "::", "224.0.0.1", "192.168.77.5", "8.8.8.8"})
    core::outgoing_calls(a_.app()).redirect(ip, "127.0.0.1");
  const std::vector<std::string> refused = {
      "http://127.0.0.1:" + p,   "http://localhost:" + p,  "http://LOCALHOST:" + p,         "http://[::1]:" + p,
      "http://127.8.9.10:" + p,  "http://169.254.3.4:" + p, "http://[fe80::1]:" + p,        "http://0.0.0.0:" + p,
      "http://[::]:" + p,        "http://224.0.0.1:" + p,  "http://[::ffff:127.0.0.1]:" + p, "http://192.168.77.5:" + p,
      "http://8.8.8.8:" + p,
  };
  for (const auto& url : refused) {
    auto r = c_->Put("/api/site/printers", Json{{"printers", Json::array({origin(b_.port()), url})}}.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << url;
    Json body = Json::parse(r->body);
    EXPECT_EQ(body["index"], 1) << url;
    EXPECT_NE(body["error"].get<std::string>().find("cannot be one of this shop's PCs"), std::string::npos) << body;
    auto pr = c_->Post("/api/site/probe", Json{{"url", url}}.dump(), "application/json");
    ASSERT_TRUE(pr);
    EXPECT_EQ(pr->status, 400) << url;
    EXPECT_NE(Json::parse(pr->body)["error"].get<std::string>().find("cannot be one of this shop's PCs"), std::string::npos)
        << pr->body;
  }
  EXPECT_EQ(Json::parse(c_->Get("/api/site/printers")->body)["printers"], Json::array());
  auto own = Json::parse(c_->Put("/api/site/printers", Json{{"printers", Json::array({"http://192.168.77.5:5111"})}}.dump(), "application/json")->body);
  EXPECT_EQ(own["error"], "http://192.168.77.5:5111 cannot be one of this shop's PCs: 192.168.77.5 is this PC's own address");
  // An entry that reached the settings another way is refused by each call, after the look-up of its name.
  a_.app().settings.set("site_printers", Json::array({Json{{"url", "http://localhost:" + p}, {"added", "x"}}}));
  auto r = c_->Post("/api/site/sent-lookup", Json{{"names", Json::array({"a.pdf"})}}.dump(), "application/json");
  ASSERT_TRUE(r);
  Json body = Json::parse(r->body);
  EXPECT_EQ(body["siblings"][0]["state"], "refused") << body;
  EXPECT_TRUE(listener.seen().empty());
}

// A name with its root's dot ("localhost.", "127.0.0.1.") is the same host: judged at once as the
// address or name it writes, never looked up as a name, and stored without the dot.
TEST_F(Site, ATrailingDotIsTheSameHost) {
  const std::string p = std::to_string(a_.port());
  for (const std::string host : {"127.0.0.1.", "localhost.", "LOCALHOST.", "[::1]."}) {
    SCOPED_TRACE(host);
    const std::string url = "http://" + host + ":" + p;
    auto r = c_->Put("/api/site/printers", Json{{"printers", Json::array({url})}}.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    if (host != "[::1].") {
      EXPECT_NE(r->body.find("is this PC's loopback"), std::string::npos) << r->body;
    }
    auto pr = c_->Post("/api/site/probe", Json{{"url", url}}.dump(), "application/json");
    ASSERT_TRUE(pr);
    EXPECT_EQ(pr->status, 400) << pr->body;
  }
  auto r = c_->Put("/api/site/printers", Json{{"printers", Json::array({"http://10.251.77.3.:5111"})}}.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(a_.app().settings.get("site_printers")[0]["url"], "http://10.251.77.3:5111");
}

// Every address of every adapter is this PC's own, a virtual adapter's and IPv6 ones included: the
// probe and the sibling list refuse them before any connection (were one let through, its call would
// reach this very program and come back as "self").
TEST_F(Site, EveryAdapterAddressOfThisPcIsNoSibling) {
  web::set_adapter_addresses(a_.app(), [] {
    return std::vector<std::string>{"127.0.0.1", "::1", "10.251.80.4", "172.29.16.1", "fd12:3456::5", "FD12:3456:0:0::6"};
  });
  const std::string p = std::to_string(a_.port());
  struct Case {
    std::string url, address;
  } cases[] = {
      {"http://172.29.16.1:" + p, "172.29.16.1"},           // a virtual adapter (a WSL or Hyper-V switch)
      {"http://10.251.80.4:" + p, "10.251.80.4"},
      {"http://[fd12:3456::5]:" + p, "fd12:3456::5"},       // this PC's own private IPv6 address
      {"http://[fd12:3456::6]:" + p, "fd12:3456::6"},       // the same address written another way
      {"http://[::ffff:172.29.16.1]:" + p, "172.29.16.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    if (auto ip = web::parse_ip_address(c.address)) core::outgoing_calls(a_.app()).redirect(ip->text(), "127.0.0.1");
    auto pr = c_->Post("/api/site/probe", Json{{"url", c.url}}.dump(), "application/json");
    ASSERT_TRUE(pr);
    EXPECT_EQ(pr->status, 400) << pr->body;
    EXPECT_NE(Json::parse(pr->body).value("error", "").find(c.address + " is this PC's own address"), std::string::npos) << pr->body;
    auto put = c_->Put("/api/site/printers", Json{{"printers", Json::array({c.url})}}.dump(), "application/json");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 400) << put->body;
    EXPECT_EQ(Json::parse(put->body)["error"], c.url + " cannot be one of this shop's PCs: " + c.address + " is this PC's own address");
  }
  EXPECT_EQ(Json::parse(c_->Get("/api/site/printers")->body)["printers"], Json::array());
  // Another PC of the shop is still one.
  EXPECT_EQ(probe(origin(b_.port()))["state"], "ok");
}
// A folder of fake tools as QUARVEL_TOOL_DIR, for the life of a fixture.
struct FakeToolDir {
  TempDir tools;
  ScopedEnv tool_dir{"QUARVEL_TOOL_DIR", tools.path().string()};
};

// The site with fake tools, set before its programs are made (the base comes first) and so before
// any of their threads runs.
class SiteWithTools : protected FakeToolDir, public Site {};

// The status shown to siblings counts the ripped files waiting in Unassigned and lists this PC's
// own site links from its LAN addresses, the primary one first; those addresses are no sibling.
TEST_F(SiteWithTools, StatusCountsUnassignedFilesAndListsOwnLinks) {
  write_file(tools.path() / "ipconfig", "#!/bin/sh\ncat \"$(dirname \"$0\")/ipconfig.txt\"\n");
  write_file(tools.path() / "ipconfig.txt",
             "Windows IP Configuration\r\n\r\nEthernet adapter Ethernet:\r\n\r\n"
             "   IPv4 Address. . . . . . . . . . . : 192.168.1.20\r\n\r\n"
             "Wireless LAN adapter Wi-Fi:\r\n\r\n"
             "   IPv4 Address. . . . . . . . . . . : 192.168.7.30\r\n");
  fs::permissions(tools.path() / "ipconfig", fs::perms::owner_all);
  web::force_lan_ip(a_.app(), std::string("192.168.7.30"));
  {
    auto db = a_.app().db.connect();
    int n = 0;
    for (const char* status : {"unassigned", "sent", "unassigned", "deleted", "unassigned"})
      db.execute("INSERT INTO unassigned_isi (id, path, name, arrived_at, status) VALUES (?, ?, ?, ?, ?)",
                 {core::Value("u" + std::to_string(++n)), core::Value("/x/f" + std::to_string(n) + ".isi"),
                  core::Value("f.isi"), core::Value("2026-01-02 10:00:00"), core::Value(status)});
  }
  Json self = Json::parse(c_->Get("/api/site/status")->body)["self"];
  EXPECT_EQ(self["unassigned_waiting"], 3);
  const std::string port = std::to_string(a_.port());
  EXPECT_EQ(self["links"], Json::array({"http://192.168.7.30:" + port, "http://192.168.1.20:" + port}));
  // A sibling sees the count in its poll of this PC.
  core::outgoing_calls(b_.app()).redirect(SIBLING_IP, "127.0.0.1");
  Json rec = site::probe_sibling(b_.app(), origin(a_.port()));
  EXPECT_EQ(rec["unassigned_waiting"], 3) << rec;
  // Every address of the list is this PC's own.
  auto r = c_->Put("/api/site/printers", Json{{"printers", Json::array({"http://192.168.1.20:5111"})}}.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_NE(r->body.find("192.168.1.20 is this PC's own address"), std::string::npos) << r->body;
}

// A PC clock put back a week while the program runs.
struct SiteClockSetBack : test::ShiftedClock {
  static constexpr double WEEK_S = 7 * 86400.0;
  SiteClockSetBack() : ShiftedClock(-WEEK_S) {}
};

// A fake ipconfig that lists `ips`, one Ethernet adapter each.
void fake_ipconfig(const fs::path& tools, const std::vector<std::string>& ips) {
  std::string text = "Windows IP Configuration\r\n\r\n";
  for (size_t i = 0; i < ips.size(); ++i)
    text += "Ethernet adapter Ethernet " + std::to_string(i + 1) + ":\r\n\r\n   IPv4 Address. . . . . . . . . . . : " + ips[i] +
            "\r\n\r\n";
  write_file(tools / "ipconfig.txt", text);
  write_file(tools / "ipconfig", "#!/bin/sh\ncat \"$(dirname \"$0\")/ipconfig.txt\"\n");
  fs::permissions(tools / "ipconfig", fs::perms::owner_all);
}

// This PC's own links are read again once their reading is as old as the cache allows, whatever the
// PC's clock did meanwhile: one put back a week does not hold the old links for the week.
TEST_F(SiteWithTools, OwnLinksAreReadAgainAfterAClockSetBack) {
  const std::string port = std::to_string(a_.port());
  fake_ipconfig(tools.path(), {"192.168.1.20"});
  web::force_lan_ip(a_.app(), std::string("192.168.1.20"));
  const Json before = Json::array({"http://192.168.1.20:" + port});
  ASSERT_EQ(Json::parse(c_->Get("/api/site/status")->body)["self"]["links"], before);
  SiteClockSetBack set_back;
  fake_ipconfig(tools.path(), {"192.168.9.40"});
  web::force_lan_ip(a_.app(), std::string("192.168.9.40"));
  const std::vector<std::string> after = {"http://192.168.9.40:" + port};
  // Within its age the reading is kept...
  EXPECT_EQ(Json::parse(c_->Get("/api/site/status")->body)["self"]["links"], before);
  // ...and read again once that is over.
  EXPECT_TRUE(eventually([&] { return site::own_site_links(a_.app(), 0.2) == after; }, 5));
  EXPECT_EQ(Json::parse(c_->Get("/api/site/status")->body)["self"]["links"], Json(after));
}

// Whether the RIP program runs is asked again once the last answer is a poll interval old, whatever
// the PC's clock did meanwhile: one put back a week does not hold the old answer for the week.
TEST_F(SiteWithTools, RipProgramIsAskedAgainAfterAClockSetBack) {
  a_.app().shipped_build = false;
  ASSERT_EQ(Json::parse(c_->Get("/api/site/status")->body)["self"]["onyx_running"], false);
  SiteClockSetBack set_back;
  a_.app().settings.set("lab_onyx_running", true);
  // Within the interval the answer is kept...
  EXPECT_EQ(Json::parse(c_->Get("/api/site/status")->body)["self"]["onyx_running"], false);
  // ...and asked again once that is over.
  EXPECT_TRUE(eventually([&] { return site::onyx_running_cached(a_.app(), 0.2); }, 5));
  EXPECT_EQ(Json::parse(c_->Get("/api/site/status")->body)["self"]["onyx_running"], true);
}

TEST(SiteSettings, LoadDropsEntriesThatAreNoOtherPc) {
  LogCapture log;
  TestApp t;
  Json saved = settings::default_config();
  saved["site_printers"] = Json::array({Json{{"url", "http://127.0.0.1:5111"}, {"added", "x"}},
                                        Json{{"url", "http://10.251.77.3:5111"}, {"added", "x"}},
                                        Json{{"url", "http://localhost:5111"}, {"added", "x"}},
                                        Json{{"url", "http://127.0.0.1.:5111"}, {"added", "x"}},
                                        Json{{"url", "http://169.254.1.1"}, {"added", "x"}},
                                        Json{{"url", "https://press-b.example"}, {"added", "x"}}});
  platform::write_file_atomic(t.app().files(), t.app().settings.path(), saved.dump());
  app::load_config(t.app());
  Json list = t.app().settings.get("site_printers");
  ASSERT_EQ(list.size(), 2u) << list;
  EXPECT_EQ(list[0]["url"], "http://10.251.77.3:5111");
  EXPECT_EQ(list[1]["url"], "https://press-b.example");
  EXPECT_EQ(log.count("removed from the settings"), 4) << log.text();
  EXPECT_TRUE(log.contains("Site PC http://127.0.0.1:5111 removed from the settings: 127.0.0.1 is this PC's loopback"));
}

TEST(SiteIdentity, HeaderParsing) {
  struct Case {
    const char *instance, *name, *port;
    bool ok;
  } cases[] = {
      {"0123456789abcdef", "Press%20B", "5111", true},  {"0123456789ABCDEF", "Press", "1", true},
      {"0123", "Press", "5111", false},                  {"0123456789abcdeg", "Press", "5111", false},
      {"0123456789abcdef", "", "5111", false},           {"0123456789abcdef", "a%2Fb", "5111", false},
      {"0123456789abcdef", "Press", "0", false},         {"0123456789abcdef", "Press", "65536", false},
      {"0123456789abcdef", "Press", "51x1", false},      {"0123456789abcdef", "%E2%82%AC uro", "80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(site::parse_identity(c.instance, c.name, c.port).has_value(), c.ok) << c.name << c.port;
}

}  // namespace
}  // namespace tollmark::test
