// A stop while a form's file is still on its way: the program leaves without removing it (a large
// removal would keep the process in the disk past its stop), and the next start sweeps it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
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

TEST(StopWithUploads, AFormFileOnItsWayIsLeftByTheStopAndSweptAtTheNextStart) {
  TempDir dir;
  write_setup_done_settings(dir.path());
  const int port = free_port_range(10);
  const std::vector<std::string> args{"--port", std::to_string(port), "--no-browser"};
  std::optional<ServerProcess> server;
  server.emplace(dir.path(), args);
  ASSERT_TRUE(server->wait_ready(port)) << server->output();

  // A form declaring a 200 MiB file, whose first 8 MiB come at once and then 64 KiB every 0.1 s
  // (well above the least pace) until the stop.
  RawConnection conn(port);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(conn.send("POST /api/process HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " + origin +
                        "\r\nContent-Type: multipart/form-data; boundary=xyz\r\nContent-Length: 209715200\r\n\r\n"
                        "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\n\r\n"));
  const std::string mb(1 << 20, 'x');
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(conn.send(mb));
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const std::string piece(64 << 10, 'x');
    for (int i = 0; i < 1000 && !stop && conn.send(piece); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  util::ScopeGuard end_sending([&] {
    stop = true;
    sender.join();
  });
  fs::path file;
  ASSERT_TRUE(eventually([&] {
    for (const auto& [path, size] : spooled(dir.path()))
      if (size >= (4u << 20)) file = path;
    return !file.empty();
  }, 30.0)) << "the form's file never reached the spool folder";

  server->signal(SIGTERM);
  const auto code = server->wait_exit(30.0);
  ASSERT_TRUE(code.has_value()) << "the program did not end after SIGTERM";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(fs::exists(file)) << "the stop removed the form's file (which holds the process in the disk)";

  server.emplace(dir.path(), args);
  ASSERT_TRUE(server->wait_ready(port)) << server->output();
  EXPECT_FALSE(fs::exists(file)) << "the next start left the stopped form's file";
}

}  // namespace
}  // namespace tollmark::test
