// Problem reports, usage events and the site pulse through HTTP and real files, with a fake maker's
// server on loopback.
#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <fstream>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/services.hpp"
#include "db/schema.hpp"
#include "settings/settings_defaults.hpp"
#include "setup/maker_server.hpp"
#include "setup/pulse_store.hpp"
#include "setup/telemetry/problem_report.hpp"
#include "setup/telemetry/pulse_content.hpp"
#include "setup/telemetry/pulse_forward.hpp"
#include "setup/telemetry/telemetry_retry.hpp"
#include "setup/telemetry/usage_events.hpp"
#include "setup/usage_outbox.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/setup_done.hpp"
#include "support/test_app.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "web/languages.hpp"
#include "support/shifted_clock.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

// These two are planted in settings, log lines and the description, then searched for in the
// finished zip, so they must be strings that would not turn up there by chance.
constexpr const char* CODE = "RaCode-7f3k9QpL";
constexpr const char* SECRET = "5ecret-key-0a1b2c3d4e";

// Runs the whole app on a temporary folder, with the fake server as its update_url. Settings go in
// before the database is set up and the app started, so the app starts already onboarded and
// pointed at the fake server. Tests then mix HTTP calls through c_ with direct calls into the
// setup functions on the same app.
class Telemetry : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.app().settings.replace(settings::default_config());
    mark_setup_done(t_.app());
    t_.app().settings.set("update_url", server_.base());
    t_.app().settings.set("onboarding_completed", true);
    t_.app().settings.set("install_id", "");
    db::init_db(t_.app());
    t_.start();
    c_ = t_.client();
    store_ = t_.app().service<setup::PulseStore>();
  }
  // The day is made by gluing the id on, so it is a real date only for one-digit ids. The outbox
  // tests look at pulse_id alone.
  Json pulse(const std::string& id) { return Json{{"kind", "pulse"}, {"pulse_id", id}, {"day", "2026-01-0" + id}}; }
  // Gives the ids in the outbox's own order, oldest first, which the cap test relies on to see
  // which end is dropped.
  std::vector<std::string> queued_ids() {
    std::vector<std::string> ids;
    for (const auto& p : store_->outbox()) ids.push_back(p["pulse_id"]);
    return ids;
  }

  // Members are destroyed in reverse order, so the client and the store handle go first, then the
  // app, and the server last: the app never outlives the server it sends to.
  FakeHttpServer server_;
  TestApp t_;
  std::unique_ptr<httplib::Client> c_;
  std::shared_ptr<setup::PulseStore> store_;
};

// Reads the whole archive into memory by entry name. One that cannot be opened gives an empty map,
// so callers fail on the entries they look up and not in here.
std::map<std::string, std::string> zip_entries(const fs::path& p) {
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* za = zip_open(p.c_str(), ZIP_RDONLY, &err);
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    // The size from the entry's stat is the unpacked one, so the buffer takes the entry in a
    // single read.
    std::string data(st.size, '\0');
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out[st.name] = data;
  }
  zip_close(za);
  return out;
}

// Follows usage events from the page's POST through the outbox file to the maker's server. Before
// onboarding the same body is answered with 204 and leaves no file, so the page sees no error
// though nothing is kept.
TEST_F(Telemetry, UsageIsKeptOnlyAfterOnboardingAndForwarded) {
  t_.app().settings.set("onboarding_completed", false);
  std::string body = R"({"events": [{"event": "page_open", "props": {"page": "jobs"}}, {"event": "upload"}]})";
  auto r = c_->Post("/api/usage", body, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->body, "");
  auto outbox = t_.app().service<setup::UsageOutbox>();
  EXPECT_FALSE(fs::exists(outbox->path()));

  t_.app().settings.set("onboarding_completed", true);
  for (const char* bad : {"{}", R"({"events": []})", R"({"events": [{"event": ""}]})", R"({"events": [{"event": "x", "props": 3}]})", "[1]"}) {
    r = c_->Post("/api/usage", bad, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
  }
  r = c_->Post("/api/usage", body, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  // Both events come from the good body: the five refused ones before it left nothing behind.
  EXPECT_EQ(outbox->load().size(), 2u);
  std::string install_id = t_.app().settings.get_text("install_id");
  EXPECT_EQ(install_id.size(), 36u);
  // The install id must be in the config file too, not just in memory, or the next start would
  // make another one.
  EXPECT_NE(test::read_file(t_.app().config_path()).value_or("").find(install_id), std::string::npos);

  // The result counts events, not requests: two events travel in one POST. The second argument
  // forces the pass, so a back-off wait cannot hold it.
  EXPECT_EQ(setup::forward_usage_outbox(t_.app(), true), 2);
  ASSERT_EQ(server_.count("/usage"), 1u);
  Json sent = Json::parse(server_.seen().back().body);
  EXPECT_EQ(sent["install_id"], install_id);
  EXPECT_EQ(sent["events"][0]["event"], "page_open");
  EXPECT_FALSE(fs::exists(outbox->path()));

  // Consent withdrawn: what waits is dropped and nothing is sent.
  c_->Post("/api/usage", body, "application/json");
  t_.app().settings.set("usage_analytics", false);
  EXPECT_EQ(setup::forward_usage_outbox(t_.app(), true), 0);
  EXPECT_FALSE(fs::exists(outbox->path()));
  EXPECT_EQ(server_.count("/usage"), 1u);
}

// Walks a report from the request to the zip, then through a refused and an accepted retry, and
// ends with the cap on kept reports.
TEST_F(Telemetry, ProblemReportHoldsNoSecret) {
  t_.app().settings.set("secret_key", SECRET);
  t_.app().settings.set("remote_access_token", CODE);
  t_.app().settings.set("update_url", "");
  // The code stands where masking can go wrong: before another parameter, at the end of a URL, and
  // bare in a sentence beside the key. "extra=keep" ends in the same "ra=" as the secret parameter
  // and must survive. The stream is a temporary, so the file is flushed and closed before the
  // request below.
  std::ofstream(t_.base_dir() / "tollmark.log.1")
      << "2026-01-01 10:00:00  INFO    GET /?ra=" << CODE << "&lang=de 200\n"
      << "2026-01-01 10:00:01  INFO    link http://10.0.0.2:5111/?ra=" << CODE << "\n"
      << "2026-01-01 10:00:02  WARNING the code " << CODE << " and key " << SECRET << "\n"
      << "2026-01-01 10:00:03  INFO    extra=keep\n";
  auto r = c_->Post("/api/report-problem", Json{{"description", std::string("It broke near ") + CODE}}.dump(), "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json reply = Json::parse(r->body);
  EXPECT_EQ(reply["saved"], true);
  EXPECT_EQ(reply["sent"], false);
  fs::path zip = t_.base_dir() / "reports" / (reply["report_id"].get<std::string>() + ".zip");
  auto entries = zip_entries(zip);
  ASSERT_TRUE(entries.count("report.json"));
  ASSERT_TRUE(entries.count("settings.json"));
  ASSERT_TRUE(entries.count("logs/tollmark.log.1"));
  // The search covers the entries by iteration, not by a list of names, so an entry added to the
  // report later is checked as well.
  for (const auto& [name, data] : entries) {
    EXPECT_EQ(data.find(CODE), std::string::npos) << name;
    EXPECT_EQ(data.find(SECRET), std::string::npos) << name;
  }
  // The secret settings are left out entirely, key and all. An ordinary one must still be there,
  // or an empty file would pass too.
  Json settings = Json::parse(entries["settings.json"]);
  EXPECT_FALSE(settings.contains("secret_key"));
  EXPECT_FALSE(settings.contains("remote_access_token"));
  EXPECT_TRUE(settings.contains("printer_name"));
  // The mask has to stop at the "&": the language parameter behind the code is still readable.
  EXPECT_NE(entries["logs/tollmark.log.1"].find("GET /?ra=***&lang=de"), std::string::npos);
  EXPECT_NE(entries["logs/tollmark.log.1"].find("extra=keep"), std::string::npos);

  // The kept report goes once the server is there; a busy server keeps it.
  t_.app().settings.set("update_url", server_.base());
  server_.on([](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  EXPECT_EQ(setup::retry_saved_reports(t_.app()), 0);
  EXPECT_TRUE(fs::exists(zip));
  server_.on([](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  EXPECT_EQ(setup::retry_saved_reports(t_.app()), 1);
  EXPECT_FALSE(fs::exists(zip));
  auto last = server_.seen().back();
  EXPECT_EQ(last.path, "/report");
  // The id in the header is the one the user was given in the reply, so a report sent much later
  // can still be matched to it.
  EXPECT_EQ(last.header("X-Quarvel-Report-Id"), reply["report_id"]);
  EXPECT_EQ(last.header("X-Quarvel-Version"), core::VERSION);
  EXPECT_EQ(last.header("Content-Type"), "application/zip");

  // Reports made while the server cannot be reached never pile up beyond the cap.
  t_.app().settings.set("update_url", "");
  // Three more than the cap are made, so the oldest have to give way. The count below adds one for
  // each file ending in .zip.
  for (size_t i = 0; i < setup::REPORTS_KEPT_MAX + 3; ++i) setup::make_problem_report(t_.app(), Json{{"description", "x"}});
  size_t kept = 0;
  for (const auto& e : fs::directory_iterator(t_.base_dir() / "reports")) kept += e.path().extension() == ".zip";
  EXPECT_EQ(kept, setup::REPORTS_KEPT_MAX);
}

// A sent report whose file the disk keeps (a failing disk) would be sent again by every later pass:
// the log says so and the pass stops there, the reports behind it waiting; with the disk back
// each goes once more and its file with it.
TEST_F(Telemetry, ASentReportTheDiskKeepsIsLoggedAndEndsThePass) {
  LogCapture log;
  t_.app().settings.set("update_url", "");
  for (const char* description : {"one", "two"})
    ASSERT_TRUE(setup::make_problem_report(t_.app(), Json{{"description", description}}).saved);
  const fs::path reports = t_.base_dir() / "reports";
  t_.app().settings.set("update_url", server_.base());
  // Under this fault the zip can still be read and uploaded, but removing it fails. That is the
  // one state in which a report is both sent and still there.
  t_.faults().fail_writes_under(reports, EIO);
  // A report that was sent but not removed does not count as done, so the result is 0 although the
  // server got one upload.
  EXPECT_EQ(setup::retry_saved_reports(t_.app()), 0);
  t_.faults().stop_failing();
  EXPECT_EQ(server_.count("/report"), 1u);
  size_t kept = 0;
  for (const auto& e : fs::directory_iterator(reports)) kept += e.path().extension() == ".zip";
  EXPECT_EQ(kept, 2u);
  EXPECT_TRUE(log.contains("could not be removed")) << log.text();
  // Both files were still there, so both are sent now. The server has then seen the first report
  // twice: a repeat is accepted, a loss is not.
  EXPECT_EQ(setup::retry_saved_reports(t_.app()), 2);
  EXPECT_TRUE(fs::is_empty(reports));
}

// A report asked for with a body that is no JSON object is refused with its code before anything
// is gathered: no report is kept and nothing is sent.
TEST_F(Telemetry, AProblemReportWithABodyThatIsNoJsonIsRefusedAndNothingIsKept) {
  struct Case {
    std::string body;
    const char* type;
    int status;
    const char* code;
  } cases[] = {
      {R"({"description": "cut sh)", "application/json", 400, "request_body_not_json"},
      {"[[]", "application/json", 400, "request_body_not_json"},
      {"just words", "application/json", 400, "request_body_not_json"},
      {"[1, 2]", "application/json", 400, "request_body_not_object"},
      {R"({"description": "x"})", "text/plain", 415, "request_body_not_json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " as " + c.type);
    auto r = c_->Post("/api/report-problem", c.body, c.type);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    // An answer that is not JSON becomes null here and fails the check below with the body shown,
    // where a plain parse would throw and lose it.
    const Json reply = util::try_parse_json(r->body).value_or(Json());
    ASSERT_TRUE(reply.is_object()) << r->body;
    EXPECT_EQ(reply.value("code", ""), c.code) << r->body;
  }
  const fs::path reports = t_.base_dir() / "reports";
  // The folder may not exist at all, as nothing has been saved yet; looking into a missing folder
  // with is_empty would throw.
  EXPECT_TRUE(!fs::exists(reports) || fs::is_empty(reports));
  EXPECT_TRUE(server_.seen().empty());
}

// Texts past their limits are cut to that many characters, never inside one: a report written in
// German or French is kept whole up to the limit.
TEST_F(Telemetry, ProblemReportCutsLongTextsAtCharacters) {
  t_.app().settings.set("update_url", "");
  const std::string umlaut = "\xC3\xBC";  // two bytes, one character
  // With a limit of N this is one "x" and N umlauts: N + 1 characters in 2N + 1 bytes. The "x"
  // shifts the umlauts to odd offsets, so a cut at an even number of bytes would split one.
  const std::string description = "x" + [&] {
    std::string s;
    for (size_t i = 0; i < setup::REPORT_DESCRIPTION_MAX_CHARS; ++i) s += umlaut;
    return s;
  }();
  std::string email;
  for (size_t i = 0; i < setup::REPORT_EMAIL_MAX_CHARS + 5; ++i) email += "\xC3\xA9";
  auto r = c_->Post("/api/report-problem", Json{{"description", description}, {"email", email}}.dump(), "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json reply = Json::parse(r->body);
  auto entries = zip_entries(t_.base_dir() / "reports" / (reply["report_id"].get<std::string>() + ".zip"));
  Json report = Json::parse(entries["report.json"]);
  const std::string kept = report["description"].get<std::string>();
  // The limit keeps N characters: the one-byte "x" and N - 1 umlauts of two bytes. Counting bytes
  // instead would keep only about half of the text.
  EXPECT_EQ(kept.size(), 1 + 2 * (setup::REPORT_DESCRIPTION_MAX_CHARS - 1));
  EXPECT_EQ(kept, description.substr(0, kept.size()));
  EXPECT_EQ(report["email"].get<std::string>().size(), 2 * setup::REPORT_EMAIL_MAX_CHARS);
}

// Answers fall into three groups. A 2xx removes the pulse and counts it. 400, 404, 410 and 422
// remove it uncounted and the pass goes on, as sending it again would not help. 408, 429 and 503
// end the pass, keep that pulse and those behind it, and start the back-off.
TEST_F(Telemetry, PulseForwardingByServerAnswer) {
  struct Case {
    std::vector<int> statuses;  // answer to the 1st, 2nd, 3rd upload
    int sent;
    std::vector<std::string> left;
    int fails;
  } cases[] = {
      {{200, 202, 204}, 3, {}, 0},
      {{400, 200, 200}, 2, {}, 0},
      {{429}, 0, {"1", "2", "3"}, 1},
      {{408}, 0, {"1", "2", "3"}, 1},
      {{200, 503}, 1, {"2", "3"}, 1},
      {{404, 410, 422}, 0, {}, 0},
  };
  for (const auto& c : cases) {
    // The outbox and the failure count carry over between cases, so both are reset; a wait left by
    // the case before would make this unforced pass send nothing.
    store_->clear();
    store_->backoff.succeeded();
    for (const char* id : {"1", "2", "3"}) store_->add(pulse(id));
    auto calls = std::make_shared<std::atomic<size_t>>(0);
    // The handler stays installed after this round of the loop, so it holds its own copy of the
    // case and shares the counter. Uploads past the listed answers get 200: a pass that wrongly
    // went on after 429 would show up as pulses sent.
    server_.on([c, calls](const httplib::Request&, httplib::Response& res) {
      size_t i = (*calls)++;
      res.status = i < c.statuses.size() ? c.statuses[i] : 200;
    });
    double before = util::steady_seconds();
    EXPECT_EQ(setup::forward_pulse_outbox(t_.app()), c.sent) << c.statuses[0];
    EXPECT_EQ(queued_ids(), c.left) << c.statuses[0];
    EXPECT_EQ(store_->backoff.fails, c.fails) << c.statuses[0];
    if (c.fails) {
      // The first failure sets a wait of 300 seconds from the moment it happens, so the time spent
      // on the uploads needs the slack of 2.
      EXPECT_NEAR(store_->backoff.next.load() - before, 300, 2);
    }
  }
  auto body = Json::parse(server_.seen().back().body);
  EXPECT_EQ(body["kind"], "pulse");
  EXPECT_EQ(server_.seen().back().path, "/pulse");

  // Held back: an unforced pass inside the wait sends nothing; a forced one sends.
  store_->add(pulse("4"));
  // The last case emptied the outbox, so pulse 4 is alone in it and the forced pass below has
  // exactly one to send.
  store_->backoff.next = util::steady_seconds() + 300;
  size_t seen = server_.seen().size();
  EXPECT_EQ(setup::forward_pulse_outbox(t_.app()), 0);
  EXPECT_EQ(server_.seen().size(), seen);
  server_.on([](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  EXPECT_EQ(setup::forward_pulse_outbox(t_.app(), true), 1);
}

// The wait after a failed pass is kept on the steady clock: a PC clock put forward a week does not
// end it early, and one put back a week does not hold it for the week; it ends when it is due.
TEST_F(Telemetry, BackOffWaitIsUntouchedByClockJumps) {
  test::ShiftedClock put_back;
  auto usage = t_.app().service<setup::UsageOutbox>();
  // Gives both forwarders the same shape, so one loop checks them. The back-off is a reference:
  // the test moves the very deadline the app reads.
  struct Forwarder {
    const char* name;
    setup::ForwardBackoff& backoff;
    std::function<void()> add;
    std::function<int(bool)> forward;
  } forwarders[] = {
      {"pulse", store_->backoff, [&] { store_->add(pulse("1")); },
       [&](bool force) { return setup::forward_pulse_outbox(t_.app(), force); }},
      {"usage", usage->backoff, [&] { usage->add({Json{{"event", "upload"}, {"id", "e1"}}}); },
       [&](bool force) { return setup::forward_usage_outbox(t_.app(), force); }},
  };
  const double week = 7 * 86400.0;
  for (const Forwarder& f : forwarders) {
    for (double jump : {week, -week}) {
      SCOPED_TRACE(std::string(f.name) + (jump > 0 ? " clock forward" : " clock back"));
      f.backoff.succeeded();
      f.add();
      server_.on([](const httplib::Request&, httplib::Response& res) { res.status = 503; });
      // The forced pass meets 503, which sends nothing and starts the first wait. The clock is
      // shifted only after that, so the jump falls inside the wait.
      EXPECT_EQ(f.forward(true), 0);
      ASSERT_EQ(f.backoff.fails, 1);
      server_.on([](const httplib::Request&, httplib::Response& res) { res.status = 200; });
      util::shift_clock_for_tests(jump);
      const size_t seen = server_.seen().size();
      EXPECT_EQ(f.forward(false), 0);  // the five minutes are not over
      EXPECT_EQ(server_.seen().size(), seen);
      // A third of a second of the wait left: the next unforced pass after it sends.
      f.backoff.next = f.backoff.next.load() - (setup::backoff_wait_s(1) - 0.3);
      // Adds up over the polls: passes inside the wait give 0, and the first one after it must
      // send the single queued item.
      int sent = 0;
      EXPECT_TRUE(test::eventually([&] { return (sent += f.forward(false)) > 0; }, 5.0));
      EXPECT_EQ(sent, 1);
      util::shift_clock_for_tests(0);
    }
  }
}

// The wait doubles from 300 seconds and stops at an hour: the fifth would be 4800 and becomes
// 3600.
TEST_F(Telemetry, BackOffAndOutboxCap) {
  const double waits[] = {300, 600, 1200, 2400, 3600, 3600};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(setup::backoff_wait_s(i + 1), waits[i]);
  // One more than the 60 the outbox holds: p0, the oldest, is dropped and the newest is kept.
  for (int i = 0; i < 61; ++i) store_->add(pulse("p" + std::to_string(i)));
  auto ids = queued_ids();
  ASSERT_EQ(ids.size(), 60u);
  EXPECT_EQ(ids.front(), "p1");
  EXPECT_EQ(ids.back(), "p60");
}

// The time is handed in, so a day passes without waiting. The result is the number of pulses
// forwarded, and a tick builds and sends in one go.
TEST_F(Telemetry, TickBuildsOncePerDayAndForwards) {
  double now = util::now_epoch();
  EXPECT_EQ(setup::pulse_tick(t_.app(), now), 1);
  EXPECT_EQ(store_->state()["last_built_at"].get<double>(), now);
  ASSERT_EQ(server_.count("/pulse"), 1u);
  Json sent = Json::parse(server_.seen().back().body);
  EXPECT_EQ(sent["pulse_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(sent["install_id"], t_.app().settings.get_text("install_id"));
  // One second short of a day builds nothing, and the full 86400 seconds are enough: the limit is
  // inclusive.
  EXPECT_EQ(setup::pulse_tick(t_.app(), now + 86399), 0);
  EXPECT_EQ(server_.count("/pulse"), 1u);
  EXPECT_EQ(setup::pulse_tick(t_.app(), now + 86400), 1);
  EXPECT_EQ(server_.count("/pulse"), 2u);

  // Not onboarded: nothing is built and the outbox stays.
  store_->add(pulse("9"));
  t_.app().settings.set("onboarding_completed", false);
  EXPECT_EQ(setup::pulse_tick(t_.app(), now + 3 * 86400), 0);
  // Missing onboarding only pauses the pulse, so what is queued survives; withdrawn consent below
  // deletes it.
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"9"});
  // Consent off: the first tick empties the outbox.
  t_.app().settings.set("site_pulse", false);
  EXPECT_EQ(setup::pulse_tick(t_.app(), now + 3 * 86400), 0);
  EXPECT_FALSE(fs::exists(store_->outbox_path()));
}

// The day between two pulses and the uptime they tell are kept on the steady clock: a PC clock put
// forward a week builds no pulse early, one put back a week (while running, or before a start with a
// pulse stored) holds the next one a day, not the week.
TEST_F(Telemetry, PulsePaceIsUntouchedByClockJumps) {
  test::ShiftedClock put_back;
  const double week = 7 * 86400.0;
  struct Case {
    const char* name;
    double jump;
    bool restarted;  // the program starts after the jump, with a pulse stored an hour before it
  } cases[] = {{"forward", week, false}, {"back", -week, false}, {"back across a restart", -week, true}};
  server_.on([](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_->clear();
    store_->backoff.succeeded();
    // NaN stands for a deadline not worked out yet, as in a program just started, so the next tick
    // has to go by the stored state. Without this reset the deadline of the case before would
    // decide.
    store_->next_pulse = std::numeric_limits<double>::quiet_NaN();
    // The stored 0 lies far in the past, so the first tick builds at once. In the restart case the
    // stored time is an hour old and, after the clock goes back, lies almost a week in the future.
    store_->set_state(Json{{"last_built_at", c.restarted ? util::now_epoch() - 3600 : 0.0}});
    if (!c.restarted) {
      EXPECT_EQ(setup::pulse_tick(t_.app()), 1);
    }
    util::shift_clock_for_tests(c.jump);
    EXPECT_EQ(setup::pulse_tick(t_.app()), 0);
    // An uptime taken from the PC's clock would be about a week after the jump forward and
    // negative after the jump back; both fall outside these bounds.
    const int64_t uptime = setup::pulse_preview(t_.app())["pulse"]["now"]["uptime_s"].get<int64_t>();
    EXPECT_GE(uptime, 0);
    EXPECT_LT(uptime, 3600);
    EXPECT_EQ(setup::pulse_tick(t_.app(), util::now_epoch() + 86400), 1);  // a day later
    util::shift_clock_for_tests(0);
  }
}

// Checks first how log lines are counted as errors, on files written here, and then the pulse
// built from those counts and the settings.
TEST_F(Telemetry, PulseContent) {
  double now = util::now_epoch();
  std::string in = util::format_local(now - 60), old = util::format_local(now - 2 * 86400);
  std::ofstream(t_.base_dir() / "tollmark.log") << in << "  ERROR   one\n"
                                                  << "    traceback line\n"
                                                  << in << "  CRITICAL two\n"
                                                  << in << "  WARNING not counted\n"
                                                  << old << "  ERROR   too old\n"
                                                  << " " << in << "  ERROR   not at the start\n"
                                                  << in << "  ERRORS  other word\n";
  std::ofstream(t_.base_dir() / "tollmark.log.2") << in << "  ERROR   three\n";
  // Counted are "one", "two" and "three": a line needs a time at its very start, inside the
  // window, and ERROR or CRITICAL as a whole word. Rotated logs count too. The three-day window
  // below adds "too old".
  EXPECT_EQ(setup::error_lines(t_.app(), now - 86400, now), 3);
  EXPECT_EQ(setup::error_lines(t_.app(), now - 3 * 86400, now), 4);
  // Lines longer than a read and lines across two reads count as lines.
  std::ofstream(t_.base_dir() / "tollmark.log.3") << std::string(200000, 'x') << "\n"
                                                    << std::string(65536 - 200001 % 65536 - 10, 'y') << "\n"
                                                    << in << "  ERROR   across\n" << in << "  ERROR   last";
  // The x line with its newline takes 200001 bytes, which is 3393 past a multiple of 65536. The y
  // line has 62133 and a newline, so "across" starts at 262135, nine bytes before 262144, and its
  // time is split between two reads. "last" has no newline and still counts: 3 + 2 = 5.
  EXPECT_EQ(setup::error_lines(t_.app(), now - 86400, now), 5);
  // A log the disk fails to read counts what was read and says so.
  test::LogCapture log;
  t_.faults().fail_reads_under(t_.base_dir() / "tollmark.log.2", EIO);
  // Only "three" in the unreadable file is lost, 5 - 1 = 4; the other logs are still counted.
  EXPECT_EQ(setup::error_lines(t_.app(), now - 86400, now), 4);
  EXPECT_TRUE(log.contains("Site pulse: cannot read tollmark.log.2: ")) << log.text();
  t_.faults().stop_failing();
  // Takes away the two extra errors, so the pulse below reports 3 again.
  fs::remove(t_.base_dir() / "tollmark.log.3");

  Json p = setup::build_pulse(t_.app(), now);
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  // The order of the keys is part of the check, so the pulse must be built in this order. "dev" is
  // absent here and appears only once shipped_build is false.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "schema", "pulse_id", "install_id", "day", "built_at", "version", "machine",
                                            "windows", "counts", "now"}));
  // No pulse has been built yet, so there is no earlier time to count from and the window falls
  // back to the last day.
  EXPECT_EQ(p["windows"]["since_last"], p["windows"]["last_24h"]);
  Json counts = p["counts"]["last_24h"];
  EXPECT_EQ(counts["jobs_sent"], 0);
  EXPECT_EQ(counts["isis_matched"], 0);
  EXPECT_EQ(counts["errors"], 3);
  EXPECT_EQ(counts["ink_ml"].size(), 9u);
  EXPECT_TRUE(p["now"]["days_since_update_check"].is_null());
  // 36 hours are 1.5 days: the value keeps its fraction. Before any check was noted it was null,
  // not 0, which would read as "checked today".
  setup::note_update_check(t_.app(), now - 36 * 3600);
  t_.app().shipped_build = false;
  Json q = setup::build_pulse(t_.app(), now);
  EXPECT_EQ(q["now"]["days_since_update_check"], 1.5);
  EXPECT_EQ(q["install_id"], p["install_id"]);
  EXPECT_NE(q["pulse_id"], p["pulse_id"]);
  EXPECT_EQ(q.items().begin().key(), "kind");
  EXPECT_EQ(q["dev"], true);
  store_->set_state(Json{{"last_built_at", now - 3 * 86400}});
  // Once a build time is stored, the window starts there, even when that is further back than a
  // day.
  EXPECT_EQ(setup::build_pulse(t_.app(), now)["windows"]["since_last"]["from"], setup::iso_ts(now - 3 * 86400));
}

// Fills the database with jobs at and around the edges of a day's window and checks the sums that
// go into the pulse.
TEST_F(Telemetry, WindowCountsOverTheJobDatabase) {
  const double end = std::floor(util::now_epoch()) + 0.5, start = end - 86400;
  auto db = t_.app().db.connect();
  // Cyan is stored as NULL throughout, so its sum has to come out as 0.0 and not as null.
  auto job = [&](const std::string& id, double at, int adopted, Json black) {
    db.execute("INSERT INTO jobs (id, timestamp, filename, adopted, ink_black_corrected, ink_cyan_corrected) VALUES (?, ?, ?, ?, ?, NULL)",
               {core::Value(id), core::Value(setup::local_ts(at)), core::Value(id + ".pdf"), core::Value(adopted), core::Value(black)});
  };
  int n = 0;
  auto isi = [&](const std::string& job_id, double at) {
    db.execute("INSERT INTO job_artifacts (id, job_id, role, status, created_at, updated_at) VALUES (?, ?, 'isi', 'parsed', ?, ?)",
               {core::Value("a" + std::to_string(n++)), core::Value(job_id), core::Value(setup::local_ts(at)), core::Value(setup::local_ts(at))});
  };
  // One transaction spares thousands of inserts a commit each. It must be committed before
  // counting: window_counts gets the app and not this connection, and another connection would not
  // see open changes.
  core::Transaction tx(db);
  job("j1", end - 100, 0, 1.25);
  for (int i = 0; i < 3; ++i) isi("j1", end - 50);  // three ripped files, ink counted once
  job("adopted", end - 100, 1, 100.0);
  isi("adopted", end - 50);
  job("at-start", start, 0, 0.0);  // half-open window: the start counts, the end does not
  job("at-end", end, 0, 0.0);
  isi("at-end", end);
  for (int i = 0; i < 1201; ++i) {  // summed over three statements of at most 500 ids
    job("m" + std::to_string(i), end - 200, 0, 0.001);
    isi("m" + std::to_string(i), end - 200);
  }
  tx.commit();
  Json c = setup::window_counts(t_.app(), start, end);
  // Counted are j1, at-start and the 1201 small jobs. The adopted job was not sent from here and
  // at-end lies outside.
  EXPECT_EQ(c["jobs_sent"], 1 + 1 + 1201);
  // Files are counted one by one, so j1 gives 3. The file of the adopted job is left out although
  // its own time is inside the window.
  EXPECT_EQ(c["isis_matched"], 3 + 1201);
  // 1.25 + 1201 * 0.001 = 2.451. Ink counted per file would add 2.5 for j1, and the adopted job
  // would add 100.
  EXPECT_EQ(c["ink_ml"]["black"], 2.451);
  EXPECT_EQ(c["ink_ml"]["cyan"], 0.0);
  EXPECT_EQ(c["errors"], 0);
  std::vector<std::string> channels;
  for (const auto& [k, v] : c["ink_ml"].items()) channels.push_back(k);
  EXPECT_EQ(channels, (std::vector<std::string>{"black", "cyan", "magenta", "yellow", "white", "clear", "primer", "light_cyan",
                                                "light_magenta"}));
}

TEST_F(Telemetry, RetryThreadRunsThePasses) {
  t_.app().settings.set("update_url", "");
  auto kept = setup::make_problem_report(t_.app(), Json{{"description", "kept"}});
  ASSERT_TRUE(kept.saved);
  t_.app().settings.set("update_url", server_.base());
  fs::path zip = t_.base_dir() / "reports" / (kept.report_id + ".zip");

  // A development build leaves saved reports alone but still sends the pulse.
  t_.app().shipped_build = false;
  setup::telemetry_pass(t_.app());
  EXPECT_TRUE(fs::exists(zip));
  EXPECT_EQ(server_.count("/pulse"), 1u);

  t_.app().shipped_build = true;
  auto timings = t_.app().service<setup::TelemetryTimings>();
  // Has to be set before the start, so that the thread's first pass comes almost at once.
  timings->first_s = 0.01;
  setup::start_telemetry_retry(t_.app());
  // The second start must not add a thread, or two would send the same reports side by side; the
  // workers' list below shows one.
  setup::start_telemetry_retry(t_.app());
  int threads = 0;
  for (const auto& w : t_.app().workers.snapshot()) threads += w->name() == "TelemetryRetry";
  EXPECT_EQ(threads, 1);
  EXPECT_TRUE(eventually([&] { return !fs::exists(zip); }));
  // One upload in total: the development pass above sent no report, and the thread sent this one
  // once.
  EXPECT_EQ(server_.count("/report"), 1u);
}

// Consent taken back while what waits to be sent cannot be deleted (a read-only or failing disk,
// a full one): the change is refused as a save that failed, the consent stays as it was and so
// does the outbox; with the disk back the same change goes through and empties it.
TEST_F(Telemetry, ConsentTakenBackIsRefusedWhileTheOutboxCannotBeDeleted) {
  // The expected error text is built from the translations further down, so they have to be
  // loaded.
  web::load_translations(t_.app());
  t_.app().settings.set("usage_analytics", true);
  store_->add(pulse("1"));
  auto usage = t_.app().service<setup::UsageOutbox>();
  usage->add({Json{{"event", "upload"}, {"id", "e1"}}});
  struct Case {
    const char* body;
    fs::path outbox;
    const char* key;
  } cases[] = {{R"({"site_pulse": false})", store_->outbox_path(), "site_pulse"},
               {R"({"usage_analytics": false})", usage->path(), "usage_analytics"}};
  for (const Case& c : cases) {
    for (int error : {EROFS, EIO}) {
      SCOPED_TRACE(std::string(c.key) + " " + std::to_string(error));
      t_.faults().fail_writes_under(c.outbox, error);
      auto r = c_->Put("/api/settings", c.body, "application/json");
      // The fault is lifted before the first check, as a failed ASSERT_ leaves the test at once.
      t_.faults().stop_failing();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 500) << r->body;
      const Json body = Json::parse(r->body);
      EXPECT_EQ(body.value("code", ""), "settings_not_saved") << r->body;
      // The reply carries the system's text for the error, put into the translated sentence, but
      // not the path of the file, which would show the user's folders.
      EXPECT_EQ(body.value("error", ""), util::replace_all(t_.app().i18n.t("err_settings_not_saved"), "{detail}",
                                                           std::generic_category().message(error)))
          << r->body;
      EXPECT_EQ(r->body.find(t_.base_dir().string()), std::string::npos) << r->body;
      EXPECT_TRUE(fs::exists(c.outbox));
      // The default of true makes a setting that was never stored count as on; only an explicit
      // false would mean the refused change got through.
      EXPECT_NE(t_.app().settings.get(c.key, true), Json(false));
    }
    auto r = c_->Put("/api/settings", c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_FALSE(fs::exists(c.outbox));
    EXPECT_EQ(t_.app().settings.get(c.key, true), Json(false));
  }
}

// The preview builds a new pulse for each request and keeps none of them: the ids differ, the
// queue stays at the one added here, and no state file appears, so looking does not delay the next
// real pulse.
TEST_F(Telemetry, PreviewAndSwitchingThePulseOff) {
  store_->add(pulse("1"));
  auto r = c_->Get("/api/site-pulse/preview");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json a = Json::parse(r->body);
  EXPECT_EQ(a["enabled"], true);
  EXPECT_EQ(a["queued"], 1);
  EXPECT_EQ(a["pulse"]["kind"], "pulse");
  Json b = Json::parse(c_->Get("/api/site-pulse/preview")->body);
  EXPECT_NE(a["pulse"]["pulse_id"], b["pulse"]["pulse_id"]);
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"1"});
  EXPECT_FALSE(fs::exists(store_->state_path()));

  r = c_->Put("/api/settings", R"({"site_pulse": false})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  // Saving the setting deletes the outbox at once, without waiting for the next tick.
  EXPECT_FALSE(fs::exists(store_->outbox_path()));
  Json off = Json::parse(c_->Get("/api/site-pulse/preview")->body);
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["site_pulse"], false);
  EXPECT_EQ(off["queued"], 0);
  // The preview still shows a pulse while the feature is off, so users can see what would be sent
  // before they switch it on.
  EXPECT_EQ(off["pulse"]["kind"], "pulse");
}

}  // namespace
}  // namespace tollmark::test
