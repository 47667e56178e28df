// A running older instance: peer info, close-peer against a stub instance on a loopback port, the
// related service through a fake `sc`, and the uninstaller of an earlier install.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "settings/settings_defaults.hpp"
#include "support/dribble_peer.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "web/languages.hpp"

namespace tollmark::test {
namespace {
namespace fs = std::filesystem;

// The tests take the range as this process's own port and the nine after it: own + 9 is the last
// port a peer may use and own + 10 is already refused.
constexpr int SCANNED_PORTS = 10;

// An older instance: answers the ping with its version and the quit request with `quit_status`.
class StubPeer {
 public:
  // Takes the first port of the given range that can be bound; port() stays 0 when none can, so
  // tests assert on it before going on. Both handlers read the public members at each request,
  // which lets one stub play several versions and replies in turn.
  explicit StubPeer(int first_port, int last_port) {
    server_.Get("/api/ping", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(Json{{"app", "quarvel"}, {"version", version}}.dump(), "application/json");
    });
    server_.Post("/api/quit", [this](const httplib::Request& req, httplib::Response& res) {
      user_agent = req.get_header_value("User-Agent");
      quit_body = req.body;
      res.status = quit_status.load();
      res.set_content("{}", "application/json");
    });
    for (int p = first_port; p <= last_port && port_ == 0; ++p)
      if (server_.bind_to_port("127.0.0.1", p)) port_ = p;
    // Binding comes before the thread, so port() is settled when the constructor returns. The loop
    // after it waits for the server to run, since a request or a stop() sent earlier could miss
    // it.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (port_ && !server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // stop() has to come first: the thread sits in listen_after_bind() until then, and join() would
  // wait for ever. Leaving out the join would end the process, as a joinable std::thread must not
  // be destroyed.
  ~StubPeer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string version = "1.2.0";
  std::atomic<int> quit_status{200};
  std::string user_agent, quit_body;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Writes a shell script under the name of a Windows tool. The permissions are replaced by read,
// write and execute for the owner, and without the execute bit the script could not be started.
void write_tool(const fs::path& path, const std::string& script) {
  write_file(path, "#!/bin/sh\n" + script);
  fs::permissions(path, fs::perms::owner_all);
}

// Polls for up to ten seconds, because a started program runs on its own and may leave its mark
// only after the HTTP reply has come back.
bool wait_for_file(const fs::path& p) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUARVEL_TOOL_DIR", tools_.path().c_str(), 1);
    t_.app().settings.replace(settings::default_config());
    web::load_translations(t_.app());
    // The scanned range starts at this process's own port; its other ports are this test's alone.
    ASSERT_GT(t_.start(SCANNED_PORTS), 0);
    // This can only be set after start(), which is what fixes the port. The blanks around the
    // number are part of the test: a reader that refused them would not scan the range the tests
    // use.
    setenv("QUARVEL_PEER_SCAN_PORT", (" " + std::to_string(t_.port()) + " ").c_str(), 1);
  }
  // The environment belongs to the whole process, so a variable left set would reach the next
  // test. QUARVEL_IMPORT_SCAN_DIRS is set by one test only, and unsetting it when absent does
  // nothing.
  void TearDown() override {
    unsetenv("QUARVEL_TOOL_DIR");
    unsetenv("QUARVEL_PEER_SCAN_PORT");
    unsetenv("QUARVEL_IMPORT_SCAN_DIRS");
  }
  Json peer_info() {
    auto r = t_.client()->Get("/api/wizard/peer-info");
    EXPECT_EQ(r->status, 200);
    return Json::parse(r->body);
  }
  httplib::Result post(const std::string& path, const Json& body) {
    auto c = t_.client();
    c->set_read_timeout(10, 0);
    return c->Post(path, body.dump(), "application/json");
  }
  TempDir tools_;
  TestApp t_;
};

TEST_F(Peer, InfoNamesTheOlderInstanceButNeverThisOne) {
  Json info = peer_info();
  EXPECT_EQ(info, (Json{{"peer_port", nullptr}, {"peer_version", nullptr}, {"peer_supports_quit", false},
                        {"wedged_port", nullptr}, {"uninstaller_path", ""}, {"service_name", nullptr}}))
      << "this process's own port is left out";

  StubPeer peer(t_.port() + 1, t_.port() + SCANNED_PORTS - 1);
  ASSERT_NE(peer.port(), 0);
  // Three services in the listing of the fake tool: the wanted one stands second, with a
  // lower-case key, leading blanks and a CRLF ending. The name expected below has neither the
  // blanks nor the carriage return.
  write_tool(tools_.path() / "sc",
             "printf 'SERVICE_NAME: Spooler\\r\\n  service_name: TollmarkService\\r\\nSERVICE_NAME: nssm-agent\\r\\n'\n");
  // 1.1.2 is the lowest version here that can quit. A version of two parts and a leading v are
  // understood, while 1.1.2-beta counts as older than 1.1.2 although its numbers are the same.
  struct Case {
    const char* version;
    bool quits;
  } cases[] = {{"1.1.2", true}, {"2.0", true}, {"v1.2.0", true}, {"1.1.1", false}, {"1.1.2-beta", false}};
  for (const auto& c : cases) {
    peer.version = c.version;
    info = peer_info();
    EXPECT_EQ(info["peer_port"], peer.port());
    EXPECT_EQ(info["peer_version"], c.version);
    EXPECT_EQ(info["peer_supports_quit"], c.quits) << c.version;
    EXPECT_EQ(info["wedged_port"], nullptr);
  }
  EXPECT_EQ(info["service_name"], "TollmarkService");
}

TEST_F(Peer, ClosePeerAnswersByThePeersReply) {
  StubPeer peer(t_.port() + 1, t_.port() + SCANNED_PORTS - 1);
  ASSERT_NE(peer.port(), 0);
  // The port goes out as text here and as a number with a fraction further down; both must lead to
  // the same peer.
  auto r = post("/api/wizard/close-peer", Json{{"port", std::to_string(peer.port())}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json::parse(r->body), (Json{{"ok", true}}));
  EXPECT_EQ(peer.user_agent, std::string("Quarvel/") + core::VERSION);
  EXPECT_EQ(peer.quit_body, "{}");

  // A 409 from the peer is passed on as a conflict the user can wait out. Another refusal, here
  // 404, becomes a 502 whose text names the peer's status.
  struct Case {
    int status;
    int answer;
    std::string error;
    std::string code;
  } cases[] = {{409, 409, "The earlier install is still sending jobs to the RIP. Let them finish, then try again.", "conflict"},
               {404, 502, "The earlier install refused to close (status 404).", "bad_gateway"}};
  for (const auto& c : cases) {
    peer.quit_status = c.status;
    // The fraction must be cut off, not rounded: 5112.9 means port 5112, and rounding up would ask
    // port 5113.
    r = post("/api/wizard/close-peer", Json{{"port", peer.port() + 0.9}});
    EXPECT_EQ(r->status, c.answer);
    EXPECT_EQ(Json::parse(r->body), (Json{{"ok", false}, {"error", c.error}, {"code", c.code}}));
  }
}

TEST_F(Peer, ClosePeerRefusesPortsOutsideTheRange) {
  const int own = t_.port();
  // In order: this instance itself, the port below the range, the first port past its end, a text
  // that is no number, and null.
  for (const Json& port : {Json(own), Json(own - 1), Json(own + SCANNED_PORTS), Json("x"), Json(nullptr)}) {
    auto r = post("/api/wizard/close-peer", Json{{"port", port}});
    EXPECT_EQ(r->status, 400) << port.dump();
    EXPECT_EQ(Json::parse(r->body)["error"], "That port is not one an earlier install can use.");
  }
  // A port of the range where nothing listens.
  int free = 0;
  for (int p = own + 1; p < own + SCANNED_PORTS && !free; ++p) {
    httplib::Client probe("127.0.0.1", p);
    probe.set_connection_timeout(1, 0);
    auto res = probe.Get("/");
    // Only a failed connection marks the port as free; one where some program answers is passed
    // over.
    if (!res && res.error() == httplib::Error::Connection) free = p;
  }
  ASSERT_NE(free, 0);
  auto r = post("/api/wizard/close-peer", Json{{"port", free}});
  EXPECT_EQ(r->status, 502);
  // Only the start is compared, as the rest gives the reason of the failed call.
  EXPECT_TRUE(Json::parse(r->body)["error"].get<std::string>().starts_with("The earlier install could not be reached: "));
}

// A program on the range that answers a byte at a time holds neither the scan nor the close: the
// scan's requests end at their deadline (the port is named as wedged), and a stop ends the close.
TEST_F(Peer, ADribblingProgramOnTheRangeHoldsNeitherTheScanNorTheClose) {
  DribblePeer peer(0.5, 400);
  setenv("QUARVEL_PEER_SCAN_PORT", std::to_string(peer.port()).c_str(), 1);
  auto c = t_.client();
  // The client waits longer than the scan should need, so a reply that fails to come within 30
  // seconds points at the scan and not at an impatient client.
  c->set_read_timeout(30, 0);
  auto info = c->Get("/api/wizard/peer-info");
  ASSERT_TRUE(info) << "the scan waited for the whole dribble";
  const Json found = Json::parse(info->body);
  // The first port of the range is the dribbling one (an instance of another test further up would
  // be named as the peer instead).
  if (found["peer_port"].is_null()) {
    EXPECT_EQ(found["wedged_port"], peer.port()) << info->body;
  }

  // The scan has connected to this peer too, so the count is taken after it. One more connection
  // then means that the close request has arrived, and only then may the workers be stopped.
  const size_t before = peer.accepted();
  std::optional<httplib::Result> closed;
  std::thread asking([&] { closed = c->Post("/api/wizard/close-peer", Json{{"port", peer.port()}}.dump(), "application/json"); });
  const bool reached = peer.wait_accepted(before + 1);
  t_.app().stop_workers();
  asking.join();
  // Checked after the join: a fatal assertion returns from the test, and doing so with the thread
  // still joinable would end the process.
  ASSERT_TRUE(reached);
  ASSERT_TRUE(closed && *closed);
  EXPECT_EQ((*closed)->status, 502);
  EXPECT_EQ(Json::parse((*closed)->body)["error"], "The earlier install could not be reached: the call was stopped");
}

TEST_F(Peer, OnlyAKnownUninstallerIsStarted) {
  TempDir old;
  write_file(old.path() / "Tollmark" / "tollmark_config.json", R"({"onyx_root": "C:\\RIP"})");
  const fs::path uninstaller = old.path() / "Tollmark" / "unins000.exe";
  // The script leaves its mark in its own folder, found through $0, so the test can tell whether
  // it ran.
  write_tool(uninstaller, "touch \"$(dirname \"$0\")/uninstall-ran\"\n");
  setenv("QUARVEL_IMPORT_SCAN_DIRS", (old.path() / "Tollmark").c_str(), 1);

  EXPECT_EQ(peer_info()["uninstaller_path"], uninstaller.string());
  std::string upper = uninstaller.string();
  // The last 12 characters are the file name, unins000.exe. The same path in other letter case is
  // refused, just as an existing program elsewhere and a missing path are.
  upper.replace(upper.size() - 12, 12, "UNINS000.EXE");
  for (const Json& body : {Json{{"path", upper}}, Json{{"path", "/bin/true"}}, Json::object()}) {
    auto r = post("/api/wizard/launch-uninstaller", body);
    EXPECT_EQ(r->status, 400) << body.dump();
    EXPECT_EQ(Json::parse(r->body)["error"], "That uninstaller does not belong to an earlier install found on this PC.");
  }
  // Has to be looked at before the accepted call below, which creates this very file.
  EXPECT_FALSE(fs::exists(old.path() / "Tollmark" / "uninstall-ran"));
  auto r = post("/api/wizard/launch-uninstaller", Json{{"path", " " + uninstaller.string() + " "}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_TRUE(wait_for_file(old.path() / "Tollmark" / "uninstall-ran"));
}

}  // namespace
}  // namespace tollmark::test
