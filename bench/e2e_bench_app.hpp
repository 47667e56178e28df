#pragma once
// The program served in this process on a free loopback port, on a temporary program folder with
// one preset whose hot folder, RIP output folder and printer part folder live below it. For the
// main-road benchmarks; no watcher runs unless a benchmark starts one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/routes.hpp"
#include "app/serving_socket.hpp"
#include "core/app.hpp"
#include "core/pages.hpp"
#include "db/schema.hpp"
#include "util/log.hpp"
#include "web/server.hpp"

namespace tollmark::bench {

// A loopback port that is free right now.
inline int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// Serves an App's routes on a free loopback port (or on `listening_fd`, a socket listening on
// `port`) until destroyed.
class BenchServer {
 public:
  explicit BenchServer(core::App& app, int listening_fd = -1, int port = 0) : app_(app) {
    // The page templates are copied beside the tollmark executable, one folder above this one.
    std::error_code ec;
    const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec) app_.paths.resource_dir = exe.parent_path().parent_path();
    core::load_pages(app_);
    app::register_routes(app_);
    if (listening_fd >= 0) {
      port_ = port;
      app_.serving_port = port_;
      server_ = std::make_unique<web::HttpServer>(app_.router, app_.files(), app_.paths.base_dir / "_temp");
      server_->adopt_socket(listening_fd);
    }
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      auto bound = app::bind_serving_socket("127.0.0.1", free_loopback_port(), 1);
      if (!bound.ok()) continue;
      port_ = bound.port;
      app_.serving_port = port_;
      server_ = std::make_unique<web::HttpServer>(app_.router, app_.files(), app_.paths.base_dir / "_temp");
      server_->adopt_socket(bound.fd);
    }
    if (!server_) return;
    thread_ = std::thread([this] { server_->serve(); });
    for (int i = 0; i < 400 && !server_->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~BenchServer() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  int port() const { return port_; }
  std::unique_ptr<httplib::Client> client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_read_timeout(120, 0);
    c->set_keep_alive(true);
    return c;
  }
  httplib::Headers origin() const { return {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}}; }

 private:
  core::App& app_;
  std::unique_ptr<web::HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};

class BenchApp {
 public:
  // `files`: what the program writes through (the machine's own, or a benchmark's wrapper of it).
  explicit BenchApp(std::shared_ptr<platform::FileSystem> files = platform::local_file_system()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tollmark-e2ebench-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    hot_ = dir_ / "rip" / "Mugs_998x750";
    output_ = dir_ / "rip-output";
    printer_ = dir_ / "printers" / "Mugs";
    for (const auto& d : {hot_, output_, printer_}) std::filesystem::create_directories(d);
    core::AppPaths p;
    p.base_dir = dir_ / "program";
    std::filesystem::create_directories(p.base_dir);
    app_ = std::make_unique<core::App>(p, std::move(files));
    if (!log::configured()) log::setup_logging(p.base_dir, false);
    db::init_db(*app_);
    app_->settings.update([&](Json& d) {
      d["onyx_root"] = (dir_ / "rip").string();
      d["isi_output_folder"] = output_.string();
      d["media_printer_folders"] = Json{{"Mugs", printer_.string()}};
      d["presets"] = Json::array({Json{{"id", "bench-mugs"},
                                       {"name", "Mugs"},
                                       {"resolution", "998x750"},
                                       {"folder", hot_.string()},
                                       {"assigned_categories", Json::array({"Mugs"})}}});
    });
  }
  ~BenchApp() {
    server_.reset();
    app_->stop_workers();
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;

  // Registers every route and serves them on a free loopback port.
  BenchServer& serve() {
    server_ = std::make_unique<BenchServer>(*app_);
    return *server_;
  }

  core::App& app() { return *app_; }
  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& hot() const { return hot_; }
  const std::filesystem::path& output() const { return output_; }
  const std::filesystem::path& printer() const { return printer_; }

 private:
  std::filesystem::path dir_, hot_, output_, printer_;
  std::unique_ptr<core::App> app_;
  std::unique_ptr<BenchServer> server_;
};

}  // namespace tollmark::bench
