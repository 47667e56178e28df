// The PC's clock jumps (its time server sets it back a week, an operator sets it forward a week):
// the server's own caches, paces and deadlines count the time that passed, not the jump. Each table
// crosses both jumps with a time passed short of the interval and one past it; the jump never
// decides whether a cached value is read again, a refused host logged again or a token expired.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/setup_done.hpp"
#include "support/test_app.hpp"
#include "util/json.hpp"
#include "util/time.hpp"
#include "web/cache_clock.hpp"
#include "web/host_gate.hpp"
#include "web/lan_access.hpp"
#include "web/lan_callers.hpp"
#include "web/languages.hpp"
#include "support/shifted_clock.hpp"

namespace tollmark::test {
namespace {

constexpr double JUMP_WEEK_S = 7 * 86400.0;

// The PC's clock moved by `seconds` for the life of the object.
using JumpedClock = test::ShiftedClock;

struct JumpCase {
  const char* what;
  double jump_s;
  double passed_s;
};

// Both jumps, each with a little time passed and with `interval_s` and a second more.
std::vector<JumpCase> jump_cases(double interval_s) {
  return {{"set back a week, a second later", -JUMP_WEEK_S, 1},
          {"set back a week, the interval later", -JUMP_WEEK_S, interval_s + 1},
          {"set forward a week, a second later", JUMP_WEEK_S, 1},
          {"set forward a week, the interval later", JUMP_WEEK_S, interval_s + 1}};
}

// A served App whose primary LAN address is a plain shop address.
struct JumpServedApp {
  JumpServedApp() {
    web::load_translations(t.app());
    mark_setup_done(t.app());
    web::force_lan_ip(t.app(), std::string("192.168.1.20"));
    port = t.start();
  }
  TestApp t;
  int port = 0;
};

// The host gate learns this PC's names (and whether it is in a Tailscale network) again when its
// interval has passed, and logs a host it keeps refusing again when its window has: a Tailscale
// name is refused until the names are read again with this PC in the Tailscale network.
TEST(ClockJump, HostGateLearnsNamesAndLogsRefusalsByTimePassed) {
  const char* const TAILNET_HOST = "box.tail1234.ts.net";
  ASSERT_LT(web::HOST_REFRESH_S, web::HOST_REFUSED_LOG_WINDOW_S);
  for (const auto& c : jump_cases(web::HOST_REFUSED_LOG_WINDOW_S)) {
    SCOPED_TRACE(c.what);
    JumpServedApp s;
    auto& a = s.t.app();
    auto client = s.t.client();
    LogCapture log;
    auto status = [&] {
      auto r = client->Get("/api/ping", httplib::Headers{{"Host", TAILNET_HOST}});
      return r ? r->status : -1;
    };
    EXPECT_EQ(status(), 421);  // the first request learns the names
    ASSERT_TRUE(web::host_names_idle(a, 10));
    web::force_lan_ip(a, std::string("100.100.1.1"));  // this PC joined the Tailscale network
    JumpedClock jumped(c.jump_s);
    web::pass_cache_time_for_tests(a, c.passed_s);
    const bool due = c.passed_s > web::HOST_REFRESH_S;
    EXPECT_EQ(status(), 421);  // answered by the names it has; a refresh starts when one is due
    ASSERT_TRUE(web::host_names_idle(a, 10));
    EXPECT_EQ(status(), due ? 200 : 421);
    EXPECT_EQ(log.count(std::string("Refused a request for host '") + TAILNET_HOST + "'"),
              c.passed_s > web::HOST_REFUSED_LOG_WINDOW_S ? 2 : 1);
  }
}

// A reach-test token lives its 900 s and a refused caller's age is the time since its refusal,
// both as the operator's page reads them.
TEST(ClockJump, ReachTokensAndRefusedAgesThroughHttp) {
  for (const auto& c : jump_cases(web::LAN_REACH_TTL)) {
    SCOPED_TRACE(c.what);
    JumpServedApp s;
    auto& a = s.t.app();
    auto client = s.t.client();
    auto issued = client->Post("/api/lan/reach", "{}", "application/json");
    ASSERT_TRUE(issued);
    ASSERT_EQ(issued->status, 200) << issued->body;
    const std::string token = Json::parse(issued->body)["token"].get<std::string>();
    a.settings.set("remote_access_token", "jump-code-aaaaaaaaaaaaaaa");
    auto refused = client->Get("/api/jobs", httplib::Headers{{"X-Forwarded-For", "203.0.113.9"}});
    ASSERT_TRUE(refused);
    ASSERT_EQ(refused->status, 401);
    JumpedClock jumped(c.jump_s);
    web::pass_cache_time_for_tests(a, c.passed_s);
    auto r = client->Get("/api/lan/reach?token=" + token);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const Json state = Json::parse(r->body);
    const bool live = c.passed_s <= web::LAN_REACH_TTL;
    EXPECT_EQ(state["valid"], live) << state.dump();
    const long long expires_in = state["expires_in"].get<long long>();
    EXPECT_LE(expires_in, live ? static_cast<long long>(web::LAN_REACH_TTL - c.passed_s) : 0) << state.dump();
    EXPECT_GE(expires_in, live ? static_cast<long long>(web::LAN_REACH_TTL - c.passed_s) - 2 : 0) << state.dump();
    ASSERT_EQ(state["refused"].size(), 1u) << state.dump();
    const long long ago = state["refused"][0]["ago_s"].get<long long>();
    EXPECT_GE(ago, static_cast<long long>(c.passed_s)) << state.dump();
    EXPECT_LE(ago, static_cast<long long>(c.passed_s) + 2) << state.dump();
  }
}

// The primary LAN address is looked up again after its 60 s, not when the jump says.
TEST(ClockJump, PrimaryLanAddressIsLookedUpAgainByTimePassed) {
  constexpr double MAX_AGE_S = 60;
  for (const auto& c : jump_cases(MAX_AGE_S)) {
    SCOPED_TRACE(c.what);
    TestApp t;
    auto& a = t.app();
    auto answer = std::make_shared<std::string>("192.168.1.20");
    web::set_lan_ip_lookup(a, [answer] { return *answer; });
    EXPECT_EQ(web::lan_ip_cached(a, MAX_AGE_S), "192.168.1.20");
    *answer = "192.168.1.21";  // the DHCP lease moved on
    JumpedClock jumped(c.jump_s);
    web::pass_cache_time_for_tests(a, c.passed_s);
    EXPECT_EQ(web::lan_ip_cached(a, MAX_AGE_S), c.passed_s > MAX_AGE_S ? "192.168.1.21" : "192.168.1.20");
  }
}

// This PC's own addresses are read again (in the background) after their 60 s: an address the
// PC gave up stops counting as this PC then, and not before.
TEST(ClockJump, OwnAddressesAreReadAgainByTimePassed) {
  constexpr double KEPT_S = 60;
  const char* const GIVEN_UP = "198.51.100.7";
  for (const auto& c : jump_cases(KEPT_S)) {
    SCOPED_TRACE(c.what);
    TestApp t;
    auto& a = t.app();
    web::force_lan_ip(a, std::string("192.168.1.20"));
    auto own = std::make_shared<std::vector<std::string>>(std::vector<std::string>{GIVEN_UP});
    web::set_adapter_addresses(a, [own] { return *own; });
    EXPECT_TRUE(web::lan_is_this_pc(a, GIVEN_UP));
    own->clear();
    JumpedClock jumped(c.jump_s);
    web::pass_cache_time_for_tests(a, c.passed_s);
    (void)web::lan_is_this_pc(a, GIVEN_UP);  // starts a read when one is due
    for (const auto& w : a.workers.snapshot()) {
      if (w->name() == "lan-addresses") {
        ASSERT_TRUE(w->join_for(10));
      }
    }
    EXPECT_EQ(web::lan_is_this_pc(a, GIVEN_UP), !(c.passed_s > KEPT_S));
  }
}

// A cached LAN snapshot's age, as its reader takes it (now less the entry's time), is the time
// passed since the read, so that the snapshot is read again after its interval and not before.
TEST(ClockJump, LanSnapshotAgeIsTheTimePassed) {
  for (const auto& c : jump_cases(60)) {
    SCOPED_TRACE(c.what);
    TestApp t;
    auto& a = t.app();
    for (auto kind : {web::SnapshotKind::lan, web::SnapshotKind::details})
      web::store_snapshot(a, kind, std::make_shared<const Json>(Json::object()), util::now_epoch());
    JumpedClock jumped(c.jump_s);
    web::pass_cache_time_for_tests(a, c.passed_s);
    for (auto kind : {web::SnapshotKind::lan, web::SnapshotKind::details})
      EXPECT_NEAR(util::now_epoch() - web::snapshot_entry(a, kind).at, c.passed_s, 1.0);
  }
}

}  // namespace
}  // namespace tollmark::test
