#pragma once
// The HTTP transport: serves a Router on a socket that the caller has already bound and put into
// listening state (the server never binds a port itself). One thread per connection, at most
// MAX_CONNECTIONS at once (web/connection_threads.hpp); a connection serves up to
// KEEP_ALIVE_MAX_REQUESTS requests, pipelined ones in order. Multipart uploads are streamed to files
// under `temp_dir`; other bodies are read into memory up to MAX_MEMORY_BODY_BYTES. A body declared
// above its cap is refused with 413 from the headers alone, a chunked one the moment it passes the
// cap, and one that ends before its declared length is a 400; each of these ends the connection.
// start/stop are called from the main thread; serve() blocks.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/router.hpp"

namespace tollmark::web {

constexpr size_t MAX_CONTENT_LENGTH_BYTES = 524288000;   // largest request body (500 MiB)
constexpr size_t MAX_MEMORY_BODY_BYTES = 16 * 1048576;   // non-multipart bodies held in memory
constexpr size_t MAX_FORM_PARTS = 1000;                  // fields and files of one multipart body (413 above)
constexpr size_t KEEP_ALIVE_MAX_REQUESTS = 1000;         // requests served on one connection

class HttpServer {
 public:
  HttpServer(const Router& router, std::filesystem::path temp_dir);
  ~HttpServer();

  // Takes ownership of a listening socket descriptor.
  void adopt_socket(int fd);
  // Serves until stop(); returns false when serving could not start.
  bool serve();
  // Serves one accepted connection on the calling thread until it ends, then closes it.
  void serve_connection(int fd);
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
