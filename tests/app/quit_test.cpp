// Who may end the program: POST /api/quit answers only a caller on this PC. A device of a network
// of the test's own is refused and the program goes on; the wizard of another install on this PC
// closes a running program through the same route.
#include <gtest/gtest.h>

#include "core/app.hpp"
#include "support/isolated_network.hpp"
#include "support/server_args.hpp"
#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/json.hpp"
#include "web/lan_access.hpp"
#include "web/languages.hpp"

namespace tollmark::test {
namespace {

bool quit_timer_set(core::App& app) {
  for (const auto& w : app.workers.snapshot())
    if (w->name() == "QuitTimer") return true;
  return false;
}

TEST(Quit, OnlyThisPcEndsTheProgram) {
  std::string why;
  auto net = IsolatedNetwork::create({"192.168.1.77"}, &why);
  if (!net) GTEST_SKIP() << why;
  TestApp t;
  web::load_translations(t.app());
  mark_setup_done(t.app());
  web::force_lan_ip(t.app(), std::string("192.168.1.20"));
  // A forwarded request meets the access gate as a remote one: it brings the code.
  t.app().settings.set("remote_access_token", "quit-token");
  ASSERT_EQ(t.start_on(net->listen_socket(PORT), PORT), PORT);
  const std::string refusal = t.app().i18n.t("err_this_pc_only", "en");
  struct Case {
    const char* name;
    const char* from;
    std::string headers;
  } cases[] = {
      {"a device on the LAN", "192.168.1.77", ""},
      {"a device on the LAN, same origin", "192.168.1.77", "Origin: http://127.0.0.1:5111\r\n"},
      {"a request forwarded to this PC", "127.0.0.1", "X-Forwarded-For: 192.168.1.77\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = exchange(net->client_socket(c.from), PORT, request_text("POST", "/api/quit?ra=quit-token", PORT, R"({"force":true})", c.headers));
    EXPECT_EQ(r.status, 403) << r.body;
    const Json body = Json::parse(r.body, nullptr, false);
    EXPECT_EQ(body.is_object() ? body.value("error", "") : "", refusal) << r.body;
  }
  EXPECT_FALSE(quit_timer_set(t.app()));
  EXPECT_EQ(exchange(net->client_socket("192.168.1.77"), PORT, request_text("GET", "/api/ping", PORT)).status, 200);
}

// "force" is true or false: a text or a number is no answer to whether to end the program with
// jobs on their way, and is refused naming it, the program going on.
TEST(Quit, ForceIsTrueOrFalse) {
  TestApp t;
  mark_setup_done(t.app());
  t.start();
  auto c = t.client();
  for (const std::string& force : {std::string("\"") + std::string(1 << 20, 'x') + "\"", std::string("\"yes\""), std::string("1")}) {
    SCOPED_TRACE(force.substr(0, 10));
    auto r = c->Post("/api/quit", R"({"force": )" + force + "}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body.substr(0, 200);
    EXPECT_EQ(Json::parse(r->body).value("field", ""), "force") << r->body.substr(0, 200);
  }
  EXPECT_FALSE(quit_timer_set(t.app()));
}

TEST(Quit, TheWizardOfAnotherInstallClosesTheRunningOne) {
  TempDir old_dir, new_dir;
  write_setup_done_settings(old_dir.path());
  const int port = free_port_range(10);
  ServerProcess old_one(old_dir.path(), server_args(port));
  ASSERT_TRUE(old_one.wait_ready(port)) << old_one.output();
  ServerProcess new_one(new_dir.path(), server_args(port + 1, {"--new-instance"}),
                        {{"QUARVEL_PEER_SCAN_PORT", std::to_string(port)}});
  ASSERT_TRUE(new_one.wait_ready(port + 1)) << new_one.output();

  auto c = client(port + 1);
  c->set_read_timeout(15, 0);
  auto r = c->Post("/api/wizard/close-peer", Json{{"port", port}}.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json::parse(r->body), (Json{{"ok", true}}));
  auto code = old_one.wait_exit(15);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_NE(old_one.log_text().find("Quit requested from the UI"), std::string::npos);
  EXPECT_TRUE(new_one.running());
}

}  // namespace
}  // namespace tollmark::test
