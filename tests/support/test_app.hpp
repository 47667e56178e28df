#pragma once
// An App on a temporary program folder, with every route registered, served in this process on a
// free loopback port. Subsystems that need settings can write them before start().
#include <httplib.h>

#include <memory>
#include <thread>

#include "core/app.hpp"
#include "support/faulty_file_system.hpp"
#include "support/temp_dir.hpp"
#include "web/server.hpp"

namespace tollmark::test {

class TestApp {
 public:
  // `disk`: what the App's faulty file system wraps (a test may give one that cuts the power).
  explicit TestApp(std::shared_ptr<platform::FileSystem> disk = platform::local_file_system());
  ~TestApp();
  core::App& app() { return *app_; }
  // The App's file system, which fails on purpose what a test names (kept across restart()).
  FaultyFileSystem& faults() { return *files_; }
  const std::filesystem::path& base_dir() const { return dir_.path(); }
  // Registers routes and serves; returns the port. `span` ports from it on are this process's own
  // and free when it starts (for a test that puts a peer of the App on the ports after its own).
  int start(int span = 1);
  // The same on a listening socket the test made (for example in a network of its own).
  int start_on(int listening_fd, int port);
  int port() const { return port_; }
  // Stops serving and every worker and replaces the App by a new one on the same program folder,
  // as a restart of the program would (the caller loads what a start loads, then calls start()).
  void restart();
  std::unique_ptr<httplib::Client> client() const;

 private:
  void serve(int listening_fd, int port);
  void stop();
  TempDir dir_;
  std::shared_ptr<FaultyFileSystem> files_;
  std::unique_ptr<core::App> app_;
  std::unique_ptr<web::HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tollmark::test
