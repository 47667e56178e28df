// A stop while a form's file is still on its way, from this PC and from a LAN device: the program
// leaves it as it is, neither removed nor cut (a large removal or cut would keep the process in
// the disk past its stop; bench/stop_with_forms times the stop with gigabytes of them), and the
// next start sweeps it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/isolated_network.hpp"
#include "support/raw_connection.hpp"
#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ports.hpp"
#include "util/scope_guard.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

// The files in the spool folder of form uploads, and their sizes.
std::vector<std::pair<fs::path, uintmax_t>> spooled(const fs::path& base) {
  std::vector<std::pair<fs::path, uintmax_t>> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(base / "_temp", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code size_ec;
    const auto size = fs::file_size(it->path(), size_ec);
    if (!size_ec) out.emplace_back(it->path(), size);
  }
  return out;
}

// Where the program runs and who sends the form.
struct Road {
  std::function<std::unique_ptr<ServerProcess>()> start;  // the program on the test's folder
  std::function<bool(ServerProcess&)> ready;              // waits until it answers
  std::function<std::unique_ptr<RawConnection>()> connect;  // a connection of the form's sender
};

// A form declaring a 200 MiB file, whose first 8 MiB come at once and then 64 KiB every 0.1 s
// (well above the least pace) until the stop: the stop leaves its file, the next start sweeps it.
void expect_a_form_file_left_by_the_stop_and_swept(const fs::path& dir, int port, const Road& road) {
  auto server = road.start();
  ASSERT_TRUE(road.ready(*server)) << server->output();

  auto conn = road.connect();
  ASSERT_TRUE(conn->ok());
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(conn->send("POST /api/process HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " + origin +
                         "\r\nContent-Type: multipart/form-data; boundary=xyz\r\nContent-Length: 209715200\r\n\r\n"
                         "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\n\r\n"));
  const std::string mb(1 << 20, 'x');
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(conn->send(mb));
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const std::string piece(64 << 10, 'x');
    for (int i = 0; i < 1000 && !stop && conn->send(piece); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  util::ScopeGuard end_sending([&] {
    stop = true;
    sender.join();
  });
  fs::path file;
  ASSERT_TRUE(eventually([&] {
    for (const auto& [path, size] : spooled(dir))
      if (size >= (4u << 20)) file = path;
    return !file.empty();
  }, 30.0)) << "the form's file never reached the spool folder";

  server->signal(SIGTERM);
  const auto code = server->wait_exit(30.0);
  ASSERT_TRUE(code.has_value()) << "the program did not end after SIGTERM";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(fs::exists(file)) << "the stop removed the form's file (which holds the process in the disk)";
  std::error_code size_ec;
  EXPECT_GE(fs::file_size(file, size_ec), 4u << 20) << "the stop cut the form's file (which holds the process in the disk)";

  server = road.start();
  ASSERT_TRUE(road.ready(*server)) << server->output();
  EXPECT_FALSE(fs::exists(file)) << "the next start left the stopped form's file";
}

TEST(StopWithUploads, AFormFileOnItsWayIsLeftByTheStopAndSweptAtTheNextStart) {
  TempDir dir;
  write_setup_done_settings(dir.path());
  const int port = free_port_range(10);
  const std::vector<std::string> args{"--port", std::to_string(port), "--no-browser"};
  expect_a_form_file_left_by_the_stop_and_swept(
      dir.path(), port,
      {[&] { return std::make_unique<ServerProcess>(dir.path(), args); }, [&](ServerProcess& s) { return s.wait_ready(port); },
       [&] { return std::make_unique<RawConnection>(port); }});
}

// The same with the program in a network of the test's own and the form from a LAN device there.
TEST(StopWithUploads, ALanDevicesFormFileOnItsWayIsLeftByTheStopAndSweptAtTheNextStart) {
  constexpr int PORT = 5111;  // the namespace is ours alone
  constexpr const char* DEVICE = "10.74.0.2";
  std::string why;
  auto net = IsolatedNetwork::create({}, &why, {DEVICE});
  if (!net) GTEST_SKIP() << why;
  TempDir dir;
  write_setup_done_settings(dir.path());
  const std::vector<std::string> args{"--port", std::to_string(PORT), "--no-browser"};
  const auto answers = [&](ServerProcess& s) {
    return eventually([&] {
      return exchange(net->client_socket("127.0.0.1"), PORT, request_text("GET", "/api/ping", PORT)).status == 200 || !s.running();
    }, 60.0) && s.running();
  };
  expect_a_form_file_left_by_the_stop_and_swept(
      dir.path(), PORT,
      {[&] { return std::make_unique<ServerProcess>(dir.path(), args, std::map<std::string, std::string>{}, net->pid()); }, answers,
       [&] { return std::make_unique<RawConnection>(net->client_socket(DEVICE), PORT); }});
}

// The stop leaves the job database's log as it is (folding it into the file syncs the disk, which
// LAN devices' uploads may hold for seconds); the next start reads it, the jobs there.
TEST(StopWithUploads, AStopLeavesTheJobDatabasesLogToTheNextStart) {
  TempDir dir;
  write_setup_done_settings(dir.path());
  const int port = free_port_range(10);
  const std::vector<std::string> args{"--port", std::to_string(port), "--no-browser"};
  auto server = std::make_unique<ServerProcess>(dir.path(), args);
  ASSERT_TRUE(server->wait_ready(port)) << server->output();
  ASSERT_TRUE(server->wait_start_saves()) << server->output();
  const fs::path log = dir.path() / "tollmark_jobs.db-wal";
  server->signal(SIGTERM);
  const auto code = server->wait_exit(30.0);
  ASSERT_TRUE(code.has_value()) << "the program did not end after SIGTERM";
  EXPECT_EQ(*code, 0);
  std::error_code ec;
  EXPECT_GT(fs::file_size(log, ec), 0u) << "the stop folded the database's log into its file (" << ec.message() << ")";
  server = std::make_unique<ServerProcess>(dir.path(), args);
  ASSERT_TRUE(server->wait_ready(port)) << server->output();
  auto c = client(port);
  const auto jobs = c->Get("/api/jobs?limit=5");
  ASSERT_TRUE(jobs) << "no answer";
  EXPECT_EQ(jobs->status, 200) << jobs->body;
}

}  // namespace
}  // namespace tollmark::test
