// A caller that resets its connection right after sending a request is still the caller it was.
// The real program runs in a network of the test's own; a LAN device and a public address send
// requests and reset at once, hundreds of times, and the program neither ends nor changes a setting
// for them, and counts every request of the public address as refused.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "core/connection.hpp"
#include "db/schema.hpp"
#include "support/eventually.hpp"
#include "support/isolated_network.hpp"
#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace tollmark::test {
namespace {

constexpr const char* DEVICE = "10.74.0.2";
constexpr const char* STRANGER = "198.51.100.7";
constexpr int TRIES = 300;
constexpr int MIGRATED_ROWS = 20000;

class ResetCallers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    net_ = IsolatedNetwork::create({}, &why, {DEVICE, STRANGER});
    if (!net_) GTEST_SKIP() << why;
    write_setup_done_settings(dir_.path());
    // An older program folder's job rows: the start's library migration looks at each of them and
    // saves its flag in the settings file only after this test's first requests, every time.
    {
      core::OpenOptions o = core::OpenOptions::plain();
      core::Connection conn(dir_.path() / "tollmark_jobs.db", o);
      db::apply_schema(conn, "pc", "printer");
      conn.execute("BEGIN");
      for (int i = 0; i < MIGRATED_ROWS; ++i)
        conn.execute("INSERT INTO jobs (id, timestamp, filename, source_path) VALUES (?, '2026-01-01 00:00:00', 'a.pdf', ?)",
                     {"j" + std::to_string(i), (dir_.path() / "old" / ("a" + std::to_string(i) + ".pdf")).string()});
      conn.execute("COMMIT");
    }
    program_ = std::make_unique<ServerProcess>(dir_.path(), std::vector<std::string>{"--port", std::to_string(PORT), "--no-browser"},
                                               std::map<std::string, std::string>{}, net_->pid());
    ASSERT_TRUE(eventually([&] { return ask("127.0.0.1", "GET", "/api/ping").status == 200 || !program_->running(); }, 60))
        << program_->output();
    ASSERT_TRUE(program_->running()) << program_->output();
  }
  RawReply ask(const char* from, const char* method, const std::string& path, const std::string& body = "") {
    return exchange(net_->client_socket(from), PORT, request_text(method, path, PORT, body));
  }
  void reset_after(const char* from, const char* method, const std::string& path, const std::string& body = "") {
    EXPECT_TRUE(send_and_reset(net_->client_socket(from), PORT, request_text(method, path, PORT, body))) << from << " " << path;
  }
  // How many requests of `addr` the access gate refused, as this PC's LAN card shows them.
  long refused(const char* addr) {
    const Json state = Json::parse(ask("127.0.0.1", "GET", "/api/lan/reach").body, nullptr, false);
    if (!state.is_object() || !state["refused"].is_array()) return -1;
    for (const auto& e : state["refused"])
      if (e.value("ip", "") == addr) return e.value("count", 0L);
    return 0;
  }

  TempDir dir_;
  std::unique_ptr<IsolatedNetwork> net_;
  std::unique_ptr<ServerProcess> program_;
};

TEST_F(ResetCallers, AResetAfterTheRequestChangesNothingAboutWhoCalls) {
  const std::string wizard = Json{{"onyx_root", dir_.path().string()}, {"machine", "reset"}}.dump();
  const std::string settings = Json{{"lan_networks", Json::array({"10.0.0.0/8"})}}.dump();
  // Without the reset: the device may not end the program or run the wizard, the stranger gets
  // nothing at all.
  EXPECT_EQ(ask(DEVICE, "POST", "/api/quit", R"({"force":true})").status, 403);
  EXPECT_EQ(ask(DEVICE, "POST", "/api/wizard/save", wizard).status, 403);
  for (const char* path : {"/api/quit", "/api/wizard/save"}) EXPECT_EQ(ask(STRANGER, "POST", path, "{}").status, 401) << path;
  EXPECT_EQ(ask(STRANGER, "PUT", "/api/settings", settings).status, 401);
  EXPECT_EQ(ask(STRANGER, "GET", "/api/data-notices").status, 401);
  const long before = refused(STRANGER);
  ASSERT_EQ(before, 4);
  // The start's own saves (the library migration's flag) come in their own time: the file is
  // compared once they are done.
  ASSERT_TRUE(program_->wait_start_saves()) << program_->log_text();
  const std::string config = read_text(dir_.path() / "tollmark_config.json");

  for (int i = 0; i < TRIES; ++i) {
    reset_after(DEVICE, "POST", "/api/quit", R"({"force":true})");
    reset_after(DEVICE, "POST", "/api/wizard/save", wizard);
    reset_after(STRANGER, "POST", "/api/quit", R"({"force":true})");
    reset_after(STRANGER, "POST", "/api/wizard/save", wizard);
    reset_after(STRANGER, "PUT", "/api/settings", settings);
    reset_after(STRANGER, "GET", "/api/data-notices");
    if (!program_->running()) break;
  }
  // The stranger's requests that were read were read as its own and refused at the gate. A reset
  // may reach the server before it reads the request (the system then drops the request unread),
  // so not every one is counted; a quarter at least always are.
  EXPECT_TRUE(eventually([&] { return refused(STRANGER) >= before + TRIES || !program_->running(); }, 60))
      << refused(STRANGER) - before << " of " << 4 * TRIES << " refused";
  EXPECT_LE(refused(STRANGER), before + 4 * TRIES);
  // A quit that got through ends the program within a second.
  EXPECT_FALSE(program_->wait_exit(2).has_value());
  EXPECT_EQ(program_->log_text().find("Quit requested from the UI"), std::string::npos);
  EXPECT_EQ(read_text(dir_.path() / "tollmark_config.json"), config);
  EXPECT_EQ(ask(DEVICE, "GET", "/api/ping").status, 200);
}

}  // namespace
}  // namespace tollmark::test
