#pragma once
// The HTTP transport: serves a Router on a socket that the caller has already bound and put into
// listening state (the server never binds a port itself). One thread per connection, at most
// MAX_CONNECTIONS at once (web/connection_threads.hpp). Multipart
// uploads are streamed to files under `temp_dir`; other bodies are read into memory up to
// MAX_MEMORY_BODY_BYTES. start/stop are called from the main thread; serve() blocks.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "web/router.hpp"

namespace tollmark::web {

constexpr size_t MAX_CONTENT_LENGTH_BYTES = 524288000;   // largest request body (500 MiB)
constexpr size_t MAX_MEMORY_BODY_BYTES = 16 * 1048576;   // non-multipart bodies held in memory
constexpr size_t MAX_FORM_PARTS = 1000;                  // fields and files of one multipart body (413 above)

class HttpServer {
 public:
  HttpServer(const Router& router, std::filesystem::path temp_dir);
  ~HttpServer();

  // Takes ownership of a listening socket descriptor.
  void adopt_socket(int fd);
  // Serves until stop(); returns false when serving could not start.
  bool serve();
  void stop();
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Binds a listening TCP socket without address sharing (no SO_REUSEPORT), with TCP_NODELAY so that
// accepted connections inherit it. Returns the descriptor, or -1 with `err` set to errno.
int bind_listen_socket(const std::string& host, int port, int backlog, int& err);

}  // namespace tollmark::web
