// The program as a real process: start, serve, hand over, refuse, stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/browser_ports.hpp"
#include "app/instance.hpp"
#include "support/dribble_peer.hpp"
#include "support/eventually.hpp"
#include "support/raw_connection.hpp"
#include "support/server_args.hpp"
#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"
#include "util/time.hpp"
#include "web/server.hpp"

namespace tollmark::test {
namespace {

// A plain TCP listener that answers every request with a fixed HTTP reply (a "foreign" program).
class ForeignListener {
 public:
  explicit ForeignListener(int port, std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi")
      : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    thread_ = std::thread([this] {
      while (true) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        (void)::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~ForeignListener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  bool ok() const { return ok_; }

 private:
  std::string reply_;
  int fd_ = -1;
  bool ok_ = false;
  std::thread thread_;
};

TEST(Startup, ServesPingWithHeadersAndRouterRules) {
  TempDir dir;
  write_setup_done_settings(dir.path());
  int port = free_port_range(10);
  ServerProcess server(dir.path(), server_args(port));
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  auto c = client(port);

  auto ping = c->Get("/api/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  auto body = Json::parse(ping->body);
  EXPECT_EQ(body["app"], "quarvel");
  EXPECT_EQ(body["version"], "2.0.7");
  EXPECT_EQ(body["port"], port);
  EXPECT_FALSE(body.contains("window"));  // --no-browser: no opener
  // When this server started, in the form of job timestamps (pages list the jobs made since).
  ASSERT_TRUE(body["started_at"].is_string());
  EXPECT_EQ(body["started_at"].get<std::string>().size(), std::string("2026-01-01 10:00:00").size());
  EXPECT_LE(body["started_at"].get<std::string>(), util::now_local());
  EXPECT_EQ(ping->get_header_value("X-App-Version"), "2.0.7");
  EXPECT_EQ(ping->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(ping->get_header_value("X-Frame-Options"), "DENY");

  auto head = c->Head("/api/ping");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());

  auto put = c->Put("/api/ping", "", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
  EXPECT_EQ(put->get_header_value("X-App-Version"), "2.0.7");

  auto opts = c->Options("/api/ping");
  ASSERT_TRUE(opts);
  EXPECT_EQ(opts->get_header_value("Allow"), "GET, HEAD, OPTIONS");

  auto missing = c->Get("/api/no-such-route");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->get_header_value("X-App-Version"), "2.0.7");

  auto reclaim_empty = c->Get("/api/ping?reclaim=");
  ASSERT_TRUE(reclaim_empty);
  EXPECT_FALSE(Json::parse(reclaim_empty->body).contains("reclaim"));
  auto reclaim = c->Get("/api/ping?reclaim=1");
  ASSERT_TRUE(reclaim);
  EXPECT_EQ(Json::parse(reclaim->body)["reclaim"], "ignored");  // nothing pending

  // A route whose feature is not built answers 501 and names it (while any such route is left).
  for (const char* path : {"/api/autoprep/parts", "/api/customers", "/api/autoprep/download/x"}) {
    auto stub = c->Get(path);
    ASSERT_TRUE(stub);
    if (stub->status != 501) continue;
    EXPECT_TRUE(Json::parse(stub->body).contains("error")) << path;
  }
  // A built route of the site answers.
  auto site = c->Get("/api/site/printers");
  ASSERT_TRUE(site);
  EXPECT_EQ(site->status, 200);

  // A plain body above the in-memory cap is refused; the server keeps serving.
  std::string big(16 * 1048576 + 1, 'x');
  auto too_big = c->Post("/api/quit", big, "application/json");
  ASSERT_TRUE(too_big);
  EXPECT_EQ(too_big->status, 413);
  auto again = client(port)->Get("/api/ping");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);

  EXPECT_NE(read_text(dir / "startup.log").find("serving on 0.0.0.0:" + std::to_string(port)), std::string::npos);
}

TEST(Startup, EveryInterfaceMeansIPv4AndIPv6) {
  // This PC's IPv6 loopback reaches the program started without --host, as its IPv4 one does.
  const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_loopback;
  const bool has_v6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
  if (probe >= 0) ::close(probe);
  if (!has_v6) GTEST_SKIP() << "this machine has no IPv6 loopback";
  TempDir dir;
  write_setup_done_settings(dir.path());
  int port = free_port_range(10);
  ServerProcess server(dir.path(), server_args(port));
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  httplib::Client v6("::1", port);
  v6.set_connection_timeout(5, 0);
  v6.set_read_timeout(10, 0);
  auto ping = v6.Get("/api/ping", {{"Host", "127.0.0.1:" + std::to_string(port)}});
  ASSERT_TRUE(ping) << "nothing listens on [::1]:" << port;
  EXPECT_EQ(ping->status, 200);
  auto v4 = client(port)->Get("/api/ping");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->status, 200);
}

TEST(Startup, SecondStartHandsOverAndNewInstanceTakesNextPort) {
  TempDir dir;
  int port = free_port_range(10);
  ServerProcess first(dir.path(), server_args(port));
  ASSERT_TRUE(first.wait_ready(port)) << first.output();

  ServerProcess second(dir.path(), server_args(port));
  auto code = second.wait_exit(20);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_NE(first.log_text().find("is already running on " + std::to_string(port)), std::string::npos);

  // Another program folder, --new-instance: no hand-over, the next free port of the range.
  TempDir other;
  ServerProcess third(other.path(), server_args(port, {"--new-instance"}));
  ASSERT_TRUE(third.wait_ready(port + 1)) << third.output();
  EXPECT_NE(third.log_text().find("Port " + std::to_string(port) + " unavailable, using " + std::to_string(port + 1)),
            std::string::npos);
  EXPECT_NE(third.log_text().find("Port " + std::to_string(port) + " skipped: in use by another program (errno 98)"),
            std::string::npos);
}

// A second start hands over only to a copy serving the same program folder (its ping says which);
// a copy of another folder on the port is left alone and the new start says where it moved.
TEST(Startup, SecondStartTakesOverOnlyForItsOwnProgramFolder) {
  TempDir dir;
  const int port = free_port_range(10);
  ServerProcess first(dir.path(), server_args(port));
  ASSERT_TRUE(first.wait_ready(port)) << first.output();
  auto ping = client(port)->Get("/api/ping");
  ASSERT_TRUE(ping);
  const Json said = util::parse_json(ping->body);
  ASSERT_TRUE(said["folder_id"].is_string());
  EXPECT_EQ(said["folder_id"].get<std::string>().find(dir.path().string()), std::string::npos) << "no path on the LAN";

  struct Case {
    const char* what;
    bool same_folder;
    std::vector<std::string> extra;
    int serves_on;  // offset from the base port; -1: hands over and exits 0
  };
  const Case cases[] = {
      {"same folder", true, {}, -1},
      {"other folder", false, {}, 1},
      {"other folder, --new-instance", false, {"--new-instance"}, 2},
  };
  std::vector<std::unique_ptr<TempDir>> folders;
  std::vector<std::unique_ptr<ServerProcess>> started;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::path base = dir.path();
    if (!c.same_folder) base = folders.emplace_back(std::make_unique<TempDir>())->path();
    auto& p = *started.emplace_back(std::make_unique<ServerProcess>(base, server_args(port, c.extra)));
    if (c.serves_on < 0) {
      auto code = p.wait_exit(20);
      ASSERT_TRUE(code.has_value());
      EXPECT_EQ(*code, 0);
      // Started with --no-browser, nothing is shown: it says where the running copy is.
      EXPECT_NE(p.output().find("Quarvel is already running for this program folder at http://127.0.0.1:" +
                                std::to_string(port) + "; open that address in a browser"),
                std::string::npos) << p.output();
      EXPECT_EQ(p.output().find("showing it"), std::string::npos) << p.output();
      continue;
    }
    const int moved = port + c.serves_on;
    ASSERT_TRUE(p.wait_ready(moved)) << p.output();
    EXPECT_NE(p.output().find("moved to port " + std::to_string(moved) + ": http://127.0.0.1:" + std::to_string(moved)),
              std::string::npos) << p.output();
  }
}

// Started without a terminal, the banner's lines reach standard error as plain lines, and the log
// holds them one line each (no escaped line breaks).
TEST(Startup, BannerLinesReachStandardErrorWithoutATerminal) {
  TempDir dir;
  const int port = free_port_range(10);
  ServerProcess server(dir.path(), server_args(port));
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  const std::string out = server.output();
  for (const std::string& line : {"  App:      http://127.0.0.1:" + std::to_string(port) + "\n",
                                  "  Log:      " + (dir.path() / "tollmark.log").string() + "\n",
                                  "  Folder:   " + dir.path().string() + "\n"})
    EXPECT_NE(out.find("\n" + line), std::string::npos) << line << "\n" << out;
  const std::string log = server.log_text();
  EXPECT_EQ(log.find("\\n"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO     App:      http://127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos) << log;
}

// The start says on standard error what the operator must know at once: that another copy holds
// the program folder and this one waits; that on a machine without a display no window could be
// shown and the address is to be opened by hand; that a port browsers refuse is no use to them.
TEST(Startup, TellsOfTheWaitTheMissingDisplayAndAPortBrowsersRefuse) {
  TempDir dir;
  const int port = free_port_range(10);
  // Another copy holds the program folder's lock but serves nothing yet.
  const int lock = ::open((dir.path() / app::INSTANCE_LOCK_NAME).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  ServerProcess waiting(dir.path(), server_args(port));
  const std::string said = "Another copy of Quarvel holds the program folder " + dir.path().string() + "; this one waits";
  EXPECT_TRUE(eventually([&] { return waiting.output().find(said) != std::string::npos; }, 5)) << waiting.output();
  EXPECT_TRUE(waiting.running()) << "it said so while it waited";
  ::close(lock);  // the other copy ends: this one starts
  EXPECT_TRUE(waiting.wait_ready(port)) << waiting.output();
  waiting.signal(SIGTERM);
  waiting.wait_exit();

  // A port browsers refuse, and no display to open the window on.
  int unsafe = 0;
  for (int p : {6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080, 6566, 6000}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool can_bind = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (can_bind) {
      unsafe = p;
      break;
    }
  }
  ASSERT_NE(unsafe, 0) << "every port of the list is taken on this machine";
  ASSERT_TRUE(app::browser_refuses_port(unsafe));
  EXPECT_FALSE(app::browser_refuses_port(5111));
  TempDir other;
  write_setup_done_settings(other.path());
  ServerProcess shown(other.path(), {"--port", std::to_string(unsafe)}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  ASSERT_TRUE(shown.wait_ready(unsafe)) << shown.output();
  EXPECT_NE(shown.output().find("Warning: port " + std::to_string(unsafe) + " is one that browsers refuse as unsafe"),
            std::string::npos) << shown.output();
  const std::string by_hand = "Open http://127.0.0.1:" + std::to_string(unsafe) + " in a browser by hand.";
  EXPECT_TRUE(eventually([&] { return shown.output().find(by_hand) != std::string::npos; }, 20)) << shown.output();
  EXPECT_NE(shown.output().find("No window opened: this machine has no display"), std::string::npos) << shown.output();
  EXPECT_EQ(shown.log_text().find("Opened app window via"), std::string::npos) << shown.log_text();
}

TEST(Startup, ForeignListenerOnTheRangeRefusesTheStart) {
  TempDir dir;
  int port = free_port_range(10);
  ForeignListener foreign(port + 3);
  ASSERT_TRUE(foreign.ok());
  ServerProcess server(dir.path(), server_args(port));
  auto code = server.wait_exit(30);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  std::string p = std::to_string(port + 3);
  std::string expected = "Port " + p + " is in use by a process that isn't responding. If Quarvel is stuck, end it in Task "
                         "Manager or reboot; if another application owns port " + p + ", change Quarvel's port in the config or start it with --port and another port.";
  EXPECT_NE(server.log_text().find(expected), std::string::npos) << server.log_text();
  EXPECT_NE(read_text(dir / "startup.log").find("could not start (pid "), std::string::npos);
}

TEST(Startup, QuitRespectsForceAndEndsWithZero) {
  TempDir dir;
  write_setup_done_settings(dir.path());
  int port = free_port_range(10);
  ServerProcess server(dir.path(), server_args(port));
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  auto c = client(port);
  // Nothing is busy: quit ends the process whatever the body says.
  auto res = c->Post("/api/quit", "not json", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(Json::parse(res->body)["ok"], true);
  auto code = server.wait_exit(10);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_NE(server.log_text().find("Quit requested from the UI"), std::string::npos);
}

TEST(Startup, SigtermStopsWatchersAndExitsZero) {
  TempDir dir;
  int port = free_port_range(10);
  ServerProcess server(dir.path(), server_args(port));
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  server.signal(SIGTERM);
  auto code = server.wait_exit(15);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  std::string log = server.log_text();
  auto first = log.find("Shutting down watchers...");
  ASSERT_NE(first, std::string::npos);
  auto c1 = log.find("Shutdown complete", first);
  ASSERT_NE(c1, std::string::npos);
  EXPECT_NE(log.find("Shutdown complete", c1 + 1), std::string::npos);
}

TEST(Startup, SigtermEndsAnOutgoingCallInFlight) {
  // The maker's server answers a byte every half second: a problem report sent to it is in flight
  // for as long as the stop lets it be.
  DribblePeer peer(0.5, 400);
  TempDir dir;
  write_setup_done_settings(dir.path());
  Json cfg = Json::parse(read_text(dir.path() / "tollmark_config.json"));
  cfg["update_url"] = peer.base();
  write_file(dir.path() / "tollmark_config.json", cfg.dump());
  int port = free_port_range(10);
  ServerProcess server(dir.path(), server_args(port));
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  std::thread reporting([port] {
    auto c = client(port);
    c->set_read_timeout(120, 0);
    c->Post("/api/report-problem", R"({"description": "slow server"})", "application/json");
  });
  ASSERT_TRUE(peer.wait_accepted(1));
  server.signal(SIGTERM);
  auto code = server.wait_exit(30);
  reporting.join();
  ASSERT_TRUE(code.has_value()) << "still running while its call was in flight";
  EXPECT_EQ(*code, 0);
  // It ended long before the peer would have finished its answer.
  ASSERT_TRUE(peer.wait_ended());
  EXPECT_EQ(peer.finished(), 0u);
}

TEST(Startup, SigtermEndsTheProcessWhileSlowHeadsAreOpen) {
  TempDir dir;
  int port = free_port_range(10);
  ServerProcess server(dir.path(), server_args(port));
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  std::vector<std::unique_ptr<RawConnection>> slow;
  const auto first_byte = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(slow.back()->send("GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  server.signal(SIGTERM);
  auto code = server.wait_exit(web::HEAD_DEADLINE_MS / 1000.0 + 10.0);
  // Gone while every one of those heads was still inside its deadline: the stop did not wait for them.
  EXPECT_LT(std::chrono::steady_clock::now() - first_byte, std::chrono::milliseconds(web::HEAD_DEADLINE_MS));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  for (auto& c : slow) EXPECT_TRUE(c->closed_by_server(1.0));
}

TEST(Startup, SigtermEndsTheProcessWhileSlowReadersTakeTheirReplies) {
  TempDir dir;
  int port = free_port_range(10);
  ServerProcess server(dir.path(), server_args(port));
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  // Each reader pipelines 200 requests for the notices page and takes 4 KB of the replies every
  // half second: its replies go on for many minutes.
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += "GET /notices HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> readers;
  for (int i = 0; i < 2; ++i) {
    readers.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(readers.back()->send(burst));
  }
  ASSERT_TRUE(eventually([&] {
    bool all = true;
    for (auto& r : readers) all = r->drop_some(4096) > 0 && all;
    return all;
  })) << "the replies began";
  std::atomic<bool> stop{false};
  std::thread reading([&] {
    while (!stop) {
      for (auto& r : readers) r->drop_some(4096);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  const auto signalled = std::chrono::steady_clock::now();
  server.signal(SIGTERM);
  auto code = server.wait_exit(60);
  const auto took = std::chrono::steady_clock::now() - signalled;
  stop = true;
  reading.join();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  // The stop ends the replies in progress instead of waiting for the readers (the bound is 2 s;
  // the margin is for a busy machine).
  EXPECT_LT(took, std::chrono::seconds(5));
  for (auto& r : readers) EXPECT_TRUE(r->closed_by_server(5.0));
}

TEST(Startup, SigtermLeavesWhileAShareListingHangs) {
  // The listing of a PC's shares never answers in time: the tool notes its start, then hangs far
  // longer than the stop may take, and notes when it ends.
  TempDir dir, tools;
  write_setup_done_settings(dir.path());
  auto tool = write_file(tools / "netshareenum", "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/started\"\nsleep 8\n"
                                                 "touch \"$(dirname \"$0\")/ended\"\nprintf 'status 0\\n'\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  int port = free_port_range(10);
  ServerProcess server(dir.path(), server_args(port), {{"QUARVEL_TOOL_DIR", tools.path().string()}});
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  std::thread browsing([port] {
    auto c = client(port);
    c->set_read_timeout(30, 0);
    c->Post("/api/browse-folders", R"({"path": "\\\\PC-02"})", "application/json");
  });
  const bool started = eventually([&] { return std::filesystem::exists(tools / "started"); });
  server.signal(SIGTERM);
  auto code = server.wait_exit(20);
  const bool tool_ended = std::filesystem::exists(tools / "ended");
  browsing.join();
  if (started) ::kill(std::atoi(read_text(tools / "started").c_str()), SIGKILL);
  ASSERT_TRUE(started) << "the share listing never began";
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(tool_ended) << "the stop waited for the hung listing";
}

TEST(Startup, CommandLineErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* output;
  };
  const Case cases[] = {
      {"port out of range", {"--port", "70000"}, 2, "--port must be between 1 and 65535"},
      {"port zero", {"--port", "0"}, 2, "--port"},
      {"port not a number", {"--port", "abc"}, 2, "error"},
      {"unknown option", {"--bogus"}, 2, "error"},
      {"help", {"--help"}, 0, "KORVA Tollmark"},
      {"remove app window", {"--remove-app-window"}, 0, "removed: nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ServerProcess p(dir.path(), c.args);
    auto code = p.wait_exit(10);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c.code);
    EXPECT_NE(p.output().find(c.output), std::string::npos) << p.output();
    EXPECT_FALSE(std::filesystem::exists(dir / "tollmark_config.json"));
  }
}

TEST(Startup, MissingTemplateStopsTheStartNamingIt) {
  TempDir dir;
  TempDir res;
  std::filesystem::copy(std::string(TOLLMARK_BUILD_DIR) + "/templates", res / "templates", std::filesystem::copy_options::recursive);
  std::filesystem::remove(res / "templates" / "queue.html");
  int port = free_port_range(10);
  ServerProcess p(dir.path(), server_args(port), {{"QUARVEL_RESOURCE_DIR", res.path().string()}});
  auto code = p.wait_exit(10);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_NE(read_text(dir / "startup.log").find("queue.html"), std::string::npos);
}

}  // namespace
}  // namespace tollmark::test

namespace tollmark::test {
namespace {

TEST(Startup, FatalSignalLeavesAStackInTheFaultLog) {
  TempDir dir;
  int port = free_port_range(10);
  ServerProcess server(dir.path(), server_args(port));
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  EXPECT_NE(server.log_text().find("faulthandler enabled -> " + (dir / "faulthandler.log").string()), std::string::npos);
  server.signal(SIGSEGV);
  auto code = server.wait_exit(10);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, -SIGSEGV);
  std::string fault = read_text(dir / "faulthandler.log");
  EXPECT_NE(fault.find("Fatal error: signal 11"), std::string::npos) << fault;
  EXPECT_NE(fault.find("stack"), std::string::npos);
}

// A program folder that cannot be written (a read-only file system, which even root cannot write):
// the start says so at once, naming the folder, never that another program holds the database,
// and points at no startup.log it could not write.
TEST(Startup, AReadOnlyProgramFolderIsNamedAsSuch) {
  SmallDisk disk(8u << 20);
  if (!disk.available()) GTEST_SKIP() << disk.reason();
  write_setup_done_settings(disk.path());
  write_file(disk.path() / "tollmark_jobs.db", "");
  ASSERT_TRUE(disk.make_read_only());
  const int port = free_port_range(10);
  ServerProcess server(disk.path(), {"--port", std::to_string(port), "--no-browser"});
  ASSERT_EQ(server.wait_exit(), 1) << server.output();
  const std::string out = server.output();
  EXPECT_NE(out.find("cannot write to its program folder " + disk.path().string()), std::string::npos) << out;
  EXPECT_EQ(out.find("Close any program"), std::string::npos) << out;
  EXPECT_EQ(out.find("startup.log"), std::string::npos) << out;
}

// A program folder on a full disk (0 bytes free): the start says the disk is full, never that
// another program holds the database.
TEST(Startup, AFullProgramDiskIsToldAsSuch) {
  SmallDisk disk(8u << 20);
  if (!disk.available()) GTEST_SKIP() << disk.reason();
  write_setup_done_settings(disk.path());
  disk.fill();
  const int port = free_port_range(10);
  ServerProcess server(disk.path(), {"--port", std::to_string(port), "--no-browser"});
  ASSERT_EQ(server.wait_exit(), 1) << server.output();
  const std::string out = server.output();
  EXPECT_NE(out.find("the disk of this PC is full"), std::string::npos) << out;
  EXPECT_EQ(out.find("Close any program"), std::string::npos) << out;
}

}  // namespace
}  // namespace tollmark::test
