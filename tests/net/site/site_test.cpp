// The site of several PCs through HTTP: a second App as a sibling, fake servers for siblings that
// answer with their gates or are not this program, the list of siblings and the sent-file lookup.
#include <gtest/gtest.h>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/services.hpp"
#include "db/schema.hpp"
#include "net/site/siblings.hpp"
#include "net/site/site_identity.hpp"
#include "settings/settings_defaults.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/test_app.hpp"

namespace tollmark::test {
namespace {

// Two full apps, each with its own settings and database, serve real HTTP on the loopback address.
// The client talks to a_ alone, so b_ is seen only the way a_ sees a sibling.
class Site : public ::testing::Test {
 protected:
  void SetUp() override {
    for (TestApp* t : {&a_, &b_}) {
      t->app().settings.replace(web::default_config());
      mark_setup_done(t->app());
      db::init_db(t->app());
    }
    // The names are set after replace(), which would otherwise put the defaults over them, and
    // before start(), so the first request already finds them.
    a_.app().settings.set("printer_name", "Press A");
    b_.app().settings.set("printer_name", "Press B");
    a_.start();
    b_.start();
    c_ = a_.client();
  }
  std::string origin(int port) { return "http://127.0.0.1:" + std::to_string(port); }
  // The route answers 200 even for a sibling that is down or refused; the outcome is in the body's
  // state.
  Json probe(const std::string& url) {
    auto r = c_->Post("/api/site/probe", Json{{"url", url}}.dump(), "application/json");
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    return Json::parse(r->body);
  }
  // Writes the row straight into the app's database, so a file counts as sent without any job
  // being run.
  void add_job(TestApp& t, const std::string& id, const std::string& name) {
    auto db = t.app().db.connect();
    db.execute("INSERT INTO jobs (id, timestamp, filename) VALUES (?, ?, ?)",
               {db::Value(id), db::Value("2026-01-02 10:00:00"), db::Value(name)});
  }

  // The client is declared last and so is destroyed first, before the servers it talks to.
  TestApp a_, b_;
  std::unique_ptr<httplib::Client> c_;
};

// Marks a fake reply as coming from this program. The name travels percent-encoded, as header
// values do not carry every character.
void identity(httplib::Response& res, const std::string& name = "Fake%20PC") {
  res.set_header(net::SITE_INSTANCE_HEADER, "0123456789abcdef0123456789abcdef");
  res.set_header(net::SITE_NAME_HEADER, name);
  res.set_header(net::SITE_PORT_HEADER, "5111");
}

// The state is decided from the status and the identity headers together: 421 and 401 are told
// apart even without an identity, a 200 needs a valid one, and a 500 with one is an error. The
// name Bad%2FName decodes to one with a slash, which voids the identity.
TEST_F(Site, SiblingInEachState) {
  // This app never gets mark_setup_done, which is what makes its probe answer "setup".
  TestApp unset;
  unset.app().settings.replace(web::default_config());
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
    // The case is captured by value because the server keeps the handler after this turn of the
    // loop has ended.
    fake.on([c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (c.with_identity) identity(res, c.name);
      res.set_content("{}", "application/json");
    });
    EXPECT_EQ(probe(fake.base())["state"], c.state) << c.status << " " << c.name;
  }
  Json ok = probe(origin(b_.port()));
  EXPECT_EQ(ok["state"], "ok");
  EXPECT_EQ(ok["name"], "Press B");
  EXPECT_EQ(ok["version"], core::VERSION);
  EXPECT_EQ(probe(origin(a_.port()))["state"], "self");
  EXPECT_EQ(probe(origin(unset.port()))["state"], "setup");
  EXPECT_EQ(probe(origin(free_port()))["state"], "unreachable");
  // A public address is turned down as "refused", a state apart from the "unreachable" of a local
  // port where nothing listens.
  EXPECT_EQ(probe("http://8.8.8.8:5111")["state"], "refused");
  // A probe is one request on the status route, carrying this PC's identity.
  auto seen = fake.seen().back();
  EXPECT_EQ(seen.path, "/api/site/status");
  EXPECT_EQ(web::url_decode(seen.header(net::SITE_NAME_HEADER)), "Press A");
  EXPECT_EQ(seen.header(net::SITE_INSTANCE_HEADER).size(), 32u);
}

// A list is taken whole or not at all. The valid address stands first in every refused request, so
// index 1 must point at the bad entry and the list must still be empty afterwards.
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
  // Entries may be strings or objects, and are compared after normalizing: the scheme is
  // lower-cased, the trailing slash and a default port dropped. The first two become the same URL
  // and are stored once, so three entries leave two.
  auto r = c_->Put("/api/site/printers", Json{{"printers", Json::array({"HTTP://10.0.0.7:5111/", Json{{"url", "http://10.0.0.7:5111"}}, "https://192.168.1.9:443"})}}.dump(),
                   "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json list = Json::parse(c_->Get("/api/site/printers")->body)["printers"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["url"], "http://10.0.0.7:5111");
  EXPECT_EQ(list[1]["url"], "https://192.168.1.9");
  EXPECT_TRUE(list[0]["added"].is_string());
  EXPECT_TRUE(r->has_header(net::SITE_INSTANCE_HEADER));
}

TEST_F(Site, PollerReportsSiblingsInTheStatus) {
  auto r = c_->Put("/api/site/printers", Json{{"printers", Json::array({origin(b_.port())})}}.dump(), "application/json");
  ASSERT_EQ(r->status, 200);
  net::start_site_poller(a_.app());
  // A second start must not add a second worker; the count below holds it to one.
  net::start_site_poller(a_.app());
  int pollers = 0;
  for (const auto& w : a_.app().workers.snapshot()) pollers += w->name() == "SitePoller";
  EXPECT_EQ(pollers, 1);
  Json status;
  // Polling runs on its own worker, so the status may lack the sibling's answer at first. The last
  // status read is kept outside the lambda for the checks that follow.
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
  // The list goes straight into the settings: b_, and a port where nothing listens, to show that a
  // dead sibling does not spoil the lookup.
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
  // This PC's own hit comes before the siblings' and has a null url, and a name found nowhere gets
  // no key at all, not an empty array.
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

// An instance id needs hex digits, in either case: 16 pass, 4 are too few. The port must be a
// whole number from 1 to 65535, so 0, 65536 and 51x1 all fail. One bad field loses the whole
// identity.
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
  for (const auto& c : cases) EXPECT_EQ(net::parse_identity(c.instance, c.name, c.port).has_value(), c.ok) << c.name << c.port;
}

}  // namespace
}  // namespace tollmark::test
