#pragma once
// The program's HTTP transport serving a benchmark's router on a free loopback port, from a thread
// of its own, until it goes (its stop ends every connection).
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/router.hpp"
#include "web/server.hpp"

namespace tollmark::bench {

class LoopbackServer {
 public:
  // Serves `router` (which must outlive the server) with a listening queue of `backlog`.
  LoopbackServer(core::Router& router, int backlog) {
    char tmpl[] = "/tmp/tollmark-bench-XXXXXX";
    temp_ = ::mkdtemp(tmpl);
    int err = 0;
    const int fd = web::bind_listen_socket("127.0.0.1", 0, backlog, err);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    server_ = std::make_unique<web::HttpServer>(router, *platform::local_file_system(), temp_);
    server_->adopt_socket(fd);
    thread_ = std::thread([this] { server_->serve(); });
    while (!server_->running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~LoopbackServer() {
    server_->stop();
    thread_.join();
    std::error_code ec;
    std::filesystem::remove_all(temp_, ec);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  int port() const { return port_; }

 private:
  std::filesystem::path temp_;
  std::unique_ptr<web::HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tollmark::bench
