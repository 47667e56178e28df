// Page rendering, page routes, translations, data notices, the AutoPrep page and the secret key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "core/services.hpp"
#include "db/schema.hpp"
#include "support/resource_folder.hpp"
#include "support/temp_dir.hpp"
#include "web/autoprep_assets.hpp"
#include "web/page_render.hpp"
#include "web/page_routes.hpp"
#include "web/session.hpp"
#include "web/webcore_fixture.hpp"

namespace tollmark::test {
namespace {

using httplib::Headers;

// Checks the web front end's pages and small JSON routes, mostly by sending HTTP requests to a
// running App and comparing status, headers and body with what is expected. The tests reach into
// the same App through app(): they change settings, pages or translations directly and then ask
// again, so the order of changes and requests within a test matters. Some tests skip HTTP and call
// the render functions, a route handler or the asset and session helpers themselves, where exact
// input is needed. The jobs table is created in the prepare hook, which a derived fixture has to
// call on when it overrides it.
class Pages : public WebcoreTest {
 protected:
  void prepare(core::App&) override { create_jobs_table(); }
};

TEST_F(Pages, EveryPageRendersWithItsInjectedData) {
  auto c = client();
  struct Case {
    const char* path;
    const char* marker;  // a text of the page's own template
  };
  app().shipped_build = false;
  // Stored as queue, prepress on purpose: the dashboard check further down expects the list as
  // prepress, queue, so the page does not simply repeat the stored order.
  app().settings.set("dev_features", Json::array({"queue", "prepress"}));
  // The row with id 3 is the job that the /job/3 case below opens.
  db::get_db(app()).execute(
      "INSERT INTO queue_items (id, filename, source_path, preset_id) VALUES (3, 'a.pdf', '', '')");
  const std::vector<Case> cases = {{"/", "id=\"upload-form\""},       {"/jobs", "id=\"jobs-table\""},
                                   {"/versions", "id=\"versions-box\""}, {"/wizard", "id=\"wizard\""},
                                   {"/queue", "id=\"queue-box\""},       {"/job/3", "id=\"job-box\""},
                                   {"/prepare", "id=\"prepare-form\""},  {"/network/sheet", "id=\"netsheet\""}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto r = c->Get(k.path);
    // A request that got no reply gives an empty result; stopping here keeps the lines below from
    // dereferencing it.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find(k.marker), std::string::npos);
    EXPECT_NE(r->body.find("window.__usageAnalytics=false;"), std::string::npos);
    // The placeholder must be gone, replaced by the payload; left in place it would be a broken
    // script in the browser.
    EXPECT_EQ(r->body.find("__I18N_PAYLOAD__"), std::string::npos);
    EXPECT_NE(r->body.find("\"lang\":\"en\""), std::string::npos);
    // Every data-i18n key of the page has a text in the source table.
    std::regex key_re("data-i18n(?:-placeholder|-title|-aria)?=\"([a-z0-9_]+)\"");
    // The default-constructed `end` is the iterator's end marker. Capture group 1 holds the bare
    // key, whichever of the four attribute forms matched.
    for (std::sregex_iterator it(r->body.begin(), r->body.end(), key_re), end; it != end; ++it) {
      const std::string key = (*it)[1];
      // A lookup without a text is recognised by t() handing back the key itself, so a text that
      // equals its own key would be reported here too.
      EXPECT_NE(app().i18n.t(key, "en"), key) << "missing translation " << key;
    }
  }
  auto dash = c->Get("/");
  EXPECT_NE(dash->body.find("window.__onboardingCompleted=false;window.__devFeatures=[\"prepress\",\"queue\"];"),
            std::string::npos);
  // The order in the head: main-page script, usage flag, i18n script, </head>.
  auto main_script = dash->body.find("window.__onboardingCompleted");
  auto usage = dash->body.find("window.__usageAnalytics");
  auto i18n = dash->body.find("window.__i18nPayload");
  auto head_end = dash->body.find("</head>");
  EXPECT_LT(main_script, usage);
  EXPECT_LT(usage, i18n);
  EXPECT_LT(i18n, head_end);

  // The stored dev_features still hold both names. The empty list expected below therefore comes
  // from the shipped flag alone, not from a changed setting.
  app().shipped_build = true;
  app().settings.set("usage_analytics", true);
  app().settings.set("onboarding_completed", true);
  dash = c->Get("/");
  EXPECT_NE(dash->body.find("window.__onboardingCompleted=true;window.__devFeatures=[];"), std::string::npos);
  EXPECT_NE(dash->body.find("window.__usageAnalytics=true;"), std::string::npos);
}

TEST_F(Pages, RenderPlacesTheScriptsByMarker) {
  // A short template in place of the real one makes the inserted script countable by its start,
  // "<script>P=". It has to be set before the first render.
  app().pages["i18n_script.html"] = "<script>P=__I18N_PAYLOAD__;</script>";
  struct Case {
    const char* name;
    std::string page;
    int usage_flags, scripts;
    std::string must_hold;
  };
  // The cases go down the fallbacks. Two markers get a script each, while the usage flag still
  // appears once. Without a marker the script goes before the first </head>, and the second
  // </head> gets none. Without a head it goes before </body>, and no usage flag is written. With
  // none of these places the page comes back with no script.
  const std::vector<Case> cases = {
      {"marker twice", "<head></head><body><!--I18N--><p></p><!--I18N--></body>", 1, 2, "<head><script>window.__usageAnalytics=false;</script><script>window.__devFeatures=[];"},
      {"head only", "<head></head><body></body><x></head>", 1, 1, "</script><script>P="},
      {"body only", "<body><p>x</p></body>", 0, 1, "</script>\n</body>"},
      {"nothing", "<p>plain</p>", 0, 0, "<p>plain</p>"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string out = web::render_page(app(), nullptr, k.page);
    auto count = [&](const std::string& what) {
      int n = 0;
      // Searching on from p + 1 moves past the hit just counted; searching from p would find the
      // same one for ever.
      for (auto p = out.find(what); p != std::string::npos; p = out.find(what, p + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("__usageAnalytics"), k.usage_flags);
    EXPECT_EQ(count("<script>P="), k.scripts);
    EXPECT_NE(out.find(k.must_hold), std::string::npos) << out;
  }
  // A script end tag inside a text cannot end the payload's script; letters stay as they are.
  app().i18n.translations["en"]["evil"] = "</script><b>Größe";
  std::string out = web::render_page(app(), nullptr, "<head></head>");
  EXPECT_NE(out.find("<\\/script><b>Größe"), std::string::npos);
  // The main page script stands before every </head>; the others only before the first.
  std::string dash = web::render_dashboard(app(), nullptr, "<head></head><head></head>");
  // The search starts at the first </head>, behind the script placed before it, so a hit can only
  // be the copy that belongs to the second head.
  EXPECT_EQ(dash.find("__onboardingCompleted", dash.find("</head>")) != std::string::npos, true);
}

TEST_F(Pages, OldAddressesRedirectKeepingTheQuery) {
  auto c = client();
  struct Case {
    std::string path, location;
  };
  // The query is carried over unchanged, and an address without one gets no trailing question
  // mark.
  for (const auto& k : std::vector<Case>{{"/next?a=1&b=2", "/?a=1&b=2"},
                                         {"/next", "/"},
                                         {"/jobs-next?q=x", "/jobs?q=x"}}) {
    SCOPED_TRACE(k.path);
    auto r = c->Get(k.path);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), k.location);
  }
  // Set after the loop because it changes what "/" itself answers. In this mode the start page
  // redirects too, and here the query is dropped: /?x=1 leads to plain /autoprep.
  app().prepress_standalone_mode = true;
  auto r = c->Get("/?x=1");
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/autoprep");
}

TEST_F(Pages, LanguageRoutesAndCookie) {
  auto c = client();
  app().settings.set("language", "en");
  // The spaces around the cookie's value are deliberate: it must still be read as de. "current"
  // reports the stored setting and "page" the language this browser gets, so the two differ here.
  auto langs = Json::parse(c->Get("/api/languages", Headers{{"Cookie", "qv_lang= de "}})->body);
  EXPECT_EQ(langs["current"], "en");
  EXPECT_EQ(langs["page"], "de");
  ASSERT_GE(langs["available"].size(), 2u);
  EXPECT_EQ(langs["available"][0]["code"], "en");

  // A code that cannot be chosen yields the source language, not the cookie's.
  auto tr = Json::parse(c->Get("/api/translations?lang=xx", Headers{{"Cookie", "qv_lang=de"}})->body);
  EXPECT_EQ(tr["lang"], "en");
  // An empty lang counts as not given, so the cookie decides; the unknown code above overrides the
  // cookie and ends at English.
  auto tr_cookie = Json::parse(c->Get("/api/translations?lang=", Headers{{"Cookie", "qv_lang=de"}})->body);
  EXPECT_EQ(tr_cookie["lang"], "de");

  const Headers origin{{"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
  // An empty or unreadable body is answered like an unknown code. The next loop's bodies parse as
  // JSON but are no objects, and get a different error text.
  for (const char* bad : {"", "{\"language\": \"\"}", "not json", "{\"language\": \"xx\"}"}) {
    SCOPED_TRACE(bad);
    auto r = c->Put("/api/language", origin, bad, "application/json");
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(Json::parse(r->body)["error"], app().i18n.t("err_unknown_language", "en"));
  }
  // A body that is JSON but no object, or a language that is no text, is the caller's fault (400).
  for (const char* bad : {"\"de\"", "5", "[1]", "null", "true"}) {
    SCOPED_TRACE(bad);
    auto r = c->Put("/api/language", origin, bad, "application/json");
    EXPECT_EQ(r->status, 400) << r->body;
    EXPECT_EQ(Json::parse(r->body)["error"], app().i18n.t("err_request_body_not_object", "en"));
  }
  auto not_text = c->Put("/api/language", origin, "{\"language\": 5}", "application/json");
  EXPECT_EQ(not_text->status, 400) << not_text->body;
  // The reply names the field at fault, so the caller can tell a wrong type from an unknown code.
  EXPECT_EQ(Json::parse(not_text->body)["field"], "language");
  // The code is trimmed before it is checked and stored: " de " is saved, and reported back, as
  // de.
  auto saved = c->Put("/api/language", origin, "{\"language\": \" de \"}", "application/json");
  ASSERT_EQ(saved->status, 200);
  EXPECT_EQ(Json::parse(saved->body), (Json{{"ok", true}, {"language", "de"}, {"applied", "saved"}}));
  EXPECT_EQ(app().settings.get_text("language"), "de");
  // Reads the file itself, since the setting in memory would look right even if nothing had been
  // written.
  EXPECT_NE(test::read_file(app().settings.path()).value_or("").find("\"language\": \"de\""), std::string::npos);
  std::string sc = set_cookie(saved, "qv_lang");
  EXPECT_NE(sc.find("qv_lang=de"), std::string::npos);
  // Max-Age counts seconds: 365 days of 86400 seconds are 31536000, one year.
  EXPECT_NE(sc.find("Max-Age=31536000"), std::string::npos);
  EXPECT_NE(sc.find("HttpOnly"), std::string::npos);

  Headers remote = origin;
  remote.emplace("X-Forwarded-For", "192.168.1.50");
  // An empty stored token must not count as a grant: the forwarded request is still refused.
  app().settings.set("remote_access_token", "");
  // A forwarded request is a remote caller: it needs a grant first.
  EXPECT_EQ(c->Put("/api/language", remote, "{\"language\": \"en\"}", "application/json")->status, 401);
}

TEST_F(Pages, LanguageFromAnotherDeviceStaysInItsBrowser) {
  core::Request req;
  req.method = "PUT";
  req.remote_addr = "192.168.1.50";
  req.headers.emplace("Content-Type", "application/json");
  req.body = "{\"language\": \"de\"}";
  app().settings.set("language", "en");
  core::HandlerMap handlers;
  web::register_webcore_routes(app(), handlers);
  // Calling the handler directly lets the test choose the caller's address and leaves out the
  // grant check that answers 401 in the test above.
  auto r = handlers.at("api_set_language")(req);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json::parse(r.body)["applied"], "browser");
  EXPECT_EQ(app().settings.get_text("language"), "en");
  // Stops the test before cookies[0] is read from an empty list.
  ASSERT_EQ(r.cookies.size(), 1u);
  EXPECT_EQ(r.cookies[0].value, "de");
}

TEST_F(Pages, DataNotices) {
  auto c = client();
  EXPECT_EQ(Json::parse(c->Get("/api/data-notices")->body), (Json{{"notices", Json::array()}}));
  Json a{{"id", "aaaaaaaaaaaa"}, {"kind", "config_restored"}, {"file", ""}, {"at", "2026-01-01 10:00:00"}};
  Json b{{"id", "bbbbbbbbbbbb"}, {"kind", "db_recovered"}, {"file", "x.db"}, {"at", "2026-01-01 10:00:01"}, {"count", 3}};
  // "junk" is no object and so no notice. The successful dismissal below drops it along with the
  // named notice, leaving b alone with its extra count field intact.
  app().settings.set("data_notices", Json::array({a, b, "junk"}));
  auto ok = c->Post("/api/data-notices/dismiss", "{\"id\": \"aaaaaaaaaaaa\"}", "application/json");
  EXPECT_EQ(Json::parse(ok->body), (Json{{"ok", true}}));
  EXPECT_EQ(app().settings.get("data_notices"), Json::array({b}));
  EXPECT_EQ(Json::parse(c->Get("/api/data-notices")->body)["notices"], Json::array({b}));
  EXPECT_NE(test::read_file(app().settings.path()).value_or("").find("bbbbbbbbbbbb"), std::string::npos);

  // A notice that is not there (dismissed on another screen, or an id of another type) is told and
  // nothing is saved.
  Json numeric{{"id", 5}, {"kind", "db_reset"}};
  // The id here is the number 5 while the request sends the text "5"; the two must not match.
  // Unlike after a successful dismissal, the junk entry stays, because a miss changes nothing.
  app().settings.set("data_notices", Json::array({numeric, "junk"}));
  // Taken after the setting is changed, so a later difference in the file could only come from the
  // refused requests.
  const auto saved = test::read_file(app().settings.path());
  for (const char* body : {"{\"id\": \"5\"}", "{\"id\": \"aaaaaaaaaaaa\"}"}) {
    SCOPED_TRACE(body);
    auto gone = c->Post("/api/data-notices/dismiss", body, "application/json");
    EXPECT_EQ(gone->status, 404);
    const Json reply = Json::parse(gone->body);
    EXPECT_EQ(reply["code"], "notice_not_found");
    EXPECT_EQ(reply["id"], Json::parse(body)["id"]);
    EXPECT_EQ(app().settings.get("data_notices"), Json::array({numeric, "junk"}));
    EXPECT_EQ(test::read_file(app().settings.path()), saved);
  }
  // A request without a usable id dismisses the whole list and answers 200, also when the body is
  // not JSON.
  for (const char* body : {"{}", "{\"id\": \"\"}", "not json"}) {
    SCOPED_TRACE(body);
    // Filled again for each body, since the one before has emptied the list.
    app().settings.set("data_notices", Json::array({a, b}));
    EXPECT_EQ(c->Post("/api/data-notices/dismiss", body, "application/json")->status, 200);
    EXPECT_EQ(app().settings.get("data_notices"), Json::array());
  }
}

// A program folder that is its own resource folder: the AutoPrep front end is read from it, not
// from the build's copy.
class OwnResourceFolder : public Pages {
 protected:
  void prepare(core::App& a) override {
    // The base version must still run, or this fixture would have no jobs table.
    Pages::prepare(a);
    test::own_resource_folder(a);
  }
};

TEST_F(OwnResourceFolder, AutoprepPageAndAssets) {
  const auto root = base_dir() / "autoprep_module" / "frontend";
  // The stylesheet link uses double quotes and the script single quotes. The page check below
  // expects the version on the first and the second left as written.
  write_file(root / "autoprep.html",
             "<html><head><link href=\"/autoprep/assets/autoprep.css\"><script src='/autoprep/assets/autoprep.js'>"
             "</script></head><body></body></html>");
  write_file(root / "autoprep.css", "body{}");
  write_file(root / "autoprep.js", "1;");
  write_file(root / "sub" / "a.png", "png");
  write_file(base_dir() / "secret.txt", "no");
  // The link lies inside the asset folder but its target does not, so a check of the path's text
  // alone would let it through.
  std::filesystem::create_symlink(base_dir() / "secret.txt", root / "link.txt");
  // The two entries are access and modification time. The 900000000 nanoseconds are 0.9 s, and the
  // version expected below is 1700000000, so the fraction is cut off and not rounded up.
  struct timespec times[2] = {{1700000000, 900000000}, {1700000000, 900000000}};
  utimensat(AT_FDCWD, (root / "autoprep.css").c_str(), times, 0);
  // The page and the script are made older than the stylesheet, so its time gives the version.
  // sub/a.png and the link keep their time of creation, which is later still, and must not count.
  struct timespec older[2] = {{1600000000, 0}, {1600000000, 0}};
  utimensat(AT_FDCWD, (root / "autoprep.html").c_str(), older, 0);
  utimensat(AT_FDCWD, (root / "autoprep.js").c_str(), older, 0);

  struct Case {
    const char* name;
    std::string filename;
    bool found;
  };
  // Backslashes and leading slashes are tidied up and the file is found. A path with ".." is
  // refused even though this one would lead back to the same existing file.
  for (const auto& k : std::vector<Case>{{"plain", "sub/a.png", true},
                                         {"backslashes", "sub\\a.png", true},
                                         {"leading slashes", "//sub/a.png", true},
                                         {"dot-dot inside", "sub/../sub/a.png", false},
                                         {"link out", "link.txt", false},
                                         {"drive letter", "C:/Windows/win.ini", false},
                                         {"folder", "sub", false},
                                         {"empty", "", false},
                                         {"the folder itself", ".", false}}) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(web::safe_asset_path(*platform::local_file_system(), root, k.filename).has_value(), k.found);
  }
  EXPECT_EQ(web::autoprep_asset_version(*platform::local_file_system(), root), "1700000000");
  // A folder that does not exist has no file times, so the program's version stands in.
  EXPECT_EQ(web::autoprep_asset_version(*platform::local_file_system(), base_dir() / "none"), core::VERSION);

  app().shipped_build = false;
  app().settings.set("dev_features", Json::array({"prepress"}));
  auto c = client();
  auto page = c->Get("/autoprep");
  ASSERT_EQ(page->status, 200);
  // The closing quote is part of the search: the version must end the attribute's value.
  EXPECT_NE(page->body.find("/autoprep/assets/autoprep.css?v=1700000000\""), std::string::npos);
  EXPECT_NE(page->body.find("src='/autoprep/assets/autoprep.js'"), std::string::npos);
  EXPECT_NE(page->body.find("window.__PREPRESS_STANDALONE__=false;window.__AUTOPREP_ASSET_VERSION__='1700000000';"),
            std::string::npos);
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
  EXPECT_EQ(c->Get("/autoprep/assets/sub/a.png")->body, "png");
  // The refusal of the link tested above must also hold through the route, where it shows as 404.
  EXPECT_EQ(c->Get("/autoprep/assets/link.txt")->status, 404);
  // Removed after the page was served once, so the 500 also shows that the page is read afresh and
  // not kept from the first request.
  std::filesystem::remove(root / "autoprep.html");
  auto missing = c->Get("/autoprep");
  EXPECT_EQ(missing->status, 500);
  EXPECT_EQ(missing->body, "AutoPrep frontend is missing");
}

TEST(SecretKey, MadeOnceKeptInTheSettingsAndSignsSessions) {
  TestApp t;
  core::App& a = t.app();
  // An empty key stands for none yet, so the next call has to make one.
  a.settings.set("secret_key", "");
  web::ensure_secret_key(a);
  const std::string key = a.settings.get_text("secret_key");
  EXPECT_EQ(key.size(), 64u);
  // A key of 64 lower-case hex digits holds 32 bytes. An empty key would pass this line as well,
  // which is why the length is checked first.
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(test::read_file(a.settings.path()).value_or("").find(key), std::string::npos);
  // A second call must keep the key: sessions signed with the old one could not be opened with a
  // new one, as the other-key check below shows.
  web::ensure_secret_key(a);
  EXPECT_EQ(a.settings.get_text("secret_key"), key);

  Json s{{"ra_ok", true}};
  // The session ends at 2000. It is opened at 1000, before the end, and at 3000, after it; the
  // clock is passed in, so the test needs no waiting.
  std::string cookie = web::sign_session(key, s, 2000);
  EXPECT_EQ(web::open_session(key, cookie, 1000), s);
  EXPECT_FALSE(web::open_session(key, cookie, 3000));          // expired
  EXPECT_FALSE(web::open_session("other-key", cookie, 1000));  // another key: a new session
  // Text that is no signed cookie gives no session, just like an expired one.
  EXPECT_FALSE(web::open_session(key, "garbage", 1000));
}

}  // namespace
}  // namespace tollmark::test
