// Request gates, headers and error answers, through HTTP against a served App.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/http.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"
#include "web/access_gate.hpp"
#include "web/csrf.hpp"
#include "web/dev_gate.hpp"
#include "web/request_origin.hpp"
#include "web/session.hpp"
#include "web/webcore_fixture.hpp"
#include "support/setup_done.hpp"

namespace tollmark::test {
namespace {

using httplib::Headers;

// Stored as remote_access_token before the server starts; the tests send it back as the "ra"
// parameter, in the query or in a form body.
constexpr const char* CODE = "remote-code-123";

// GoogleTest builds a new fixture, and with it a new TestApp, for each TEST_F, so a test may
// change settings or build flags without restoring them for the next one.
class Gates : public WebcoreTest {
 protected:
  // SetUp calls this after setup is marked done and before start(), so the extra routes and the
  // access code are in place when the first request arrives.
  void prepare(core::App& a) override {
    a.settings.set("remote_access_token", CODE);
    // The return type has to be spelled out: a lambda body that only throws would deduce void.
    // This route and its /api twin fail alike, so the tests can compare the page form of the 500
    // with the JSON form.
    a.router.add({"GET"}, "/boom", "test_boom", [](core::Request&) -> core::Response { throw std::runtime_error("kaput"); });
    a.router.add({"GET"}, "/api/boom", "test_api_boom",
                 [](core::Request&) -> core::Response { throw std::runtime_error("kaput"); });
    // The exception carries a path on purpose; UnhandledErrorsBecomeTheTranslated500 checks that
    // the path does not reach the body.
    a.router.add({"GET"}, "/api/unreadable", "test_api_unreadable", [](core::Request&) -> core::Response {
      throw std::filesystem::filesystem_error("status", "/srv/secret/of-this-pc.json", std::make_error_code(std::errc::io_error));
    });
    // Sets ETag and its own Cache-Control, which must arrive unchanged. /api/preview/abc, which is
    // answered without an ETag, is expected to get "private, max-age=30" instead.
    a.router.add({"GET"}, "/api/preview/etag", "test_etag", [](core::Request&) {
      auto r = core::Response::json(Json::object());
      r.set_header("ETag", "\"x\"");
      r.set_header("Cache-Control", "private, max-age=0, must-revalidate");
      return r;
    });
    // SetUp does not create the schema itself, so it is done here for the job pages and job
    // lookups that the tests request.
    create_jobs_table();
  }
};

// Dereferences r unchecked, so call it only for a request that got an answer. EXPECT rather than
// ASSERT lets one run report each header that is wrong.
void expect_common_headers(const httplib::Result& r) {
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_EQ(r->get_header_value("X-XSS-Protection"), "1; mode=block");
  EXPECT_EQ(r->get_header_value("Referrer-Policy"), "same-origin");
  EXPECT_EQ(r->get_header_value("X-App-Version"), core::VERSION);
}

TEST_F(Gates, HeadersAndCacheRulesOnEveryKindOfAnswer) {
  struct Case {
    const char* name;
    std::string path;
    Headers headers;
    int status;  // 0: any
    std::string cache;  // "-": no Cache-Control at all
  };
  // The test client connects over loopback, so this forwarded address is what makes a request
  // count as remote.
  const Headers remote{{"X-Forwarded-For", "203.0.113.9"}};
  // The cache rule follows the path more than the status: /api/jobs/12 and its thumbnail are both
  // 404, yet one is "no-store" and the other may be kept for 3600 seconds. Likewise /jobs has
  // "no-cache" both as a 200 and as the gate's 401. A new kind of answer needs its own row here.
  const std::vector<Case> cases = {
      {"api", "/api/ping", {}, 200, "no-store"},
      {"dashboard", "/", {}, 200, "no-cache"},
      {"jobs page", "/jobs", {}, 200, "no-cache"},
      {"wizard", "/wizard", {}, 200, "no-cache"},
      {"queue item in a shipped build", "/job/7", {}, 404, "no-cache"},
      {"report sets its own", "/report", {}, 200, "no-cache"},
      {"old address", "/next", {}, 302, "-"},
      {"thumbnail", "/api/jobs/12/thumbnail", {}, 404, "private, max-age=3600"},
      {"job record", "/api/jobs/12", {}, 404, "no-store"},
      {"preview without etag", "/api/preview/abc", {}, 404, "private, max-age=30"},
      {"preview with etag", "/api/preview/etag", {}, 200, "private, max-age=0, must-revalidate"},
      {"autoprep page", "/autoprep", {}, 404, "no-store, no-cache, must-revalidate, max-age=0"},
      {"fabric (whether shipped or not)", "/static/fabric.min.js", {}, 0, "no-store, no-cache, must-revalidate, max-age=0"},
      {"other static", "/static/app.css", {}, 200, "-"},
      {"favicon", "/favicon.ico", {}, 200, "public, max-age=604800"},
      {"missing static", "/static/none.css", {}, 404, "-"},
      {"gate 401", "/jobs", remote, 401, "no-cache"},
      {"gate 401 api", "/api/jobs", remote, 401, "no-store"},
      {"page 500", "/boom", {}, 500, "-"},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = c->Get(k.path, k.headers);
    // Without an answer r holds no response and the lines below would dereference null, so the
    // test stops here.
    ASSERT_TRUE(r);
    if (k.status != 0) {
      EXPECT_EQ(r->status, k.status);
    }
    expect_common_headers(r);
    if (k.cache == "-") {
      // Asks for the header's presence, because get_header_value returns an empty string both for
      // a missing header and for an empty one.
      EXPECT_FALSE(r->has_header("Cache-Control")) << r->get_header_value("Cache-Control");
    } else {
      EXPECT_EQ(r->get_header_value("Cache-Control"), k.cache);
    }
  }
  auto fabric = c->Get("/static/fabric.min.js");
  EXPECT_EQ(fabric->get_header_value("Pragma"), "no-cache");
  EXPECT_EQ(fabric->get_header_value("Expires"), "0");
  EXPECT_EQ(c->Get("/favicon.ico")->get_header_value("Content-Type"), "image/x-icon");
}

// The 302 must be seen as such, so this relies on a client that does not follow redirects. API
// paths are redirected to the wizard as well; they get no JSON error.
TEST_F(Gates, SetupGateRedirectsUntilTheRipFolderIsSet) {
  // Undoes the finished setup from SetUp. A value of blanks alone has to count as not set.
  set_as_stored(app(), "onyx_root", "   ");
  auto c = client();
  for (const char* path : {"/", "/api/jobs", "/api/wizard/finish", "/api/create-media", "/versions"}) {
    SCOPED_TRACE(path);
    auto r = c->Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/wizard");
    expect_common_headers(r);
  }
  // These stay open during setup. /wizard must be among them, or the redirect would lead back to
  // itself, and the other paths here must answer without a rip folder too.
  for (const char* path : {"/api/translations", "/api/languages", "/static/app.css", "/wizard", "/api/ping"}) {
    SCOPED_TRACE(path);
    auto r = c->Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  // AutoPrep paths pass the setup gate (and meet the feature gate of a shipped build).
  EXPECT_EQ(c->Get("/autoprep")->status, 404);
  EXPECT_EQ(c->Get("/api/autoprep/parts")->status, 404);

  // onyx_root is still blank here, so the 200 comes from this flag alone. It is cleared again
  // before the folder is set, so that the last check proves the setting and not the flag.
  app().autoprep_dev_mode = true;
  EXPECT_EQ(c->Get("/")->status, 200);
  app().autoprep_dev_mode = false;
  app().settings.set("onyx_root", "/srv/onyx");
  EXPECT_EQ(c->Get("/")->status, 200);  // acts on the next request, no restart
}

// httplib's client keeps no cookies, so each request here starts without a session unless the
// Cookie header is added by hand. That is why one client can play both the unknown and the granted
// caller.
TEST_F(Gates, RemoteCallerNeedsTheCodeOnceAndKeepsTheGrantInItsSession) {
  auto c = client();
  const Headers fwd{{"X-Forwarded-For", "203.0.113.9"}};
  EXPECT_EQ(c->Get("/api/ping", fwd)->status, 200);
  // The icons are open to remote callers for a plain GET. A POST to that folder, or a path that
  // climbs out of it with "..", still needs the code.
  EXPECT_EQ(c->Get("/static/icons/favicon-192.png", fwd)->status, 200);
  EXPECT_EQ(c->Post("/static/icons/favicon.png", fwd, "", "text/plain")->status, 401);
  EXPECT_EQ(c->Get("/static/icons/../app.css", fwd)->status, 401);
  // A local caller gets 404 for /lab, a remote one 401: the access gate answers before the path is
  // looked at further.
  EXPECT_EQ(c->Get("/lab", fwd)->status, 401);

  auto wrong_api = c->Get("/api/jobs?ra=nope", fwd);
  EXPECT_EQ(wrong_api->status, 401);
  EXPECT_EQ(Json::parse(wrong_api->body)["error"], app().i18n.t("err_remote_qr_required", "en"));
  auto wrong_page = c->Get("/jobs?ra=nope", fwd);
  EXPECT_EQ(wrong_page->status, 401);
  // The refusal page carries a form field with the same name as the query parameter, which is what
  // the POST at the end of this test imitates.
  EXPECT_NE(wrong_page->body.find("name=\"ra\""), std::string::npos);
  EXPECT_NE(wrong_page->body.find(app().i18n.t("gate_heading", "en")), std::string::npos);
  EXPECT_EQ(c->Get("/jobs", fwd)->status, 401);  // no code at all

  // The right code grants the session and the page moves on to its address without the code.
  auto grant = c->Get(std::string("/jobs?tab=2&ra=") + CODE, fwd);
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->status, 302);
  // Only "ra" is dropped and the rest of the query survives: "/jobs?tab=2&ra=remote-code-123"
  // becomes "/jobs?tab=2".
  EXPECT_EQ(grant->get_header_value("Location"), "/jobs?tab=2");
  std::string sc = set_cookie(grant, web::SESSION_COOKIE);
  ASSERT_FALSE(sc.empty());
  // 2592000 seconds are 30 days (30 * 24 * 3600).
  EXPECT_NE(sc.find("Max-Age=2592000"), std::string::npos);
  EXPECT_NE(sc.find("HttpOnly"), std::string::npos);
  EXPECT_NE(sc.find("SameSite=Lax"), std::string::npos);
  // The app is served over plain HTTP here, and browsers generally hold back a cookie marked
  // Secure on such a connection, so the grant would be lost.
  EXPECT_EQ(sc.find("Secure"), std::string::npos);

  Headers with_cookie = fwd;
  // A request carries just "name=value"; cookie_pair cuts off Max-Age, HttpOnly and the other
  // attributes at the first semicolon.
  with_cookie.emplace("Cookie", cookie_pair(sc));
  EXPECT_EQ(c->Get("/jobs", with_cookie)->status, 200);
  EXPECT_EQ(c->Get("/api/translations", with_cookie)->status, 200);

  // A cookie whose signature does not match counts as no session.
  std::string forged = cookie_pair(sc);
  // Swaps the last character for a different one whatever it was: 'A' becomes 'B', anything else
  // becomes 'A'.
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  Headers bad = fwd;
  bad.emplace("Cookie", forged);
  EXPECT_EQ(c->Get("/jobs", bad)->status, 401);

  // An API request with the code is served at once.
  auto api = c->Get(std::string("/api/translations?ra=") + CODE, fwd);
  // Unlike the page above there is no redirect: the data comes back with 200, and the same answer
  // sets the session cookie.
  EXPECT_EQ(api->status, 200);
  EXPECT_FALSE(set_cookie(api, web::SESSION_COOKIE).empty());

  // The gate page's form posts the code.
  Headers form_headers = fwd;
  // Browsers send Origin with a form post, and it has to match the served host and port to pass
  // the same-origin check.
  form_headers.emplace("Origin", "http://127.0.0.1:" + std::to_string(port_));
  auto posted = c->Post("/versions?x=1", form_headers, std::string("ra=") + CODE, "application/x-www-form-urlencoded");
  // 303 tells the browser to fetch the address with GET, so the form is not sent again. The query
  // "x=1" stays because the code came in the body.
  EXPECT_EQ(posted->status, 303);
  EXPECT_EQ(posted->get_header_value("Location"), "/versions?x=1");
  EXPECT_FALSE(set_cookie(posted, web::SESSION_COOKIE).empty());
}

// With an empty setting, an empty "ra" would pass a plain comparison of the two strings, so this
// case must be refused explicitly.
TEST_F(Gates, EmptyRemoteCodeAcceptsNoCode) {
  app().settings.set("remote_access_token", "");
  auto r = client()->Get("/jobs?ra=", Headers{{"X-Forwarded-For", "203.0.113.9"}});
  EXPECT_EQ(r->status, 401);
}

// Calls the gate functions directly with hand-made requests, since over HTTP the peer address
// would be loopback for each row.
TEST_F(Gates, PrivateCallersAreNeverAskedAndForwardedOnesAlways) {
  struct Case {
    const char* name;
    std::string addr;
    std::string forwarded;
    bool remote;
  };
  const std::vector<Case> cases = {{"LAN address", "192.168.1.20", "", false},
                                   {"shared range", "100.64.3.4", "", false},
                                   {"172.16/12", "172.31.255.255", "", false},
                                   {"public", "203.0.113.9", "", true},
                                   {"172.32 is public", "172.32.0.1", "", true},
                                   {"loopback forwarded", "127.0.0.1", "198.51.100.1", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    core::Request req;
    req.method = "GET";
    req.path = "/jobs";
    req.remote_addr = k.addr;
    if (!k.forwarded.empty()) req.headers.emplace("X-Forwarded-For", k.forwarded);
    EXPECT_EQ(web::request_is_remote(app(), req), k.remote);
    auto answer = web::auth_gate(app(), req);
    // An empty optional lets the request go on; a value is the refusal to send. These requests
    // carry neither code nor session, so a remote one gets 401.
    EXPECT_EQ(answer.has_value(), k.remote);
    if (answer) {
      EXPECT_EQ(answer->status, 401);
    }
  }
  app().settings.set("lan_networks", Json::array({"203.0.113.0/24"}));
  core::Request req;
  req.remote_addr = "203.0.113.9";
  EXPECT_FALSE(web::request_is_remote(app(), req));
}

TEST_F(Gates, RequestFromThisPc) {
  core::Request local;
  local.remote_addr = "127.0.0.1";
  EXPECT_TRUE(web::request_from_this_pc(app(), local));
  local.headers.emplace("X-Forwarded-For", "127.0.0.1");
  EXPECT_FALSE(web::request_from_this_pc(app(), local));
  core::Request other;
  other.remote_addr = "192.0.2.77";
  EXPECT_FALSE(web::request_from_this_pc(app(), other));
}

TEST_F(Gates, LabPathsAnswer404) {
  auto c = client();
  auto lab = c->Get("/lab");
  EXPECT_EQ(lab->status, 404);
  EXPECT_NE(lab->body.find(app().i18n.t("error_404_title", "en")), std::string::npos);
  EXPECT_EQ(c->Get("/labels")->status, 404);
  auto api = c->Get("/api/lab/anything");
  EXPECT_EQ(api->status, 404);
  EXPECT_EQ(Json::parse(api->body)["error"], app().i18n.t("err_not_found", "en"));
}

TEST_F(Gates, DevelopmentFeaturesAreOffInAShippedBuild) {
  // The 404s below depend on this flag, so a differently configured TestApp should fail here with
  // a clear cause.
  ASSERT_TRUE(app().shipped_build);
  // Both features are switched on by name, which shows that the shipped build overrides the
  // setting. The same value takes effect once the flag is cleared at the end.
  app().settings.set("dev_features", Json::array({"queue", "prepress"}));
  auto c = client();
  for (const char* path : {"/queue", "/job/5", "/prepare", "/autoprep"}) {
    SCOPED_TRACE(path);
    auto r = c->Get(path, Headers{{"Cookie", "qv_lang=de"}});
    EXPECT_EQ(r->status, 404);
    // rfind with position 0 is a "starts with" test, so a charset after the type is allowed.
    EXPECT_EQ(r->get_header_value("Content-Type").rfind("text/html", 0), 0u);
    // The app's own page, in the reader's language, with the way back.
    EXPECT_NE(r->body.find("<html lang=\"de\">"), std::string::npos) << r->body;
    EXPECT_NE(r->body.find(app().i18n.t("error_feature_off_page", "de")), std::string::npos) << r->body;
    EXPECT_NE(r->body.find("<a href=\"/\">"), std::string::npos);
    EXPECT_EQ(r->body.find("Not Found"), std::string::npos);
  }
  const std::string off = app().i18n.t("err_feature_not_enabled", "en");
  struct Api {
    std::string path, feature;
  };
  // The feature does not always show in the path: customer history belongs to "queue", while both
  // prepare and autoprep belong to "prepress".
  for (const auto& k : std::vector<Api>{{"/api/queue", "queue"},
                                        {"/api/customers/x/history", "queue"},
                                        {"/api/prepare/upload", "prepress"},
                                        {"/api/autoprep/parts", "prepress"}}) {
    SCOPED_TRACE(k.path);
    auto r = c->Get(k.path);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(Json::parse(r->body)["error"], util::replace_all(off, "{feature}", k.feature));
  }
  // Brand assets pass both gates (the file is missing here: the asset route's own 404).
  auto brand = c->Get("/autoprep/assets/assets/quarvel/logo.png");
  EXPECT_EQ(brand->status, 404);
  EXPECT_EQ(c->Get("/jobs")->status, 200);

  // Read on the next request: the dev_features stored at the top now count, and the pages that
  // were 404 are served.
  app().shipped_build = false;
  EXPECT_EQ(c->Get("/queue")->status, 200);
  EXPECT_EQ(c->Get("/prepare")->status, 200);
}

TEST(DevFeatures, OnlyKnownNamesInAListCountAndNoneWhenShipped) {
  Json cfg{{"dev_features", Json::array({"queue", "Queue", "x", "prepress"})}};
  // "Queue" fails on its case and "x" is unknown. The expected order is prepress, queue although
  // the list names queue first, so callers do not get the order of the setting.
  EXPECT_EQ(web::dev_features_from(cfg, false), (std::vector<std::string>{"prepress", "queue"}));
  EXPECT_TRUE(web::dev_features_from(cfg, true).empty());
  // A bare string in place of a list switches nothing on, even when it is a known name.
  EXPECT_TRUE(web::dev_features_from(Json{{"dev_features", "queue"}}, false).empty());
  EXPECT_EQ(web::feature_for_path("/queue/3"), "queue");
  // /api/autoprepare is not below /api/autoprep/ and still counts as prepress. An empty result, as
  // for /jobs, means that no feature is tied to the path.
  EXPECT_EQ(web::feature_for_path("/api/autoprepare"), "prepress");
  EXPECT_EQ(web::feature_for_path("/jobs"), "");
}

TEST(SameOrigin, Cases) {
  struct Case {
    const char* name;
    std::string origin, host;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"localhost and 127.0.0.1 with a port", "http://localhost:5111", "127.0.0.1:5111", true},
      {"same LAN host", "http://192.168.1.5:5111", "192.168.1.5:5111", true},
      {"foreign LAN host", "http://192.168.1.9:5111", "127.0.0.1:5111", false},
      {"no origin", "", "127.0.0.1:5111", true},
      {"null", "null", "127.0.0.1:5111", false},
      {"case differs", "http://MyPC:5111", "mypc:5111", true},
      {"user information", "http://evil@127.0.0.1:5111/x", "127.0.0.1:5111", true},
      {"suffix trick", "http://127.0.0.1.evil.example", "127.0.0.1:5111", false},
      {"IPv6", "http://[::1]:5111", "[::1]:5111", true},
      {"loopback alias to IPv6", "http://localhost:5111", "[::1]:5111", true},
      {"another port of this PC", "http://localhost:3000", "127.0.0.1:5111", false},
      {"same host, another port", "http://192.168.1.5:8080", "192.168.1.5:5111", false},
      {"default port by scheme", "http://192.168.1.5", "192.168.1.5:80", true},
      {"default port on both sides", "http://mypc", "mypc", true},
      {"https to a plain server", "https://127.0.0.1:5111", "127.0.0.1:5111", false},
      {"no scheme", "//127.0.0.1:5111", "127.0.0.1:5111", false},
      {"port out of range", "http://127.0.0.1:70000", "127.0.0.1:70000", false},
      {"empty port is the default", "http://mypc:", "mypc:80", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(web::same_origin(k.origin, k.host), k.ok);
  }
}

TEST_F(Gates, SameOriginCheckThroughHttp) {
  auto c = client();
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  // A POST is used because the check spares reads: the GET at the end of this test passes with a
  // foreign Origin.
  auto post = [&](Headers h) { return c->Post("/api/data-notices/dismiss", h, "{}", "application/json"); };
  EXPECT_EQ(post({{"Origin", "http://localhost:" + std::to_string(port_)}})->status, 200);
  auto foreign = post({{"Origin", "http://192.168.1.9:5111"}});
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(Json::parse(foreign->body)["error"], app().i18n.t("err_cross_origin_blocked", "en"));
  expect_common_headers(foreign);
  EXPECT_EQ(post({{"Origin", "null"}})->status, 403);
  // Without an Origin the Referer is judged instead; with neither header, as in the next line, the
  // request passes.
  EXPECT_EQ(post({{"Referer", "http://evil.example/page"}})->status, 403);
  EXPECT_EQ(post({})->status, 200);
  EXPECT_EQ(c->Get("/api/data-notices", Headers{{"Origin", "http://evil.example"}})->status, 200);
}

// The same-origin check compares Origin with Host, so a foreign name that resolves to this PC
// would agree with itself. The host name therefore has to be checked on its own, for reads as
// well.
TEST_F(Gates, ForeignHostNamesAreRefused) {
  auto c = client();
  auto r = c->Get("/api/ping", Headers{{"Host", "evil.example"}});
  EXPECT_EQ(r->status, 421);
  // Port 5111 need not be the port being served, so it is the name that is judged here.
  EXPECT_EQ(c->Get("/api/ping", Headers{{"Host", "localhost:5111"}})->status, 200);
}

TEST_F(Gates, UnhandledErrorsBecomeTheTranslated500) {
  // Has to exist before the first request, so that the log line written while handling it is
  // captured.
  LogCapture log;
  auto c = client();
  auto api = c->Get("/api/boom");
  EXPECT_EQ(api->status, 500);
  Json body = Json::parse(api->body);
  EXPECT_EQ(body.size(), 2u);  // the sentence and its code, nothing of the failure itself
  EXPECT_EQ(body["error"], app().i18n.t("error_500_api", "en"));
  EXPECT_EQ(body["code"], "internal_server_error");
  EXPECT_TRUE(log.contains("Unhandled server error"));

  // A failed look or read no route answered is told as such, with the disk's reason, never its path.
  auto unreadable = c->Get("/api/unreadable");
  EXPECT_EQ(unreadable->status, 503);
  body = Json::parse(unreadable->body);
  EXPECT_EQ(body["code"], "file_unreadable");
  // Builds the expected text from the same error code as the route throws, because the wording
  // differs between platforms.
  EXPECT_NE(body.value("error", "").find(std::make_error_code(std::errc::io_error).message()), std::string::npos) << body;
  EXPECT_EQ(unreadable->body.find("/srv/secret"), std::string::npos) << unreadable->body;

  auto page = c->Get("/boom", Headers{{"Cookie", "qv_lang=de"}});
  EXPECT_EQ(page->status, 500);
  EXPECT_NE(page->body.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(page->body.find("<a href=\"/\">"), std::string::npos);
  EXPECT_NE(page->body.find(app().i18n.t("error_500_title", "de")), std::string::npos);

  auto missing = c->Get("/no/such/page");
  EXPECT_EQ(missing->status, 404);
  EXPECT_NE(missing->body.find("<h1>" + app().i18n.t("error_404_title", "en") + "</h1>"), std::string::npos);
  EXPECT_NE(missing->body.find(app().i18n.t("error_404_hint", "en")), std::string::npos);
  // The matching Origin takes the DELETE past the same-origin check, so the answer is the 405 for
  // the method and not a 403.
  auto wrong_method = c->Delete("/jobs", Headers{{"Origin", "http://127.0.0.1:" + std::to_string(port_)}});
  EXPECT_EQ(wrong_method->status, 405);
}

}  // namespace
}  // namespace tollmark::test
